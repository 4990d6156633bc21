/*
 * Admission checks the whole request before it is stored, then start() joins two pipes, a console
 * reader, a timer and the machine. Console chunks gather in console_, where the ready marker
 * releases the request line and a later result or rejection line settles the outcome. The first
 * outcome stays in termination_, except that a failed start replaces it, and requestStop() then
 * brings the machine down. Stop callbacks, the guest's own stop and the grace period lead to
 * finish(), which reports once. This state has no lock because it is touched on the main queue,
 * and callbacks hold the worker weakly.
 */
#include "Brannic/workers/linux/linux_virtual_machine_worker.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

#include "Brannic/workers/linux/linux_console_protocol.h"
#include "Brannic/workers/linux/linux_virtual_machine_error.h"
#include "Platform/crypto/sha256.h"
#include "Platform/fs/descriptor_calls.h"
#include "Platform/fs/descriptor_path.h"
#include "Platform/fs/file_identity.h"
#include "Platform/fs/no_follow_open.h"
#include "Platform/process/pipe.h"
#include "Platform/vm/qemu_machine.h"
#include "Support/hex/hex.h"
#include "Support/hex/sha256_hex.h"
#include "Support/uuid/uuid.h"

namespace brannic {

using kivo::runner_host::LinuxVirtualMachineResult;

namespace {

namespace text = linux_vm_text;
namespace dispatch = platform::dispatch;
using platform::vm::MachineState;
using platform::vm::VirtualMachineError;

constexpr std::size_t kWriteChunkBytes = 4096;
constexpr std::size_t kReadChunkBytes = 65536;

[[noreturn]] void refuse(std::string_view sentence) { throw LinuxVirtualMachineError::invalid(std::string(sentence)); }

// The kernel or ramdisk at `path` must be a link-free regular file of 1 byte to 64 MiB whose
// SHA-256 is `expected`. The bytes hashed are read from the descriptor whose type and size
// were checked, so a swap between the checks and the read cannot go unnoticed.
void checkAsset(const std::string& url, const std::string& expected) {
  // The path is reduced to plain form first, "/a/./b/" becoming "/a/b", so the comparison with the
  // resolved path below fails over links and not over spelling.
  std::string path = std::filesystem::path(url).lexically_normal().string();
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    throw std::system_error(errno, std::generic_category(), "Guest asset attributes could not be read");
  }
  auto resolved = platform::fs::realPath(path);
  const bool shaped = resolved && *resolved == path && S_ISREG(info.st_mode) && info.st_size >= 1 &&
                      info.st_size <= LinuxVirtualMachineWorker::maximumAssetBytes && expected.size() == 64;
  if (!shaped) refuse(text::assetIdentityChanged);

  // O_NONBLOCK keeps the open from hanging if a FIFO has taken the file's place since the stat.
  auto file = platform::fs::openNoSymlinks(AT_FDCWD, path, O_RDONLY | O_NONBLOCK);
  if (!file) throw std::system_error(file.error().code, std::generic_category(), "Guest asset could not be read");
  auto opened = platform::fs::statusOf(file->get());
  // Size and inode must match the earlier stat, which ties the descriptor to the file that passed
  // the checks above.
  if (!opened || opened->identity.type != platform::fs::FileType::regular ||
      opened->identity.size != std::optional<std::int64_t>(info.st_size) ||
      opened->identity.inode != static_cast<std::uint64_t>(info.st_ino)) {
    refuse(text::assetIdentityChanged);
  }
  platform::crypto::Sha256 hasher;
  std::vector<char> buffer(1 << 20);
  std::int64_t total = 0;
  for (;;) {
    auto count = platform::fs::readSome(file->get(), buffer);
    if (!count) throw std::system_error(count.error().code, std::generic_category(), "Guest asset could not be read");
    if (*count == 0) break;
    total += static_cast<std::int64_t>(*count);
    // A file that grows while being read is refused as soon as it passes its checked size, which
    // also bounds the loop; one that shrinks fails the total comparison after it.
    if (total > info.st_size) refuse(text::assetIdentityChanged);
    hasher.update(platform::crypto::ByteView(reinterpret_cast<const std::uint8_t*>(buffer.data()), *count));
  }
  const platform::crypto::Sha256Digest digest = hasher.finish();
  if (total != info.st_size || support::hex::encodeHex(digest) != expected) refuse(text::assetIdentityChanged);
}

}  // namespace

std::shared_ptr<LinuxVirtualMachineWorker> LinuxVirtualMachineWorker::make() { return make(Environment{}); }

std::shared_ptr<LinuxVirtualMachineWorker> LinuxVirtualMachineWorker::make(Environment environment) {
  return std::make_shared<LinuxVirtualMachineWorker>(PrivateTag{}, std::move(environment));
}

LinuxVirtualMachineWorker::LinuxVirtualMachineWorker(PrivateTag, Environment environment)
    : environment_(std::move(environment)), token_(support::Uuid::random().string()) {
  if (!environment_.backend) environment_.backend = std::make_shared<platform::vm::QemuBackend>();
  startedAt_ = now();
}

// Default destruction runs in reverse order of declaration and would close the pipes before ending
// the machine. Here the timer and reader are silenced first, then the machine goes while its
// descriptors are still open. A run dropped midway gets no completion call.
LinuxVirtualMachineWorker::~LinuxVirtualMachineWorker() {
  if (timer_) timer_->cancel();
  if (reader_) reader_->cancel();
  machine_.reset();  // a machine still running is ended with its owner
}

LinuxVirtualMachineWorker::Clock::time_point LinuxVirtualMachineWorker::now() const {
  return environment_.now ? environment_.now() : Clock::now();
}

// The first failing check picks the sentence. Reading and hashing two assets of up to 64 MiB each
// comes last, so cheaper refusals never pay for it. No member changes, so a refused request leaves
// the worker as it was.
void LinuxVirtualMachineWorker::admit(const LinuxVirtualMachineRequest& request) const {
  if (!environment_.backend->isSupported()) refuse(text::virtualizationUnavailable);
  const auto& languages = request.supportedLanguages;
  if (std::find(languages.begin(), languages.end(), request.language) == languages.end()) {
    refuse(text::languageNotInstalled);
  }
  if (request.transportVersion != LinuxConsoleProtocol::transportVersion) refuse(text::transportUnsupported);
  const bool sourceValid = !request.source.empty() &&
                           static_cast<std::int64_t>(request.source.size()) <= maximumSourceBytes &&
                           support::hex::sha256Hex(request.source) == request.sourceSHA256;
  if (!sourceValid) refuse(text::invalidSourceOrBudget);
  const bool budgetValid = std::isfinite(request.timeoutSeconds) && request.timeoutSeconds >= minimumTimeoutSeconds &&
                           request.timeoutSeconds <= maximumTimeoutSeconds && request.memoryMiB >= minimumMemoryMiB &&
                           request.memoryMiB <= maximumMemoryMiB &&
                           request.outputLimitBytes >= minimumOutputLimitBytes &&
                           request.outputLimitBytes <= maximumOutputLimitBytes;
  if (!budgetValid) refuse(text::invalidSourceOrBudget);
  checkAsset(request.kernelURL, request.kernelSHA256);
  checkAsset(request.ramdiskURL, request.ramdiskSHA256);
}

platform::vm::Configuration LinuxVirtualMachineWorker::configuration(int guestReads, int guestWrites) const {
  platform::vm::Configuration configuration;
  configuration.bootLoader = {request_->kernelURL, request_->ramdiskURL, std::string(kernelCommandLine)};
  configuration.cpuCount = 1;
  // MiB to bytes: 256 becomes 268,435,456. The cast cannot meet a negative value because admit()
  // has already bounded memoryMiB.
  configuration.memorySize = static_cast<std::uint64_t>(request_->memoryMiB) << 20;
  configuration.consolePorts = {{guestReads, guestWrites}};
  // The worker speaks once the guest's ready marker is out: the machine keeps the way of
  // running the guest that gets there first.
  configuration.consoleReady = [](std::string_view console) {
    return LinuxConsoleProtocol::containsReadyMarker(console);
  };
  configuration.entropyDeviceCount = 1;
  return configuration;
}

void LinuxVirtualMachineWorker::start(LinuxVirtualMachineRequest request, CancellationProbe cancellationRequested,
                                      Completion completion) {
  if (!dispatch::isMainThread()) {
    std::fputs("LinuxVirtualMachineWorker::start must be called on the main thread\n", stderr);
    std::abort();
  }
  // A stored request marks the worker as used. It is set only after admission, so a refused
  // request leaves start() callable again, while a failure from the pipes onward uses the worker
  // up.
  if (request_) refuse(text::workerReused);
  admit(request);
  // Asked after the hashing, so a stop that arrived during it still prevents the run.
  if (cancellationRequested && cancellationRequested()) refuse(text::stopBeforeAdmission);

  request_ = std::move(request);
  completion_ = std::move(completion);
  cancellationRequested_ = std::move(cancellationRequested);
  // The clock restarts here, so time spent on admission does not count against the deadline, while
  // boot time does.
  startedAt_ = now();

  auto input = platform::process::makePipe();
  auto output = platform::process::makePipe();
  // Only the host's ends are non-blocking: a full input pipe must not stall the main thread, and
  // the final drain needs a read that returns when the pipe is empty.
  if (!input || !output || !platform::process::setNonBlocking(input->writeEnd.get()) ||
      !platform::process::setNonBlocking(output->readEnd.get())) {
    refuse(text::transportNotConfigurable);
  }
  const platform::vm::Configuration config = configuration(input->readEnd.get(), output->writeEnd.get());
  environment_.backend->validate(config);

  // Moving the handles keeps their descriptor numbers, so those already in config stay valid.
  // Until this point a throw from validate() closes the pipes through the locals.
  inputRead_ = std::move(input->readEnd);
  inputWrite_ = std::move(input->writeEnd);
  outputRead_ = std::move(output->readEnd);
  outputWrite_ = std::move(output->writeEnd);
  machine_ = environment_.backend->make(config, dispatch::mainQueue());
  // The worker owns the machine, reader and timer, so a strong pointer in their callbacks would
  // form a cycle and keep it alive forever.
  const std::weak_ptr<LinuxVirtualMachineWorker> weak = weak_from_this();
  machine_->setDelegate(weak);

  // cancel() returns once no read is running or to come, so every chunk it read is queued by then.
  reader_ = std::make_unique<dispatch::ChunkReader>(
      outputRead_.get(), kReadChunkBytes,
      [weak](std::string chunk) {
        dispatch::mainQueue().async([weak, chunk = std::move(chunk)] {
          if (auto alive = weak.lock()) alive->handleConsoleOutput(chunk);
        });
      },
      dispatch::ChunkReader::End::silent);
  if (auto started = reader_->start("brannic.linux-guest.console"); !started) {
    throw std::system_error(started.failure().code, std::generic_category(), "Guest console reader");
  }
  auto timer = dispatch::Timer::repeating(dispatch::mainQueue(), tickInterval, [weak] {
    if (auto worker = weak.lock()) worker->tick();
  });
  if (!timer) throw std::system_error(timer.error().code, std::generic_category(), "Guest supervision timer");
  timer_.emplace(std::move(*timer));

  // The machine starts last, with the reader and timer already running, so the earliest boot
  // output is collected and a start that never answers still meets the deadline.
  machine_->start([weak](std::optional<VirtualMachineError> error) {
    if (auto worker = weak.lock()) worker->machineStarted(error);
  });
}

void LinuxVirtualMachineWorker::machineStarted(const std::optional<VirtualMachineError>& error) {
  if (error) {
    const std::string description = error->description();
    taskStderr_ = support::Bytes::fromString(description);
    termination_ = Termination::startFailed;  // a failed start outranks any earlier decision
    finish();
    return;
  }
  // A cancel or deadline may have been decided while the machine was starting and could not yet be
  // stopped, so the stop is asked for again.
  if (termination_) requestStop();
}

// Overwrites without checking, so callers test termination_ first to keep the earliest outcome. It
// also starts the grace period that tick() measures.
void LinuxVirtualMachineWorker::decide(Termination termination) {
  termination_ = termination;
  stoppingAt_ = now();
}

// Cancellation is tested before the deadline, so when both hold in one tick the run counts as
// cancelled. Both branches repeat requestStop() on later ticks, which covers a machine that could
// not be stopped at first.
void LinuxVirtualMachineWorker::tick() {
  if (finished_ || !request_) return;
  if (cancellationRequested_ && cancellationRequested_()) {
    if (!termination_) decide(Termination::cancelled);
    requestStop();
  }
  const std::chrono::duration<double> elapsed = now() - startedAt_;
  if (elapsed.count() >= request_->timeoutSeconds) {
    if (!termination_) decide(Termination::deadline);
    requestStop();
  }
  // If the outcome was decided at 10.0 s and no stop has been confirmed, the first tick past 15.0
  // s reports anyway.
  if (stoppingAt_ && now() - *stoppingAt_ > stopGrace) finish();
  writePendingInput();
}

// Sends at most one chunk per call, first when the request line is built and then on each tick. A
// 10,000-byte line leaves as 4096, 4096 and 1808 bytes if the pipe takes each chunk whole; a
// partial write advances the offset by what was taken.
void LinuxVirtualMachineWorker::writePendingInput() {
  if (finished_ || termination_) return;
  if (inputOffset_ >= pendingInput_.size() || !inputWrite_) return;
  const std::size_t count = std::min(kWriteChunkBytes, pendingInput_.size() - inputOffset_);
  auto written = platform::process::writeWithoutSigpipe(inputWrite_.get(), pendingInput_.data() + inputOffset_, count);
  if (written) {
    inputOffset_ += *written;
    return;
  }
  // The pipe is full: the offset stays put and the next tick tries the same bytes again.
  if (written.error().code == EAGAIN) return;
  if (!termination_) decide(Termination::guestError);
  requestStop();
}

void LinuxVirtualMachineWorker::handleConsoleOutput(const std::string& chunk) {
  if (finished_ || !request_) return;
  const std::size_t limit = static_cast<std::size_t>(request_->outputLimitBytes);
  // With a limit of 1024 and 1000 bytes held, room is 24: a 100-byte chunk is cut to 24 and ends
  // the run as outputLimit, unparsed, while a 24-byte chunk fits exactly and is parsed as usual.
  const std::size_t room = limit - std::min(limit, console_.size());
  console_.append(chunk, 0, std::min(room, chunk.size()));
  if (chunk.size() > room) {
    if (!termination_) decide(Termination::outputLimit);
    requestStop();
    return;
  }
  handleProtocol();
}

// Scans the whole of console_ each time, so a marker or line split across chunks is found once its
// rest arrives. sentInput_ keeps the request line from being built twice, since the marker stays
// in the buffer.
void LinuxVirtualMachineWorker::handleProtocol() {
  if (!sentInput_ && LinuxConsoleProtocol::containsReadyMarker(console_)) {
    sentInput_ = true;
    pendingInput_ =
        LinuxConsoleProtocol::encodeRequestLine(token_, request_->language, request_->sourceSHA256, request_->source);
    writePendingInput();
  }
  if (termination_) return;
  if (LinuxConsoleProtocol::containsRejection(console_, token_)) {
    taskStderr_ = support::Bytes::fromString(text::guestRejectedSource);
    decide(Termination::guestError);
    requestStop();
    return;
  }
  LinuxConsoleProtocol::ResultLineScan scan = LinuxConsoleProtocol::scanResultLine(console_, token_);
  using Outcome = LinuxConsoleProtocol::ResultLineScan::Outcome;
  if (scan.outcome == Outcome::none) return;
  // Only an accepted line supplies an exit code and output; any other result line ends the run as
  // guestError with exitCode_ left empty.
  if (scan.outcome == Outcome::accepted) {
    exitCode_ = scan.result.exitCode;
    taskStdout_ = std::move(scan.result.stdout);
    taskStderr_ = std::move(scan.result.stderr);
    decide(Termination::completed);
  } else {
    decide(Termination::guestError);
  }
  requestStop();
}

// May be called repeatedly: it does nothing once a stop is under way, and a machine already
// stopped goes straight to finish().
void LinuxVirtualMachineWorker::requestStop() {
  if (finished_ || stopping_ || !machine_) return;
  if (machine_->state() == MachineState::stopped) {
    finish();
    return;
  }
  if (!machine_->canStop()) return;  // asked again by the next tick, or ended by the grace period
  stopping_ = true;
  const std::weak_ptr<LinuxVirtualMachineWorker> weak = weak_from_this();
  machine_->stop([weak](std::optional<VirtualMachineError> error) {
    auto worker = weak.lock();
    if (!worker) return;
    worker->afterConsoleDrained([error](LinuxVirtualMachineWorker& self) { self.machineStopped(error); });
  });
}

void LinuxVirtualMachineWorker::machineStopped(const std::optional<VirtualMachineError>& error) {
  // A stop error fills stderr only when the guest left none, and does not alter the outcome, so a
  // completed run stays completed.
  if (error && taskStderr_.empty()) taskStderr_ = support::Bytes::fromString(error->description());
  finish();
}

// The outcome is chosen only after the drain. A guest that prints its result and powers off at
// once is therefore still completed, because the drained bytes are parsed before guestError is
// considered.
void LinuxVirtualMachineWorker::guestDidStopVirtualMachine(platform::vm::VirtualMachine&) {
  afterConsoleDrained([](LinuxVirtualMachineWorker& self) {
    if (!self.termination_) self.termination_ = Termination::guestError;
    self.finish();
  });
}

void LinuxVirtualMachineWorker::virtualMachineDidStopWithError(platform::vm::VirtualMachine&,
                                                               const VirtualMachineError& error) {
  const std::string description = error.description();
  afterConsoleDrained([description](LinuxVirtualMachineWorker& self) {
    if (!self.termination_) self.termination_ = Termination::guestError;
    if (self.taskStderr_.empty()) self.taskStderr_ = support::Bytes::fromString(description);
    self.finish();
  });
}

void LinuxVirtualMachineWorker::afterConsoleDrained(std::function<void(LinuxVirtualMachineWorker&)> step) {
  if (reader_) reader_->cancel();
  // The reader's chunks are queued by now; what it had not read yet follows them.
  std::string rest;
  // One byte over the limit is enough for handleConsoleOutput() to see the overflow, so reading
  // stops there, give or take the last buffer.
  const std::size_t bound = request_ ? static_cast<std::size_t>(request_->outputLimitBytes) + 1 : 0;
  char buffer[kReadChunkBytes];
  // The worker holds the pipe's write end open itself, so end of file does not mark the end here;
  // the non-blocking read failing on an empty pipe does.
  while (outputRead_ && rest.size() < bound) {
    const ssize_t n = ::read(outputRead_.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    rest.append(buffer, static_cast<std::size_t>(n));
  }
  // Queued instead of run directly so that these bytes land behind the chunks already waiting,
  // keeping console order, and the step runs after them all.
  dispatch::mainQueue().async([weak = weak_from_this(), rest = std::move(rest), step = std::move(step)] {
    auto worker = weak.lock();
    if (!worker) return;
    if (!rest.empty()) worker->handleConsoleOutput(rest);
    step(*worker);
  });
}

// Several paths can arrive here, so finished_ is set before anything else and later calls return
// at once. Without a machine there is nothing to report.
void LinuxVirtualMachineWorker::finish() {
  if (finished_ || !machine_) return;
  finished_ = true;
  if (timer_) timer_->cancel();
  if (reader_) reader_->cancel();

  LinuxVirtualMachineResult result;
  result.termination = termination_.value_or(Termination::guestError);
  result.exitCode = exitCode_;
  result.stdout = taskStdout_;
  result.stderr = taskStderr_;
  result.console = support::Bytes::fromString(console_);
  // Taken from the machine's actual state, so it is false when the grace period ran out with the
  // guest still up.
  result.workerStopped = machine_->state() == MachineState::stopped;
  result.elapsedSeconds = std::chrono::duration<double>(now() - startedAt_).count();
  result.networkDeviceCount = static_cast<std::int64_t>(machine_->networkDeviceCount());
  result.sharedDirectoryCount = static_cast<std::int64_t>(machine_->directorySharingDeviceCount());

  // Both callbacks are detached before the call, so whatever they captured is released with this
  // run and not held for the worker's lifetime.
  Completion completion = std::move(completion_);
  completion_ = nullptr;
  cancellationRequested_ = nullptr;
  if (completion) completion(std::move(result));
}

}  // namespace brannic
