// The broker's create of a 4 KB, a 1 MB and the largest file a service call can carry (shape
// check, proof check, nonce consumption under the safety-state lock with its one flushed record
// line, root and parent walk, exclusive create, write, fsync, directory fsync, re-read and
// SHA-256 verification) against the bare system calls the create itself performs for the same
// file (exclusive open, write, fsync, directory fsync, re-read and SHA-256), in the same run and
// the same directory. A second baseline adds to the bare create, done as barely, the rest of what
// a request must do: the request digest over the base64 text of the content, the content check,
// one flushed line for the nonce, and the state file and its mirror replaced without a flush.
// Signing the proof is the host application's work and is not timed. Proofs live one second, as
// a burst of requests keeps every unexpired nonce; each iteration's file is removed outside the
// timing. Set KIVO_BENCH_DIR to measure on another file system (the default is the temporary
// directory). Prints the ratios broker/bare, floor/bare and broker/floor.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "KivoProtocol/runner/approval_proof_signer.h"
#include "KivoProtocol/runner/request_digest.h"
#include "KivoProtocol/runner/runner_service.h"
#include "KivoProtocol/runner/workspace_mutation_shape.h"
#include "Ostrel/service/descriptor_walk.h"
#include "Ostrel/service/mutation_broker.h"
#include "Platform/crypto/sha256.h"
#include "Platform/defaults/user_defaults.h"
#include "Platform/fs/descriptor_path.h"
#include "Platform/fs/file_identity.h"
#include "Platform/keychain/in_memory_keychain.h"
#include "Support/base64/base64.h"
#include "Support/hex/hex.h"
#include "Support/hex/sha256_hex.h"
#include "Support/json/codec.h"
#include "bench/support/timings.h"

namespace bench {

using kivo::operator_storage::ApprovalKeychainStore;
using kivo::operator_storage::AutomationSafetyStateStore;
using kivo::runner::boundedXPCPayloadLimit;
using kivo::runner::KivoExecutionAuthorizationProofSigner;
using kivo::runner::kMaximumMutationBytes;
using kivo::runner::WorkspaceMutationCanonicalizer;
using kivo::runner::workspaceMutationIdentity;
using kivo::runner::workspaceMutationProofSignature;

using namespace ostrel;

std::string benchDirectory() {
  for (const char* name : {"KIVO_BENCH_DIR", "TMPDIR"}) {
    if (const char* value = std::getenv(name); value != nullptr && value[0] == '/') return value;
  }
  return "/tmp";
}

// A scratch directory holding the workspace root and the service's private state.
class Scratch {
 public:
  Scratch() {
    std::string pattern = benchDirectory() + "/mutation-broker-bench-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    base_ = platform::fs::realPath(pattern).value();
    std::filesystem::create_directories(root());
    std::filesystem::create_directories(base_ + "/state");
    // The service's state directory is private whatever the umask; the store refuses any other.
    std::filesystem::permissions(base_ + "/state", std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace);
  }
  ~Scratch() {
    std::error_code ignored;
    std::filesystem::remove_all(base_, ignored);
  }
  std::string root() const { return base_ + "/root"; }
  std::string state() const { return base_ + "/state"; }

 private:
  std::string base_;
};

// The broker wired as in the service, over private stores and a known approval key.
class BrokerUnderTest {
 public:
  BrokerUnderTest()
      : defaults_(scratch_.state() + "/defaults.json"),
        store_(defaults_, std::filesystem::path(scratch_.state()) / ".automation-safety-state-v1.json"),
        keyFile_(std::filesystem::path(scratch_.state()) / ".approval-hmac-secret-v1"),
        signer_(ApprovalKeychainStore::runnerApproval(keychain_), store_, [this] { return keyFile_; }),
        broker_(registry_, std::make_shared<KorvaneWorkspaceMutationAuthorizationAuthority>(signer_)) {
    for (std::size_t i = 0; i < key_.size(); ++i) key_[i] = static_cast<std::uint8_t>(i * 7 + 1);
    std::ofstream(keyFile_, std::ios::binary)
        .write(reinterpret_cast<const char*>(key_.data()), static_cast<std::streamsize>(key_.size()));
    rootIdentity_ = workspaceMutationIdentity(platform::fs::statusAt(AT_FDCWD, scratch_.root()).value().identity);
  }

  const std::string& root() const { return rootPath_; }

  // A signed create of `name` with `content`, as the host application would send it.
  kivo::WorkspaceMutationRequest createRequest(const std::string& name, const support::Bytes& content,
                                               const std::string& contentHash, double lifetime = 1) const {
    const support::Date now = support::Date::now();
    kivo::WorkspaceMutationRequest request;
    request.requestID = support::Uuid::random();
    request.planID = support::Uuid::random();
    request.stableStepID = "bench";
    request.operation = kivo::WorkspaceMutationOperation::create;
    request.canonicalRoot = rootPath_;
    request.rootIdentity = rootIdentity_;
    request.scopeGrantID = support::Uuid::random();
    request.relativeTarget = name;
    request.destinationPolicy = kivo::WorkspaceMutationDestinationPolicy::strictNew;
    request.contentData = content;
    request.contentHash = contentHash;
    request.maxBytes = kMaximumMutationBytes;
    request.cancellationID = support::Uuid::random();
    request.deadline = now.addingTimeInterval(60);
    request.provenance.surface = "bench";
    request.provenance.authority = "Korvane";
    auto& proof = request.authorizationProof;
    proof.planID = request.planID;
    proof.requestID = request.requestID;
    proof.issuedAt = now;
    proof.expiresAt = now.addingTimeInterval(lifetime);
    proof.epoch = 0;
    proof.nonce = support::Uuid::random();
    proof.requestDigest = WorkspaceMutationCanonicalizer::requestDigest(request);
    proof.signature = workspaceMutationProofSignature(key_, proof, proof.requestDigest);
    return request;
  }

  kivo::WorkspaceMutationResponse execute(const kivo::WorkspaceMutationRequest& request) {
    return broker_.execute(request);
  }
  bool verify(const kivo::WorkspaceMutationRequest& request) {
    return signer_.verify(request.authorizationProof, request, support::Date::now());
  }
  bool consume(const kivo::WorkspaceMutationRequest& request) {
    const auto& proof = request.authorizationProof;
    const auto consumed = store_.consumeApprovalNonce(proof.nonce, proof.epoch, proof.expiresAt);
    return consumed && consumed->accepted && consumed->saved;
  }

 private:
  Scratch scratch_;
  std::string rootPath_ = scratch_.root();
  platform::defaults::UserDefaults defaults_;
  AutomationSafetyStateStore store_;
  platform::keychain::InMemoryKeychain keychain_;
  std::filesystem::path keyFile_;
  std::array<std::uint8_t, 32> key_{};
  KivoExecutionAuthorizationProofSigner signer_;
  WorkspaceMutationCancellationRegistry registry_;
  DarwinWorkspaceMutationBroker broker_;
  kivo::WorkspaceMutationIdentity rootIdentity_;
};

// "f<n>"; built by appending, which GCC 12 at -O3 does not misread as an overlapping copy.
std::string fileName(std::uint64_t n) {
  std::string name(1, 'f');
  name.append(std::to_string(n));
  return name;
}

support::Bytes contentOf(std::size_t size) {
  support::Bytes content(size);
  for (std::size_t i = 0; i < size; ++i) content[i] = static_cast<std::uint8_t>(i * 31 + 7);
  return content;
}

// The nonces still live as a run goes on: each request's proof lives one second, and the state
// file and its mirror hold every unexpired nonce, so what they weigh depends on the pace.
class LiveNonces {
 public:
  // Counts a request made now; the number live after it.
  std::size_t add() {
    const auto now = std::chrono::steady_clock::now();
    while (!expiries_.empty() && expiries_.front() <= now) expiries_.pop_front();
    expiries_.push_back(now + std::chrono::seconds(1));
    total_ += expiries_.size();
    ++requests_;
    return expiries_.size();
  }
  double average() const { return requests_ == 0 ? 0 : static_cast<double>(total_) / static_cast<double>(requests_); }

 private:
  std::deque<std::chrono::steady_clock::time_point> expiries_;
  std::uint64_t total_ = 0;
  std::uint64_t requests_ = 0;
};

void BM_BrokerCreate(benchmark::State& state) {
  BrokerUnderTest broker;
  const support::Bytes content = contentOf(static_cast<std::size_t>(state.range(0)));
  const std::string hash = support::hex::sha256Hex(content);
  std::uint64_t counter = 0;
  LiveNonces live;
  for (auto _ : state) {
    state.PauseTiming();
    const std::string name = fileName(counter++);
    live.add();
    const auto request = broker.createRequest(name, content, hash);
    state.ResumeTiming();
    const auto response = broker.execute(request);
    state.PauseTiming();
    if (response.outcome != kivo::WorkspaceMutationOutcome::committed) {
      std::string message("create failed: ");
      message.append(response.errorCode.value_or("?"));
      state.SkipWithError(message.c_str());
      break;
    }
    std::string path(broker.root());
    path.append("/").append(name);
    ::unlink(path.c_str());
    state.ResumeTiming();
  }
  state.counters["live_nonces"] = live.average();
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
// Registered in main with the largest size too.

// Where the broker's time goes: the proof check alone (epoch read under the state lock, request
// digest, HMAC), and the nonce consumption alone (the flushed record line, then the state file
// and its mirror rewritten without waiting for the disk).
void BM_ProofCheck(benchmark::State& state) {
  BrokerUnderTest broker;
  const support::Bytes content = contentOf(static_cast<std::size_t>(state.range(0)));
  const auto request = broker.createRequest("f", content, support::hex::sha256Hex(content), 3600);
  for (auto _ : state) {
    if (!broker.verify(request)) {
      state.SkipWithError("proof refused");
      break;
    }
  }
}
BENCHMARK(BM_ProofCheck)->Arg(4096)->Arg(1 << 20)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_NonceConsumption(benchmark::State& state) {
  BrokerUnderTest broker;
  const support::Bytes content = contentOf(16);
  const std::string hash = support::hex::sha256Hex(content);
  for (auto _ : state) {
    state.PauseTiming();
    const auto request = broker.createRequest("f", content, hash);
    state.ResumeTiming();
    if (!broker.consume(request)) {
      state.SkipWithError("nonce refused");
      break;
    }
  }
}
BENCHMARK(BM_NonceConsumption)->Unit(benchmark::kMicrosecond)->UseRealTime();

// What the broker's create does to the disk, and nothing else.
bool bareCreate(int directory, const std::string& name, const support::Bytes& content, const std::string& hash) {
  const int fd = ::openat(directory, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  bool ok = true;
  for (std::size_t offset = 0; ok && offset < content.size();) {
    const std::size_t block = std::min<std::size_t>(content.size() - offset, 65'536);
    const ssize_t written = ::write(fd, content.data() + offset, block);
    ok = written > 0;
    if (ok) offset += static_cast<std::size_t>(written);
  }
  // The name is durable once its directory is flushed, as the broker does before "committed".
  ok = ok && ::fsync(fd) == 0 && ::fsync(directory) == 0 && ::lseek(fd, 0, SEEK_SET) == 0;
  platform::crypto::Sha256 hasher;
  std::vector<std::uint8_t> buffer(65'536);
  for (ssize_t count = 1; ok && count > 0;) {
    count = ::read(fd, buffer.data(), buffer.size());
    ok = count >= 0;
    if (count > 0) hasher.update(platform::crypto::ByteView(buffer.data(), static_cast<std::size_t>(count)));
  }
  ok = ok && support::hex::encodeHex(hasher.finish()) == hash;
  ::close(fd);
  return ok;
}

void BM_BareCreate(benchmark::State& state) {
  Scratch scratch;
  const int directory = ::open(scratch.root().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const support::Bytes content = contentOf(static_cast<std::size_t>(state.range(0)));
  const std::string hash = support::hex::sha256Hex(content);
  std::uint64_t counter = 0;
  for (auto _ : state) {
    const std::string name = fileName(counter++);
    if (!bareCreate(directory, name, content, hash)) {
      state.SkipWithError("bare create failed");
      break;
    }
    state.PauseTiming();
    ::unlinkat(directory, name.c_str(), 0);
    state.ResumeTiming();
  }
  ::close(directory);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

// The bare create plus the rest of what a request must do, each done once with nothing around
// it: the digest over the request's base64 content, the content check, the nonce's flushed
// record line, and the state file and its mirror replaced without a flush, each as large as the
// store's with the nonces live at this pace (the bytes per nonce are those the store writes: its
// text and its expiry in the state file, the same in the defaults document's typed form).
void BM_RequiredFloor(benchmark::State& state) {
  Scratch scratch;
  const int directory = ::open(scratch.root().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const int stateDirectory = ::open(scratch.state().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const int record = ::openat(stateDirectory, "record", O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  const support::Bytes content = contentOf(static_cast<std::size_t>(state.range(0)));
  const std::string hash = support::hex::sha256Hex(content);
  constexpr std::size_t stateBytesPerNonce = 98, mirrorBytesPerNonce = 120, fixedBytes = 200;
  std::uint64_t counter = 0;
  std::string text;
  std::string filler;
  LiveNonces live;
  for (auto _ : state) {
    const std::size_t nonces = live.add();
    platform::crypto::Sha256 digest;
    for (std::size_t offset = 0; offset < content.size(); offset += 3 * 16'384) {
      text.clear();
      const std::size_t length = std::min<std::size_t>(3 * 16'384, content.size() - offset);
      support::base64EncodeAppend(std::span<const std::uint8_t>(content.data() + offset, length), text);
      digest.update(platform::crypto::bytesOf(text));
    }
    benchmark::DoNotOptimize(digest.finish());
    if (support::hex::sha256Hex(content) != hash) state.SkipWithError("content check");
    const std::string line = "00000000-0000-0000-0000-" + std::to_string(counter) + " 1\n";
    bool ok =
        ::write(record, line.data(), line.size()) == static_cast<ssize_t>(line.size()) && ::fdatasync(record) == 0;
    for (auto [name, perNonce] : {std::pair{"state", stateBytesPerNonce}, std::pair{"mirror", mirrorBytesPerNonce}}) {
      filler.resize(fixedBytes + perNonce * nonces, 'x');
      const int temp = ::openat(stateDirectory, "temp", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      ok = ok && temp >= 0 && ::write(temp, filler.data(), filler.size()) == static_cast<ssize_t>(filler.size());
      if (temp >= 0) ::close(temp);
      ok = ok && ::renameat(stateDirectory, "temp", stateDirectory, name) == 0;
    }
    const std::string name = fileName(counter++);
    if (!ok || !bareCreate(directory, name, content, hash)) {
      state.SkipWithError("floor create failed");
      break;
    }
    state.PauseTiming();
    ::unlinkat(directory, name.c_str(), 0);
    state.ResumeTiming();
  }
  state.counters["live_nonces"] = live.average();
  ::close(record);
  ::close(stateDirectory);
  ::close(directory);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

// The largest content a service call carries: its request, base64 content included, within the
// payload limit (a multiple of 3, so the base64 text has no padding to spare).
std::int64_t largestContent() {
  BrokerUnderTest broker;
  const auto request = broker.createRequest(fileName(1'000'000'000), support::Bytes(), std::string(64, '0'));
  const std::size_t overhead = support::json::encode(request).size();
  return static_cast<std::int64_t>((boundedXPCPayloadLimit - overhead) / 4 * 3);
}

}  // namespace bench

int main(int argc, char** argv) {
  const std::int64_t largest = bench::largestContent();
  for (auto [name, function] :
       {std::pair{"BM_BrokerCreate", &bench::BM_BrokerCreate}, std::pair{"BM_BareCreate", &bench::BM_BareCreate},
        std::pair{"BM_RequiredFloor", &bench::BM_RequiredFloor}}) {
    benchmark::RegisterBenchmark(name, function)->Arg(4096)->Arg(1 << 20)->Unit(benchmark::kMicrosecond)->UseRealTime();
    benchmark::RegisterBenchmark(name, function)
        ->Arg(largest)
        ->Iterations(3)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  }
  return bench::runBenchmarks(argc, argv, [largest](const bench::Timings& timings) {
    const std::string size = std::to_string(largest);
    for (auto [what, arg] : {std::pair<std::string, std::string>{"4 KB create", "4096"},
                             {"1 MB create", "1048576"},
                             {"largest create (" + size + " bytes)", size + "/iterations:3"}}) {
      const std::string broker = "BM_BrokerCreate/" + arg + "/real_time";
      timings.printRatio(what, broker, "BM_BareCreate/" + arg + "/real_time", "broker/bare (aim 1.5 or less)");
      timings.printRatio(what, "BM_RequiredFloor/" + arg + "/real_time", "BM_BareCreate/" + arg + "/real_time",
                         "required floor/bare");
      timings.printRatio(what, broker, "BM_RequiredFloor/" + arg + "/real_time", "broker/required floor");
    }
  });
}
