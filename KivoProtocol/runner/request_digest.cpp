#include "KivoProtocol/runner/request_digest.h"

#include <algorithm>
#include <array>
#include <boost/describe/members.hpp>
#include <boost/mp11/algorithm.hpp>
#include <utility>
#include <vector>

#include "Platform/crypto/sha256.h"
#include "Support/base64/base64.h"
#include "Support/hex/hex.h"
#include "Support/json/codec.h"
#include "Support/json/key_case.h"

namespace kivo::runner {

namespace {

constexpr support::json::EncoderSettings kCanonicalSettings{.keys = support::json::KeyForm::snakeCase,
                                                            .dates = support::json::DateForm::iso8601,
                                                            .sortedKeys = true,
                                                            .escapeSlash = false};

// The members the proof does not sign: itself.
constexpr std::array<std::string_view, 1> kUnsignedMembers = {"authorizationProof"};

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

using Members = boost::describe::describe_members<kivo::WorkspaceMutationRequest, boost::describe::mod_public>;
constexpr std::size_t kMemberCount = boost::mp11::mp_size<Members>::value;

// The signed members' snake_case keys, in ascending order, each with its place in the
// description: the same for every request, so worked out once.
const std::vector<std::pair<std::string, std::size_t>>& signedMembers() {
  static const std::vector<std::pair<std::string, std::size_t>> order = [] {
    std::vector<std::pair<std::string, std::size_t>> members;
    std::size_t index = 0;
    boost::mp11::mp_for_each<Members>([&](auto described) {
      const std::string_view name = described.name;
      if (std::find(kUnsignedMembers.begin(), kUnsignedMembers.end(), name) == kUnsignedMembers.end()) {
        members.emplace_back(support::json::toSnakeCase(name), index);
      }
      ++index;
    });
    std::sort(members.begin(), members.end());
    return members;
  }();
  return order;
}

// Writes the request without its proof, its top-level members in ascending snake_case key order
// (absent optionals left out); member values take the codec's canonical form.
class CanonicalWriter {
 public:
  explicit CanonicalWriter(CanonicalSink& sink) : sink_(sink) {}

  // Every described member but the unsigned ones, so that a member added to the request is
  // signed without a change here.
  void write(const kivo::WorkspaceMutationRequest& request) {
    sink_.pending() += '{';
    for (const auto& entry : signedMembers()) {
      boost::mp11::mp_with_index<kMemberCount>(
          entry.second, [&](auto I) { member(entry.first, request.*boost::mp11::mp_at_c<Members, I>::pointer); });
    }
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

  // Content goes in pieces; standard base64 needs no escaping in a JSON text.
  void member(std::string_view name, const support::Bytes& data) {
    key(name);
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

}  // namespace kivo::runner
