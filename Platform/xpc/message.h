// The values that cross a connection: an interface (the methods an exported object answers,
// each with whether it takes a payload and the shape of its reply), calls (a method name plus
// optional JSON payload bytes) and replies in the three shapes the runner service uses:
//   dataOrMessage  a pair of optional data and optional message text;
//   boolean        one yes/no value;
//   optionalData   data or nothing.
// On the wire each message is one frame:
//   u32 big-endian length of the rest | u32 big-endian header length | header JSON | body
// The header is a small JSON object; the body carries payload or reply data unchanged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/xpc/xpc_error.h"
#include "Support/base64/base64.h"

namespace platform::xpc {

using support::Bytes;

// Above the runner service's own payload limit (71,303,168 bytes), so that the service, not
// the transport, refuses an oversized payload and its refusal stays observable.
inline constexpr std::size_t kMaximumBodyBytes = 80u << 20;
inline constexpr std::size_t kMaximumHeaderBytes = 64u << 10;
inline constexpr std::size_t kMaximumFrameBytes = 4 + kMaximumHeaderBytes + kMaximumBodyBytes;

enum class ReplyKind { dataOrMessage, boolean, optionalData };

struct MethodDescription {
  std::string name;
  bool takesPayload = true;
  ReplyKind reply = ReplyKind::dataOrMessage;
};

struct InterfaceDescription {
  std::string name;
  std::vector<MethodDescription> methods;

  const MethodDescription* method(std::string_view name) const;
};

struct Reply {
  ReplyKind kind = ReplyKind::dataOrMessage;
  std::optional<Bytes> data;
  std::optional<std::string> message;
  bool value = false;

  static Reply dataOrMessage(std::optional<Bytes> data, std::optional<std::string> message);
  static Reply boolean(bool value);
  static Reply optionalData(std::optional<Bytes> data);

  friend bool operator==(const Reply&, const Reply&) = default;
};

// One decoded frame.
struct Frame {
  enum class Type { call, reply, failure };
  Type type = Type::call;
  std::uint64_t callID = 0;
  std::string method;                         // calls
  Reply reply;                                // replies; data and payloads travel in the body
  XPCError failure = XPCError::replyDropped;  // failures
  std::optional<Bytes> body;                  // call payload or reply data
};

// Header JSON of each frame type. `hasBody` says whether a body follows (an empty payload
// is still a payload). Method names and messages must be UTF-8; the encoders throw
// support::json::EncodingError otherwise.
std::string encodeCallHeader(std::uint64_t callID, std::string_view method, bool hasBody);
std::string encodeReplyHeader(std::uint64_t callID, const Reply& reply);
std::string encodeFailureHeader(std::uint64_t callID, XPCError failure);

// The two length words followed by the header, for a frame whose body has `bodyBytes`.
std::string framePrefix(std::string_view header, std::size_t bodyBytes);

// The frame of a header and the bytes after it. The header's "body" flag says whether those
// bytes are a body (possibly empty); protocolViolation for a header that is not exactly a
// header of this protocol, or bytes after a header that announces no body.
Result<Frame> decodeFrame(std::string_view header, Bytes rest);

}  // namespace platform::xpc
