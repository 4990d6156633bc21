/*
 * Boots one graphical guest from files whose hashes must match, then passes lines between the host
 * process and the guest's console until the session ends. start checks the manifest, kernel and
 * ramdisk, connects two pipes and starts the machine; from then on work arrives through the main
 * queue. Console bytes are split into lines that may become JSON output lines, while host bytes
 * are decoded into requests, queued in writes_ and sent to the guest by tick, a piece at a time.
 * requestStop asks the machine to stop, finish ends the relay, and ready_, stopping_ and finished_
 * decide what the handlers still do.
 */
#include "Brannic/workers/desktop/desktop_worker.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <vector>

#include "KivoProtocol/wire/desktop_session.h"
#include "Platform/crypto/sha256.h"
#include "Platform/dispatch/queue.h"
#include "Platform/fs/descriptor_calls.h"
#include "Platform/fs/descriptor_path.h"
#include "Platform/fs/file_identity.h"
#include "Platform/fs/no_follow_open.h"
#include "Platform/process/pipe.h"
#include "Platform/vm/qemu_machine.h"
#include "Support/base64/base64.h"
#include "Support/hex/hex.h"
#include "Support/hex/sha256_hex.h"
#include "Support/json/codec.h"
#include "Support/json/value.h"

namespace brannic {
namespace {

namespace dispatch = platform::dispatch;
namespace text = desktop_text;
using platform::vm::VirtualMachineError;

constexpr std::size_t kReadChunkBytes = 65536;

// Being [[noreturn]], it lets the checks below dereference a pointer right after the test that
// refuses its absence.
[[noreturn]] void refuse(std::string_view sentence) { throw DesktopWorkerError(std::string(sentence)); }

// Length in bytes of the first `count` UTF-8 characters of `s` (a valid UTF-8 text).
std::size_t prefixOfCharacters(std::string_view s, std::size_t count) {
  // For "aéb" (4 bytes) and a count of 2, 'a' takes one byte and 'é' its lead byte plus one
  // continuation byte, so the result is 3. A cut there cannot split a character. A text with fewer
  // characters gives its full size.
  std::size_t i = 0;
  for (std::size_t seen = 0; i < s.size() && seen < count; ++seen) {
    ++i;
    while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
  }
  return i;
}

// Byte offset where the last `count` UTF-8 characters of `s` begin.
std::size_t suffixOfCharacters(std::string_view s, std::size_t count) {
  // Steps back over continuation bytes to each lead byte: "aéb" with a count of 2 passes 'b' at 3
  // and stops at 1, where 'é' begins. A text of at most `count` characters gives 0, so the
  // caller's substr keeps it whole.
  std::size_t i = s.size();
  for (std::size_t seen = 0; i > 0 && seen < count; ++seen) {
    --i;
    while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
  }
  return i;
}

// Invalid sequences become U+FFFD, so the text can go into JSON.
std::string decodeLossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    // The lead byte fixes the length. 0 marks a byte that cannot begin a sequence: a stray
    // continuation byte, C0 and C1, which could only spell ASCII in overlong form, and F5 upwards,
    // which lies beyond U+10FFFF.
    std::size_t length = b < 0x80                   ? 1
                         : (b >= 0xC2 && b <= 0xDF) ? 2
                         : (b >= 0xE0 && b <= 0xEF) ? 3
                         : (b >= 0xF0 && b <= 0xF4) ? 4
                                                    : 0;
    // The length is compared with the bytes that remain before anything after the lead byte is
    // read, so a sequence cut off at the end is invalid and not read past.
    bool valid = length > 0 && i + length <= bytes.size();
    for (std::size_t k = 1; valid && k < length; ++k) {
      valid = (static_cast<unsigned char>(bytes[i + k]) & 0xC0) == 0x80;
    }
    if (valid && length >= 3) {
      const auto c1 = static_cast<unsigned char>(bytes[i + 1]);
      // After these four lead bytes the first continuation byte has a narrower range: E0 and F0
      // would otherwise admit overlong forms, ED the surrogates, and F4 values above U+10FFFF.
      if (b == 0xE0 && c1 < 0xA0) valid = false;
      if (b == 0xED && c1 > 0x9F) valid = false;
      if (b == 0xF0 && c1 < 0x90) valid = false;
      if (b == 0xF4 && c1 > 0x8F) valid = false;
    }
    if (!valid) {
      out += "\xEF\xBF\xBD";
      // One byte is given up and decoding resumes at the next. E2 82 at the end of the text
      // therefore yields two U+FFFD, one for the cut-off lead byte and one for the 82, which
      // cannot start a character.
      ++i;
      continue;
    }
    out.append(bytes.substr(i, length));
    i += length;
  }
  return out;
}

// Declared ahead of its definition because isReadyLine calls it first.
std::string_view trimmed(std::string_view s);

// The guest's announcement that its desktop is ready: a whole line, blanks around it allowed.
bool isReadyLine(std::string_view textLine) { return trimmed(textLine) == "KIVO_DESKTOP_READY"; }

std::string_view trimmed(std::string_view s) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

// A strict base64 text (no characters outside the alphabet) whose bytes begin a JPEG image.
bool isJpegBase64(const std::string& image) {
  // The cheap length test comes first, so an oversized text is neither scanned nor decoded. The
  // limit counts base64 characters: 1,500,000 of them hold 1,125,000 bytes of image.
  if (image.size() > DesktopWorker::imageTextLimit) return false;
  const bool alphabet = std::all_of(image.begin(), image.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' ||
           c == '=';
  });
  if (!alphabet) return false;
  const std::optional<support::Bytes> bytes = support::base64Decode(image);
  // FF D8 is the marker that opens a JPEG. An empty text passes the alphabet test but fails here,
  // having fewer than two bytes.
  return bytes && bytes->size() >= 2 && (*bytes)[0] == 0xFF && (*bytes)[1] == 0xD8;
}

// The object named `name` of the manifest: link-free regular file of 1 byte to `limit` bytes in
// the assets directory whose SHA-256 is its name. Hashes the descriptor whose type and size were
// checked, so a swap between the checks and the read is noticed.
std::string verifiedRuntimeObject(const std::string& name, std::int64_t limit, const support::json::Value& manifest,
                                  const std::string& assetsDirectory) {
  // The keys are built from `name`: "kernel" looks up "kernelSHA256" and "kernelFile". The hash is
  // checked before the file name is compared with it, so the accepted path consists of 64 hex
  // digits between fixed parts and cannot lead out of the objects directory.
  const support::json::Value* hexValue = manifest.find(name + "SHA256");
  const std::string* hex = hexValue ? hexValue->asString() : nullptr;
  if (!hex || !support::hex::isLowercaseSHA256Hex(*hex)) refuse(text::identityInvalid);
  const support::json::Value* fileValue = manifest.find(name + "File");
  const std::string* file = fileValue ? fileValue->asString() : nullptr;
  if (!file || *file != "objects/" + *hex + "." + name) refuse(text::identityInvalid);

  const std::string path = assetsDirectory + "/" + *file;
  struct stat info {};
  // lstat describes a link itself and not its target, so a link in the last component fails
  // S_ISREG below. Comparing the resolved path with the path as written catches links in the
  // directories above it.
  if (::lstat(path.c_str(), &info) != 0) {
    throw std::system_error(errno, std::generic_category(), "Graphical runtime object attributes could not be read");
  }
  auto resolved = platform::fs::realPath(path);
  if (!resolved || *resolved != path || !S_ISREG(info.st_mode) || info.st_size < 1 || info.st_size > limit) {
    refuse(text::assetsChanged);
  }
  // O_NONBLOCK keeps the open from waiting if a FIFO has taken the file's place since the lstat;
  // the type check on the descriptor then refuses it.
  auto opened = platform::fs::openNoSymlinks(AT_FDCWD, path, O_RDONLY | O_NONBLOCK);
  if (!opened) {
    throw std::system_error(opened.error().code, std::generic_category(), "Graphical runtime object could not be read");
  }
  auto status = platform::fs::statusOf(opened->get());
  if (!status || status->identity.type != platform::fs::FileType::regular ||
      status->identity.size != std::optional<std::int64_t>(info.st_size)) {
    refuse(text::assetsChanged);
  }
  platform::crypto::Sha256 hasher;
  std::vector<char> buffer(1 << 20);
  std::int64_t total = 0;
  for (;;) {
    auto count = platform::fs::readSome(opened->get(), buffer);
    if (!count) {
      throw std::system_error(count.error().code, std::generic_category(),
                              "Graphical runtime object could not be read");
    }
    if (*count == 0) break;
    total += static_cast<std::int64_t>(*count);
    // Stops as soon as the file yields more than its checked size, so a file that keeps growing
    // cannot keep the loop going. One that shrank is caught by the comparison of totals after the
    // loop.
    if (total > info.st_size) refuse(text::assetsChanged);
    hasher.update(platform::crypto::ByteView(reinterpret_cast<const std::uint8_t*>(buffer.data()), *count));
  }
  const std::string digest = support::hex::encodeHex(hasher.finish());
  if (total != info.st_size || digest != *hex) refuse(text::checksumMismatch);
  return path;
}

// Reads the whole manifest (below the limit) without following links; nullopt on any failure.
std::optional<std::string> readManifest(const std::string& path) {
  // Each failure gives nullopt without a cause, because start answers them all with the same
  // sentence.
  auto opened = platform::fs::openNoSymlinks(AT_FDCWD, path, O_RDONLY | O_NONBLOCK);
  if (!opened) return std::nullopt;
  auto status = platform::fs::statusOf(opened->get());
  if (!status || status->identity.type != platform::fs::FileType::regular) return std::nullopt;
  std::string bytes;
  std::vector<char> buffer(4096);
  for (;;) {
    auto count = platform::fs::readSome(opened->get(), buffer);
    if (!count) return std::nullopt;
    if (*count == 0) break;
    bytes.append(buffer.data(), *count);
    // The limit itself is already too long: the longest accepted manifest is one byte shorter.
    // Testing after each chunk keeps `bytes` from growing more than one 4,096-byte chunk beyond
    // it.
    if (bytes.size() >= DesktopWorker::manifestLimitBytes) return std::nullopt;
  }
  return bytes;
}

// The parsed number may be held as signed or unsigned, so both are tried. Without the sign test an
// expected -1 would turn into 2^64 - 1 in the unsigned comparison and could match that value. A
// missing key or another type is false.
bool hasInteger(const support::json::Value& object, std::string_view key, std::int64_t expected) {
  const support::json::Value* value = object.find(key);
  if (!value) return false;
  if (const std::int64_t* i = value->asInt64()) return *i == expected;
  if (const std::uint64_t* u = value->asUInt64()) return expected >= 0 && *u == static_cast<std::uint64_t>(expected);
  return false;
}

// Continues after partial writes until the whole text is out. EAGAIN is retried at once, so the
// caller is held until the reader makes room; other errors give up and may leave part of the text
// written.
bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    auto written = platform::process::writeWithoutSigpipe(fd, bytes.data(), bytes.size());
    if (!written) {
      if (written.error().code == EAGAIN) continue;
      return false;
    }
    bytes.remove_prefix(*written);
  }
  return true;
}

}  // namespace

namespace {

// A reader of `fd` whose chunks reach `handler` on the main queue while the worker lives.
std::unique_ptr<dispatch::ChunkReader> startReader(int fd, std::size_t chunkBytes, std::weak_ptr<DesktopWorker> worker,
                                                   void (DesktopWorker::*handler)(std::string_view),
                                                   dispatch::ChunkReader::End end, const char* queueName) {
  // Runs where the reader delivers and touches no worker state: it passes the chunk on to the main
  // queue. The weak pointer is locked there, so a chunk still queued when the worker is destroyed
  // is dropped.
  auto deliver = [worker = std::move(worker), handler](std::string chunk) {
    dispatch::mainQueue().async([worker, handler, chunk = std::move(chunk)] {
      if (auto alive = worker.lock()) ((*alive).*handler)(chunk);
    });
  };
  auto reader = std::make_unique<dispatch::ChunkReader>(fd, chunkBytes, std::move(deliver), end);
  if (auto started = reader->start(queueName); !started) {
    throw std::system_error(started.failure().code, std::generic_category(), "Desktop reader");
  }
  return reader;
}

}  // namespace

// The worker has to be owned by a shared_ptr, since start and requestStop build their callbacks
// from weak_from_this, which is empty for an object owned in another way.
std::shared_ptr<DesktopWorker> DesktopWorker::make(Environment environment) {
  return std::make_shared<DesktopWorker>(PrivateTag{}, std::move(environment));
}

DesktopWorker::DesktopWorker(PrivateTag, Environment environment) : environment_(std::move(environment)) {
  if (!environment_.backend) environment_.backend = std::make_shared<platform::vm::QemuBackend>();
  parentPID_ = environment_.parentProcess ? environment_.parentProcess() : ::getppid();
  // The readiness and session limits count from construction, not from start. lastInputAt_ begins
  // at the same moment, so a session without any input still reaches the idle limit.
  startedAt_ = now();
  lastInputAt_ = startedAt_;
}

// The callbacks' sources are cancelled first, then the machine is released explicitly. Left to
// member order, the descriptors, declared after machine_, would be closed before the machine was
// gone.
DesktopWorker::~DesktopWorker() {
  if (timer_) timer_->cancel();
  if (consoleReader_) consoleReader_->cancel();
  if (inputReader_) inputReader_->cancel();
  machine_.reset();  // the emulator ends with its owner
}

DesktopWorker::Clock::time_point DesktopWorker::now() const {
  return environment_.now ? environment_.now() : Clock::now();
}

// Writes one object with a single key. With isString false the value goes in as it stands and must
// already be JSON, as with the "true" of the ready line; otherwise it is encoded, which also
// escapes line ends and keeps the output to one line.
void DesktopWorker::writeOutputLine(std::string_view key, std::string_view value, bool isString) {
  // Appended piece by piece: g++ 12 at -O2 misreads `"{" + std::string` as an overlapping copy.
  std::string line = "{";
  line += support::json::encode(std::string(key));
  line += ":";
  line += isString ? support::json::encode(std::string(value)) : std::string(value);
  line += "}";
  if (environment_.output) {
    environment_.output(line);
    return;
  }
  if (writeAll(STDOUT_FILENO, line)) (void)writeAll(STDOUT_FILENO, "\n");
}

// Looks at finished lines alone: a marker without its '\n' does not count yet. It uses the same
// decoding and comparison as handleGuestLine, so the machine and the relay agree on what announces
// readiness.
bool DesktopWorker::consoleShowsReady(std::string_view console) {
  std::size_t start = 0;
  for (std::size_t end; (end = console.find('\n', start)) != std::string_view::npos; start = end + 1) {
    if (isReadyLine(decodeLossy(console.substr(start, end - start)))) return true;
  }
  return false;
}

// The two descriptors are passed as plain numbers from the guest's side: it reads requests from
// guestReads and writes its console to guestWrites. Ownership stays with the caller, which has to
// keep them open while the machine uses them.
platform::vm::Configuration DesktopWorker::configuration(bool internet, const std::string& kernel,
                                                         const std::string& ramdisk, int guestReads,
                                                         int guestWrites) const {
  platform::vm::Configuration configuration;
  std::string commandLine(kernelCommandLine);
  if (internet) commandLine += internetArgument;
  configuration.bootLoader = {kernel, ramdisk, commandLine};
  configuration.cpuCount = cpuCount;
  configuration.memorySize = memorySize;
  configuration.consolePorts = {{guestReads, guestWrites}};
  // The session speaks once the desktop is ready: the machine keeps the way of running the
  // guest that gets there first.
  configuration.consoleReady = [](std::string_view console) { return consoleShowsReady(console); };
  configuration.entropyDeviceCount = 1;
  if (internet) configuration.networkDevices.push_back({});
  return configuration;
}

void DesktopWorker::start(bool internet) {
  if (!dispatch::isMainThread()) {
    std::fputs("DesktopWorker::start must be called on the main thread\n", stderr);
    std::abort();
  }
  // machine_ is set once every check has passed, so a second start on a worker that already has a
  // machine is refused before it touches the pipes.
  if (machine_) refuse(text::transportUnavailable);
  // Trailing slashes go first because the path is compared with its resolved form as text:
  // "/home/u/" would give "/home/u//..." and fail although no link is involved.
  std::string home = environment_.home;
  while (home.size() > 1 && home.back() == '/') home.pop_back();
  const std::string assets = home + "/" + std::string(assetsRelativePath);
  // A path that does not resolve at all passes this test and is refused just below, when its
  // manifest cannot be read.
  if (auto resolved = platform::fs::realPath(assets); resolved && *resolved != assets) refuse(text::runtimeMissing);
  const std::optional<std::string> manifestBytes = readManifest(assets + "/manifest.json");
  if (!manifestBytes) refuse(text::runtimeMissing);
  // Only the one manifest the installation pinned boots; whoever can write the assets directory
  // must not pick what runs.
  if (!environment_.manifestPin ||
      support::hex::sha256Hex(std::string_view(*manifestBytes)) != *environment_.manifestPin) {
    refuse(text::checksumMismatch);
  }
  const support::json::Value manifest = support::json::parse(*manifestBytes);
  const support::json::Value* guest = manifest.find("guest");
  // These counts belong to the manifest and must be 0 even for a session with internet; that
  // session's network device is added by configuration.
  const bool shaped = manifest.asObject() && guest && guest->asString() && *guest->asString() == guestName &&
                      hasInteger(manifest, "schemaVersion", 1) && hasInteger(manifest, "networkDevices", 0) &&
                      hasInteger(manifest, "sharedDirectories", 0);
  if (!shaped) refuse(text::runtimeMissing);
  const std::string kernel = verifiedRuntimeObject("kernel", kernelLimitBytes, manifest, assets);
  const std::string ramdisk = verifiedRuntimeObject("ramdisk", ramdiskLimitBytes, manifest, assets);

  // `input` carries requests to the guest, `output` its console back. The ends stay in local
  // owners until the configuration is accepted, so a throw before then closes all four.
  auto input = platform::process::makePipe();
  auto output = platform::process::makePipe();
  if (!input || !output) refuse(text::transportUnavailable);
  const platform::vm::Configuration config =
      configuration(internet, kernel, ramdisk, input->readEnd.get(), output->writeEnd.get());
  environment_.backend->validate(config);
  // The worker's own ends must not block, since tick writes on the main thread: a full pipe has to
  // answer EAGAIN there instead of stalling timers and callbacks.
  if (!platform::process::setNonBlocking(input->writeEnd.get()) ||
      !platform::process::setNonBlocking(output->readEnd.get())) {
    refuse(text::transportUnavailable);
  }
  // Moving the owners leaves the descriptor numbers unchanged, so those already stored in `config`
  // remain valid.
  inputRead_ = std::move(input->readEnd);
  inputWrite_ = std::move(input->writeEnd);
  outputRead_ = std::move(output->readEnd);
  outputWrite_ = std::move(output->writeEnd);

  // The worker owns the readers, timer and machine, and they hold these callbacks. A shared
  // pointer in them would form a cycle and the destructor would not run.
  const std::weak_ptr<DesktopWorker> weak = weak_from_this();
  // The console reader runs before the machine starts, so the guest's first lines already have
  // someone to collect them.
  consoleReader_ = startReader(outputRead_.get(), kReadChunkBytes, weak, &DesktopWorker::handleGuestOutput,
                               dispatch::ChunkReader::End::silent, "brannic.desktop.console");
  // This reader reports its end because handleHostInput takes an empty delivery as the end of
  // input and stops the session.
  if (environment_.standardInput >= 0) {
    inputReader_ = startReader(environment_.standardInput, hostDeliverySize, weak, &DesktopWorker::handleHostInput,
                               dispatch::ChunkReader::End::reported, "brannic.desktop.input");
  }
  machine_ = environment_.backend->make(config, dispatch::mainQueue());
  machine_->setDelegate(weak);
  auto timer = dispatch::Timer::repeating(dispatch::mainQueue(), tickInterval, [weak] {
    if (auto worker = weak.lock()) worker->tick();
  });
  if (!timer) throw std::system_error(timer.error().code, std::generic_category(), "Desktop timer");
  timer_.emplace(std::move(*timer));
  // A guest that failed to start has nothing to stop, so the error is written and the worker goes
  // straight to finish.
  machine_->start([weak](std::optional<VirtualMachineError> error) {
    auto worker = weak.lock();
    if (!worker || !error) return;
    worker->writeOutputLine("error", error->description(), true);
    worker->finish();
  });
}

// The first call decides; later ones return at once. It records the time from which tick measures
// the grace and leaves finish to the machine's answer, whatever error that carries. Where the
// machine cannot be stopped, finish runs before this returns, so callers must test finished_
// again.
void DesktopWorker::requestStop() {
  if (stopping_) return;
  stopping_ = true;
  stoppingAt_ = now();
  if (machine_ && machine_->canStop()) {
    const std::weak_ptr<DesktopWorker> weak = weak_from_this();
    machine_->stop([weak](std::optional<VirtualMachineError>) {
      if (auto worker = weak.lock()) worker->finish();
    });
    return;
  }
  finish();
}

// Ends the relay but leaves machine_ in place; the machine is released with the worker. Setting
// the flag first makes a repeated call harmless, as when the grace expires and the stop completes
// later.
void DesktopWorker::finish() {
  if (finished_) return;
  finished_ = true;
  if (timer_) timer_->cancel();
  if (consoleReader_) consoleReader_->cancel();
  if (inputReader_) inputReader_->cancel();
}

void DesktopWorker::guestDidStopVirtualMachine(platform::vm::VirtualMachine&) {
  // A guest that powers off is worth an error when it was neither ready nor asked to stop. The
  // diagnostic starts with a line break, so the console lines follow the sentence.
  if (!ready_ && !stopping_ && !finished_) {
    writeOutputLine("error", std::string(text::stoppedDuringStartup) + startupDiagnostic_, true);
  }
  finish();
}

void DesktopWorker::virtualMachineDidStopWithError(platform::vm::VirtualMachine&, const VirtualMachineError& error) {
  // Unlike an ordinary power-off, a machine error is reported even after readiness or during a
  // stop.
  if (!finished_) writeOutputLine("error", error.description(), true);
  finish();
}

void DesktopWorker::handleGuestOutput(std::string_view bytes) {
  if (finished_) return;
  // The held remainder and the whole delivery are counted before lines are taken out, so a flood
  // ends the session even if it contains line ends. The delivery that crosses the limit is dropped
  // unread.
  if (guestBuffer_.size() + bytes.size() > guestBufferLimit) {
    requestStop();
    return;
  }
  guestBuffer_.append(bytes);
  std::size_t start = 0;
  for (std::size_t end; (end = guestBuffer_.find('\n', start)) != std::string::npos; start = end + 1) {
    // The line is a view into guestBuffer_, so the buffer must stay unchanged until the loop is
    // over; used lines are erased together afterwards and an unfinished one stays for the next
    // delivery.
    handleGuestLine(std::string_view(guestBuffer_).substr(start, end - start));
    if (finished_) break;
  }
  guestBuffer_.erase(0, std::min(start, guestBuffer_.size()));
}

void DesktopWorker::handleGuestLine(std::string_view line) {
  const std::string textLine = decodeLossy(line);
  if (isReadyLine(textLine)) {
    ready_ = true;
    writeOutputLine("ready", "true", false);
    return;
  }
  std::optional<support::json::Value> parsed;
  try {
    parsed = support::json::parse(line);
  } catch (const std::exception&) {}
  // An object is a message and is kept out of the diagnostic even when nothing in it is usable. A
  // valid image wins over an error in the same line; an invalid one lets the error through, cut to
  // 400 characters.
  if (parsed && parsed->asObject()) {
    const support::json::Value* image = parsed->find("image");
    if (image && image->asString() && isJpegBase64(*image->asString())) {
      writeOutputLine("image", *image->asString(), true);
      return;
    }
    if (const support::json::Value* error = parsed->find("error")) {
      if (const std::string* message = error->asString()) {
        writeOutputLine("error", message->substr(0, prefixOfCharacters(*message, errorTextLimit)), true);
      }
    }
    return;
  }
  // What remains is plain console text, kept for the startup error until readiness. Each line is
  // added after a '\n' and the last 1,200 characters survive, so the oldest text goes first:
  // "first" and "second" give "\nfirst\nsecond".
  if (ready_) return;
  std::string diagnostic = startupDiagnostic_ + "\n" + textLine;
  startupDiagnostic_ = diagnostic.substr(suffixOfCharacters(diagnostic, diagnosticLimit));
}

void DesktopWorker::handleHostInput(std::string_view bytes) {
  if (finished_) return;
  if (bytes.empty()) {
    requestStop();
    return;
  }
  // Finished lines leave the buffer after each delivery, so with deliveries of at most 4,096 bytes
  // this limit is reached by a single line that does not end, not by many short ones.
  if (hostBuffer_.size() + bytes.size() > hostBufferLimit) {
    requestStop();
    return;
  }
  hostBuffer_.append(bytes);
  std::size_t start = 0;
  std::size_t end;
  while ((end = hostBuffer_.find('\n', start)) != std::string::npos) {
    const std::string_view line = std::string_view(hostBuffer_).substr(start, end - start);
    start = end + 1;
    kivo::KivoDesktopRequest request;
    try {
      support::json::decode(line, request);
    } catch (const std::exception&) {
      continue;
    }
    // Text that does not decode and requests that fail their own check are skipped without an
    // answer; the lines after them are still handled.
    if (!request.isValid()) continue;
    using Action = kivo::KivoDesktopRequest::Action;
    // Stop is handled before the readiness test so that it also ends a guest that is still
    // booting. The lines behind it in the same delivery are discarded.
    if (request.action == Action::stop) {
      requestStop();
      break;
    }
    if (!ready_ || request.action == Action::status || request.action == Action::start) continue;
    // The idle clock is refreshed before the queue limit is tested, so a user whose input is
    // dropped because the guest is slow still counts as active.
    if (request.isInput()) lastInputAt_ = now();
    // The test precedes the append, so the queue may pass the limit by less than one encoded line:
    // at 32,767 pending bytes one more request is accepted, at 32,768 none.
    if (pendingWriteBytes() >= pendingWriteLimit) continue;
    // The guest gets the request as it was checked, not the bytes that arrived: keys the
    // decoder ignores and repeated keys cannot carry anything past the check.
    writes_ += support::json::encode(request);
    writes_ += '\n';
  }
  hostBuffer_.erase(0, start);
}

void DesktopWorker::tick() {
  if (finished_) return;
  const Clock::time_point current = now();
  // The comparisons with limits here are strict: at exactly 90 seconds the guest may still become
  // ready. stopping_ keeps the error from being repeated by the ticks that follow.
  if (!ready_ && !stopping_ && current - startedAt_ > readinessLimit) {
    writeOutputLine("error", text::notReadyInTime, true);
    requestStop();
    if (finished_) return;
  }
  const pid_t parent = environment_.parentProcess ? environment_.parentProcess() : ::getppid();
  // When the parent process ends, the system gives this one a new parent, so a changed ID means
  // that nobody is left to serve.
  if (parent != parentPID_ || current - lastInputAt_ > idleLimit || current - startedAt_ > sessionLimit) {
    requestStop();
    if (finished_) return;
  }
  // If the machine does not confirm the stop within the grace, the worker finishes without it.
  if (stoppingAt_ && current - *stoppingAt_ > stopGrace) {
    finish();
    return;
  }
  // At most 4,096 bytes go out per tick. 10,000 pending bytes take three ticks (4,096, 4,096 and
  // 1,808) if the pipe accepts them; a partial write moves the offset by what was taken, and
  // EAGAIN leaves it for the next tick.
  if (writeOffset_ < writes_.size() && !stopping_ && inputWrite_) {
    const std::size_t count = std::min(writeSize, writes_.size() - writeOffset_);
    auto written = platform::process::writeWithoutSigpipe(inputWrite_.get(), writes_.data() + writeOffset_, count);
    if (written) {
      writeOffset_ += *written;
    } else if (written.error().code != EAGAIN) {
      requestStop();
    }
  }
  // The text is cleared once all of it has been sent. Until then the offset marks the sent part,
  // which avoids shifting the rest on each tick.
  if (writeOffset_ >= writes_.size()) {
    writes_.clear();
    writeOffset_ = 0;
  }
}

}  // namespace brannic
