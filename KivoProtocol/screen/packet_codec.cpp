#include "KivoProtocol/screen/packet_codec.h"

#include <algorithm>
#include <boost/describe/members.hpp>
#include <boost/mp11/algorithm.hpp>
#include <cstring>
#include <string>
#include <thread>

#include "Support/json/codec.h"
#include "Support/json/node.h"
#include "Support/json/record_fields.h"
#include "Support/json/writer.h"

namespace kivo {

namespace {

constexpr std::uint8_t magic[4] = {'K', 'V', 'S', 'R'};
constexpr std::uint8_t version = 1;

void writeBigEndian32(std::uint8_t* at, std::uint32_t value) {
  at[0] = static_cast<std::uint8_t>(value >> 24);
  at[1] = static_cast<std::uint8_t>(value >> 16);
  at[2] = static_cast<std::uint8_t>(value >> 8);
  at[3] = static_cast<std::uint8_t>(value);
}

std::uint32_t readBigEndian32(const std::uint8_t* at) {
  return (std::uint32_t{at[0]} << 24) | (std::uint32_t{at[1]} << 16) | (std::uint32_t{at[2]} << 8) |
         std::uint32_t{at[3]};
}

// The header's members in the order its JSON object lists them (ascending keys), each with the
// writer of its value. The keys are plain names, written as they are, each member's separator,
// key and colon kept as one text made once; the values go through the codec's own writers, so
// every byte is what encoding the whole header gives.
using HeaderWriter = void (*)(support::json::Writer&, const KivoScreenStreamFrameHeader&, std::string_view, bool&);
struct HeaderMember {
  std::string key;
  std::string lead;  // ,"key":
  HeaderWriter write;
};

// Writes the member, when present, behind its lead; the first one written opens the object in
// place of the lead's comma.
template <class D>
void writeHeaderMember(support::json::Writer& writer, const KivoScreenStreamFrameHeader& header, std::string_view lead,
                       bool& first) {
  const auto& member = header.*D::pointer;
  using M = std::remove_cvref_t<decltype(member)>;
  if constexpr (support::json::isOptionalField<M>) {
    if (!member) return;
  }
  std::string& out = writer.buffer();
  if (first) {
    out += '{';
    out.append(lead.substr(1));
    first = false;
  } else {
    out.append(lead);
  }
  if constexpr (support::json::isOptionalField<M>) {
    support::json::encodeValue(writer, *member);
  } else {
    support::json::encodeValue(writer, member);
  }
}

// Every member is written when present: the header leaves none out for holding its default.
static_assert(support::json::readingRulesOf<KivoScreenStreamFrameHeader>().omitWhenDefault.empty());

const std::vector<HeaderMember>& headerMembers() {
  static const std::vector<HeaderMember> members = [] {
    std::vector<HeaderMember> out;
    using Members = boost::describe::describe_members<KivoScreenStreamFrameHeader, boost::describe::mod_public>;
    boost::mp11::mp_for_each<Members>([&](auto D) {
      const std::string key(support::json::fieldKey(D.name));
      out.push_back({key, ",\"" + key + "\":", &writeHeaderMember<decltype(D)>});
    });
    std::sort(out.begin(), out.end(), [](const HeaderMember& a, const HeaderMember& b) { return a.key < b.key; });
    return out;
  }();
  return members;
}

void writeHeader(support::json::Writer& writer, const KivoScreenStreamFrameHeader& header) {
  bool first = true;
  for (const HeaderMember& member : headerMembers()) member.write(writer, header, member.lead, first);
  writer.buffer() += first ? "{}" : "}";
}

bool ended(platform::stream::StreamStatus status) {
  using platform::stream::StreamStatus;
  return status == StreamStatus::atEnd || status == StreamStatus::closed || status == StreamStatus::error;
}

}  // namespace

void KivoScreenStreamBuffer::append(const std::uint8_t* bytes, std::size_t length) {
  if (length == 0) return;
  // Drop the consumed front once it is at least as large as what remains: each byte moves at
  // most once per halving, so the cost stays linear in the bytes received.
  if (offset_ > 0 && offset_ >= bytes_.size() - offset_) {
    bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(offset_));
    offset_ = 0;
  }
  bytes_.insert(bytes_.end(), bytes, bytes + length);
}

void KivoScreenStreamBuffer::append(std::vector<std::uint8_t>&& bytes) {
  if (empty()) {
    // Swapped rather than moved: the giver gets this buffer's storage back, emptied, so a writer
    // and a reader that pass bytes back and forth stop allocating once both have grown.
    bytes_.swap(bytes);
    bytes.clear();
    offset_ = 0;
  } else {
    append(bytes.data(), bytes.size());
  }
}

void KivoScreenStreamBuffer::consume(std::size_t length) noexcept {
  offset_ += std::min(length, size());
  if (offset_ == bytes_.size()) clear();
}

void KivoScreenStreamBuffer::clear() noexcept {
  bytes_.clear();
  offset_ = 0;
}

support::DomainError KivoScreenStreamCodec::error(KivoScreenStreamCodecError which) {
  const std::string domain(errorDomain);
  switch (which) {
    case KivoScreenStreamCodecError::invalidMagic:
      return support::DomainError(domain, 1, "Invalid screen stream packet magic");
    case KivoScreenStreamCodecError::unsupportedVersion:
      return support::DomainError(domain, 2, "Unsupported screen stream packet version");
    case KivoScreenStreamCodecError::writeFailed:
      return support::DomainError(domain, 3, "Failed to write screen stream packet");
    case KivoScreenStreamCodecError::outputClosed:
      return support::DomainError(domain, 4, "Screen stream output closed");
    case KivoScreenStreamCodecError::outputStalled:
      return support::DomainError(domain, 4, "Screen stream output stalled");
    case KivoScreenStreamCodecError::packetTooLarge: break;
  }
  return support::DomainError(domain, 5, "Screen stream packet exceeds the size limit");
}

support::Bytes KivoScreenStreamCodec::makePacketData(const KivoScreenStreamFramePacket& packet) {
  support::Bytes out;
  makePacketData(packet, out);
  return out;
}

void KivoScreenStreamCodec::makePacketData(const KivoScreenStreamFramePacket& packet, std::vector<std::uint8_t>& out) {
  // The header is written once, member by member in key order, into text storage this thread
  // keeps from packet to packet, and copied once, behind its preamble; nothing is allocated for
  // it after the first packets.
  thread_local std::string json;
  thread_local support::json::Writer writer(json, encoderSettings);
  json.clear();
  writer.reset();
  writeHeader(writer, packet.header);
  const std::size_t payloadLength = packet.jpegData.size();
  if (!framable(json.size(), payloadLength)) throw error(KivoScreenStreamCodecError::packetTooLarge);

  // One allocation for the whole packet (amortised when gathering several).
  const std::size_t total = out.size() + preambleSize + json.size() + payloadLength;
  if (out.capacity() < total) out.reserve(std::max(total, out.empty() ? total : out.capacity() * 2));
  std::uint8_t preamble[preambleSize] = {magic[0], magic[1], magic[2], magic[3], version, 1, 0, 0};
  writeBigEndian32(preamble + 8, static_cast<std::uint32_t>(json.size()));
  writeBigEndian32(preamble + 12, static_cast<std::uint32_t>(payloadLength));
  out.insert(out.end(), preamble, preamble + preambleSize);
  out.insert(out.end(), json.begin(), json.end());
  out.insert(out.end(), packet.jpegData.begin(), packet.jpegData.end());
}

void KivoScreenStreamCodec::appendPacketData(const KivoScreenStreamFramePacket& packet,
                                             platform::stream::OutputStream& stream) {
  const support::Bytes bytes = makePacketData(packet);
  // One deadline for the whole packet: progress does not renew it.
  const auto deadline = std::chrono::steady_clock::now() + writeDeadline;
  std::size_t offset = 0;
  while (offset < bytes.size()) {
    const std::ptrdiff_t written = stream.write(bytes.data() + offset, bytes.size() - offset);
    if (written > 0) {
      offset += std::min(static_cast<std::size_t>(written), bytes.size() - offset);
      continue;
    }
    if (written < 0) {
      if (auto own = stream.error()) throw *own;
      throw error(KivoScreenStreamCodecError::writeFailed);
    }
    if (ended(stream.status())) {
      if (auto own = stream.error()) throw *own;
      throw error(KivoScreenStreamCodecError::outputClosed);
    }
    if (std::chrono::steady_clock::now() >= deadline) throw error(KivoScreenStreamCodecError::outputStalled);
    std::this_thread::sleep_for(writeRetryInterval);
  }
}

std::optional<KivoScreenStreamFramePacket> KivoScreenStreamCodec::decodePacket(KivoScreenStreamBuffer& buffer) {
  // Every return gives back this one value, so it is built where the caller receives it: moving
  // a packet out would copy each of its header's short texts, a thirtieth of a small packet's
  // decoding.
  std::optional<KivoScreenStreamFramePacket> decoded;
  const std::span<const std::uint8_t> unread = buffer.unread();
  if (unread.size() < preambleSize) return decoded;
  if (std::memcmp(unread.data(), magic, 4) != 0) throw error(KivoScreenStreamCodecError::invalidMagic);
  if (unread[4] != version) throw error(KivoScreenStreamCodecError::unsupportedVersion);
  const std::uint32_t headerLength = readBigEndian32(unread.data() + 8);
  const std::uint32_t payloadLength = readBigEndian32(unread.data() + 12);
  if (headerLength > maximumHeaderBytes || payloadLength > maximumPayloadBytes) {
    throw error(KivoScreenStreamCodecError::packetTooLarge);
  }
  const std::size_t total = preambleSize + std::size_t{headerLength} + std::size_t{payloadLength};
  if (unread.size() < total) return decoded;

  const std::string_view json(reinterpret_cast<const char*>(unread.data() + preambleSize), headerLength);
  const std::uint8_t* payload = unread.data() + preambleSize + headerLength;
  KivoScreenStreamFramePacket& packet = decoded.emplace();
  try {
    support::json::withParsedDocument(json, decoderSettings,
                                      [&](const support::json::Node& root) { fromJSON(root, packet.header); });
  } catch (...) {
    // The packet is consumed even when its header does not decode, so the buffer starts at the
    // next packet and the reader stays in step.
    buffer.consume(total);
    throw;
  }
  packet.jpegData.assign(payload, payload + payloadLength);
  buffer.consume(total);
  return decoded;
}

}  // namespace kivo
