// For tests only: a real temporary workspace, a broker wired to private stores (an in-memory
// keychain, a safety state file and defaults suite in a scratch directory, a known approval key,
// a manual clock) and requests signed the way the host application signs them.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include "KivoProtocol/contracts/workspace_mutation_request.h"
#include "KivoProtocol/contracts/workspace_mutation_response.h"
#include "KivoProtocol/runner/approval_proof_signer.h"
#include "KivoProtocol/runner/request_digest.h"
#include "KivoProtocol/runner/workspace_mutation_shape.h"
#include "Ostrel/service/descriptor_walk.h"
#include "Ostrel/service/mutation_broker.h"
#include "Platform/defaults/user_defaults.h"
#include "Platform/fs/descriptor_path.h"
#include "Platform/fs/file_identity.h"
#include "Platform/fs/test_scratch_dir.h"
#include "Platform/keychain/in_memory_keychain.h"
#include "Support/hex/sha256_hex.h"
#include "Support/json/enum.h"

namespace ostrel::testing {

using kivo::operator_storage::ApprovalKeychainStore;
using kivo::operator_storage::AutomationSafetyStateStore;
using kivo::runner::KivoExecutionAuthorizationProofSigner;
using kivo::runner::WorkspaceMutationCanonicalizer;
using kivo::runner::workspaceMutationIdentity;
using kivo::runner::workspaceMutationProofSignature;

inline support::Bytes bytesOf(std::string_view text) { return support::Bytes::fromString(text); }
inline std::string hashOf(std::string_view text) { return support::hex::sha256Hex(text); }

// A directory tree under a scratch directory, addressed by paths relative to its root.
class Workspace {
 public:
  Workspace() {
    base_ = platform::fs::realPath(scratch_.path()).value();
    root_ = base_ + "/root";
    outside_ = base_ + "/outside";
    std::filesystem::create_directories(root_);
    std::filesystem::create_directories(outside_);
  }

  const std::string& root() const { return root_; }
  const std::string& outside() const { return outside_; }
  const std::string& base() const { return base_; }
  std::string path(const std::string& relative) const { return root_ + "/" + relative; }

  // Empties the root, keeping the root directory itself.
  void clear() const {
    for (const auto& entry : std::filesystem::directory_iterator(root_)) std::filesystem::remove_all(entry.path());
  }
  void mkdir(const std::string& relative) const { std::filesystem::create_directories(path(relative)); }
  void write(const std::string& relative, std::string_view content) const {
    std::filesystem::create_directories(std::filesystem::path(path(relative)).parent_path());
    std::ofstream(path(relative), std::ios::binary | std::ios::trunc) << content;
  }
  static std::string readPath(const std::string& full) {
    std::ifstream in(full, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
  }
  std::string read(const std::string& relative) const { return readPath(path(relative)); }
  bool exists(const std::string& relative) const {
    struct stat info {};
    return ::lstat(path(relative).c_str(), &info) == 0;
  }

  static kivo::WorkspaceMutationIdentity identityOfPath(const std::string& full) {
    return workspaceMutationIdentity(platform::fs::statusAt(AT_FDCWD, full).value().identity);
  }
  kivo::WorkspaceMutationIdentity identity(const std::string& relative) const {
    return identityOfPath(relative.empty() ? root_ : path(relative));
  }
  // The identities of the parent directories of `relative`, outermost first.
  std::vector<kivo::WorkspaceMutationIdentity> parents(const std::string& relative) const {
    std::vector<kivo::WorkspaceMutationIdentity> result;
    std::string prefix;
    std::size_t start = 0;
    for (std::size_t slash = relative.find('/'); slash != std::string::npos; slash = relative.find('/', start)) {
      prefix = relative.substr(0, slash);
      result.push_back(identity(prefix));
      start = slash + 1;
    }
    return result;
  }
  // Every file and directory below `directory`, as relative paths; for "nothing changed" checks.
  static std::vector<std::string> listing(const std::string& directory) {
    std::vector<std::string> entries;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(directory)) {
      entries.push_back(std::filesystem::relative(entry.path(), directory).string() + ":" +
                        std::to_string(entry.is_symlink() ? 0 : (entry.is_regular_file() ? entry.file_size() : 1)));
    }
    std::sort(entries.begin(), entries.end());
    return entries;
  }

 private:
  platform::fs::testing::ScratchDir scratch_;
  std::string base_, root_, outside_;
};

// A manual clock that can act when it is read: `onRead` runs at every reading until it returns
// true, which lets a test change the disk or cancel at a chosen point of a running operation.
// For tests that run one mutation at a time.
class TestClock final : public support::Clock {
 public:
  explicit TestClock(support::Date start) : inner_(start) {}
  support::Date now() const override {
    if (trigger_ && !firing_) {
      firing_ = true;
      if (trigger_()) trigger_ = nullptr;
      firing_ = false;
    }
    return inner_.now();
  }
  void set(support::Date date) { inner_.set(date); }
  void advance(double seconds) { inner_.advance(seconds); }
  void onRead(std::function<bool()> trigger) { trigger_ = std::move(trigger); }

 private:
  support::ManualClock inner_;
  mutable std::function<bool()> trigger_;
  mutable bool firing_ = false;
};

// Whether this process holds a descriptor whose path is `path`.
inline bool processHasOpen(const std::string& path) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    const auto target = std::filesystem::read_symlink(entry.path(), error);
    if (!error && target == path) return true;
  }
  return false;
}

// A broker over private stores with a known approval key, and a signer of requests.
class BrokerHarness {
 public:
  explicit BrokerHarness(const std::string& stateDirectory)
      : clock(support::Date::now()),
        defaults(stateDirectory + "/defaults.json"),
        stateStore(defaults, std::filesystem::path(stateDirectory) / ".automation-safety-state-v1.json", clock),
        keyFile(std::filesystem::path(stateDirectory) / ".approval-hmac-secret-v1"),
        signer(ApprovalKeychainStore::runnerApproval(keychain), stateStore, [this] { return keyFile; }),
        registryClock(clock.now()),
        registry(registryClock),
        broker(registry, std::make_shared<KorvaneWorkspaceMutationAuthorizationAuthority>(signer), clock) {
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(0xA0 + i);
    std::ofstream(keyFile, std::ios::binary)
        .write(reinterpret_cast<const char*>(key.data()), static_cast<std::streamsize>(key.size()));
  }

  // Gives the request a fresh proof for the current epoch, valid for five minutes.
  kivo::WorkspaceMutationRequest signed_(kivo::WorkspaceMutationRequest request, std::int64_t epoch = 0) const {
    auto& proof = request.authorizationProof;
    proof.schemaVersion = 1;
    proof.planID = request.planID;
    proof.requestID = request.requestID;
    proof.issuedAt = clock.now();
    proof.expiresAt = clock.now().addingTimeInterval(300);
    proof.epoch = epoch;
    proof.nonce = support::Uuid::random();
    resign(request);
    return request;
  }
  // Recomputes digest and signature after the proof or request was edited.
  void resign(kivo::WorkspaceMutationRequest& request) const {
    auto& proof = request.authorizationProof;
    proof.requestDigest = WorkspaceMutationCanonicalizer::requestDigest(request);
    proof.signature = workspaceMutationProofSignature(key, proof, proof.requestDigest);
  }

  TestClock clock;
  platform::defaults::UserDefaults defaults;
  AutomationSafetyStateStore stateStore;
  platform::keychain::InMemoryKeychain keychain;
  std::filesystem::path keyFile;
  std::array<std::uint8_t, 32> key{};
  KivoExecutionAuthorizationProofSigner signer;
  // The registry reads its own clock, under its lock: a test's clock trigger may then cancel.
  support::ManualClock registryClock;
  WorkspaceMutationCancellationRegistry registry;
  DarwinWorkspaceMutationBroker broker;
};

inline kivo::WorkspaceMutationProvenance korvaneProvenance() {
  return {.surface = "chat",
          .authority = "Korvane",
          .helperID = std::nullopt,
          .helperVersion = std::nullopt,
          .callerBundleID = "com.velmora.korvane",
          .callerTeamID = std::nullopt};
}

// An unsigned request for `operation` on `target` in `workspace`, with the identities it sees now.
inline kivo::WorkspaceMutationRequest requestFor(const Workspace& workspace, kivo::WorkspaceMutationOperation operation,
                                                 const std::string& target, support::Date now) {
  kivo::WorkspaceMutationRequest request;
  request.schemaVersion = 1;
  request.requestID = support::Uuid::random();
  request.planID = support::Uuid::random();
  request.stableStepID = "step-1";
  request.operation = operation;
  request.canonicalRoot = workspace.root();
  request.rootIdentity = workspace.identity("");
  request.scopeGrantID = support::Uuid::random();
  request.relativeTarget = target;
  request.expectedParentIdentities = workspace.parents(target);
  request.maxBytes = 1 << 20;
  request.cancellationID = support::Uuid::random();
  request.deadline = now.addingTimeInterval(60);
  request.provenance = korvaneProvenance();
  using Op = kivo::WorkspaceMutationOperation;
  using Policy = kivo::WorkspaceMutationDestinationPolicy;
  const bool existing = operation == Op::replace || operation == Op::append;
  request.destinationPolicy = existing ? Policy::existingOnly : Policy::strictNew;
  if (existing && workspace.exists(target)) {
    request.expectedTargetIdentity = workspace.identity(target);
    request.expectedTargetHash = hashOf(workspace.read(target));
  }
  return request;
}

inline void setContent(kivo::WorkspaceMutationRequest& request, std::string_view content) {
  request.contentData = bytesOf(content);
  request.contentHash = hashOf(content);
}

inline void setSource(kivo::WorkspaceMutationRequest& request, const Workspace& workspace, const std::string& source) {
  request.relativeSource = source;
  request.expectedSourceParentIdentities = workspace.parents(source);
  request.expectedSourceIdentity = workspace.identity(source);
  request.expectedSourceHash = hashOf(workspace.read(source));
}

// Outcome, side effect, verification, rollback, recovery and code in one line, for readable failures.
inline std::string summary(const kivo::WorkspaceMutationResponse& r) {
  using support::json::rawValue;
  return std::string(rawValue(r.outcome)) + "/" + std::string(rawValue(r.sideEffect)) + "/" +
         std::string(rawValue(r.verification)) + "/" + std::string(rawValue(r.rollback)) + "/" +
         std::string(rawValue(r.recovery)) + "/" + r.errorCode.value_or("-");
}

}  // namespace ostrel::testing
