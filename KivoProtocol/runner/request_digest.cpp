#include "KivoProtocol/runner/request_digest.h"

#include <algorithm>

#include "Platform/crypto/sha256.h"
#include "Support/base64/base64.h"
#include "Support/hex/hex.h"
#include "Support/json/codec.h"

namespace ostrel {

namespace {

constexpr support::json::EncoderSettings kCanonicalSettings{.keys = support::json::KeyForm::snakeCase,
                                                            .dates = support::json::DateForm::iso8601,
                                                            .sortedKeys = true,
                                                            .escapeSlash = false};

// Content is base64-encoded in pieces of this many bytes (a multiple of 3, so only the last
// piece can carry padding), so the digest never holds the whole encoded content.
constexpr std::size_t kContentPieceBytes = 3 * 16'384;

// Where the canonical bytes go: collected into a text, or fed to SHA-256 as they come.
class CanonicalSink {
 public:
  explicit CanonicalSink(platform::crypto::Sha256* hasher) : hasher_(hasher) {}

  std::string& pending() { return pending_; }
  // Hands over what is pending (to the digest; a collecting sink keeps it).
  void flush() {
    if (hasher_ == nullptr) return;
    hasher_->update(platform::crypto::bytesOf(pending_));
    pending_.clear();
  }

 private:
  platform::crypto::Sha256* hasher_;
  std::string pending_;
};

// Writes the request without its proof, its top-level members in ascending key order (absent
// optionals left out); member values take the codec's canonical form.
class CanonicalWriter {
 public:
  explicit CanonicalWriter(CanonicalSink& sink) : sink_(sink) {}

  void write(const kivo::WorkspaceMutationRequest& r) {
    sink_.pending() += '{';
    member("cancellation_id", r.cancellationID);
    member("canonical_root", r.canonicalRoot);
    if (r.contentData) content(*r.contentData);
    member("content_hash", r.contentHash);
    member("deadline", r.deadline);
    member("destination_policy", r.destinationPolicy);
    member("expected_parent_identities", r.expectedParentIdentities);
    member("expected_source_hash", r.expectedSourceHash);
    member("expected_source_identity", r.expectedSourceIdentity);
    member("expected_source_parent_identities", r.expectedSourceParentIdentities);
    member("expected_source_snapshot_id", r.expectedSourceSnapshotID);
    member("expected_target_hash", r.expectedTargetHash);
    member("expected_target_identity", r.expectedTargetIdentity);
    member("expected_target_snapshot_id", r.expectedTargetSnapshotID);
    member("max_bytes", r.maxBytes);
    member("mode", r.mode);
    member("operation", r.operation);
    member("plan_id", r.planID);
    member("provenance", r.provenance);
    member("relative_source", r.relativeSource);
    member("relative_target", r.relativeTarget);
    member("request_id", r.requestID);
    member("root_identity", r.rootIdentity);
    member("schema_version", r.schemaVersion);
    member("scope_grant_id", r.scopeGrantID);
    member("stable_step_id", r.stableStepID);
    sink_.pending() += '}';
    sink_.flush();
  }

 private:
  void key(std::string_view name) {
    std::string& out = sink_.pending();
    if (!first_) out += ',';
    first_ = false;
    out += '"';
    out += name;
    out += "\":";
  }

  template <class T>
  void member(std::string_view name, const T& value) {
    key(name);
    support::json::encodeAppend(sink_.pending(), value, kCanonicalSettings);
  }

  template <class T>
  void member(std::string_view name, const std::optional<T>& value) {
    if (value) member(name, *value);
  }

  // Standard base64 needs no escaping in a JSON text.
  void content(const support::Bytes& data) {
    key("content_data");
    sink_.pending() += '"';
    for (std::size_t offset = 0; offset < data.size(); offset += kContentPieceBytes) {
      const std::size_t length = std::min(kContentPieceBytes, data.size() - offset);
      support::base64EncodeAppend(std::span<const std::uint8_t>(data.data() + offset, length), sink_.pending());
      sink_.flush();
    }
    sink_.pending() += '"';
  }

  CanonicalSink& sink_;
  bool first_ = true;
};

}  // namespace

std::string WorkspaceMutationCanonicalizer::signingPayload(const kivo::WorkspaceMutationRequest& request) {
  CanonicalSink sink(nullptr);
  try {
    CanonicalWriter(sink).write(request);
  } catch (const support::json::EncodingError&) {
    return {};
  }
  return std::move(sink.pending());
}

std::string WorkspaceMutationCanonicalizer::requestDigest(const kivo::WorkspaceMutationRequest& request) {
  platform::crypto::Sha256 hasher;
  CanonicalSink sink(&hasher);
  try {
    CanonicalWriter(sink).write(request);
  } catch (const support::json::EncodingError&) {
    hasher.finish();  // what was fed so far is dropped: the digest is that of empty input
  }
  return support::hex::encodeHex(hasher.finish());
}

}  // namespace ostrel
