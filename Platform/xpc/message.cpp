/*
 * Turns calls, replies and failures into header JSON and length words, and turns a received header
 * plus its trailing bytes back into a Frame. Each encode function builds one JSON object through
 * beginHeader, and framePrefix then puts the lengths in front of it; the body is not appended
 * here. Decoding runs from decodeFrame into readHeader, which checks the header strictly and marks
 * whether a body is due, after which decodeFrame moves the bytes in. The name tables serve both
 * directions, so the two sides must change together.
 */
#include "Platform/xpc/message.h"

#include "Support/json/node.h"
#include "Support/json/writer.h"

namespace platform::xpc {

namespace {

using support::json::Node;
using support::json::NodeType;

// Counted in bytes, not characters, and inclusive: readHeader accepts a method name of 256 bytes
// and refuses one of 257.
constexpr std::size_t kMaximumMethodBytes = 256;

support::json::EncoderSettings headerSettings() {
  support::json::EncoderSettings settings;
  // A method name such as "a/b" is written with a plain slash; JSON parsers read the escaped and
  // unescaped forms as the same string.
  settings.escapeSlash = false;
  return settings;
}

std::string_view kindName(ReplyKind kind) {
  switch (kind) {
    case ReplyKind::dataOrMessage: return "dataOrMessage";
    case ReplyKind::boolean: return "boolean";
    case ReplyKind::optionalData: return "optionalData";
  }
  // Reached only when the value is none of the enumerators, since the switch has no default.
  return "dataOrMessage";
}

// Inverts kindName by trying each kind, so the spellings live in one place. A new ReplyKind must
// join this list too, or its replies are refused on decoding. On failure `kind` is left untouched.
bool kindNamed(std::string_view name, ReplyKind& kind) {
  for (ReplyKind candidate : {ReplyKind::dataOrMessage, ReplyKind::boolean, ReplyKind::optionalData}) {
    if (kindName(candidate) == name) {
      kind = candidate;
      return true;
    }
  }
  return false;
}

// Matches against the text errorCode gives, the same text encodeFailureHeader writes. An error
// absent from this list can be sent but makes the receiver report protocolViolation.
std::optional<XPCError> failureNamed(std::string_view code) {
  for (XPCError error : {XPCError::connectionInvalid, XPCError::replyDropped, XPCError::methodUnknown,
                         XPCError::argumentsInvalid, XPCError::messageTooLarge, XPCError::protocolViolation}) {
    if (errorCode(error) == code) return error;
  }
  return std::nullopt;
}

// Leaves the object open so that the caller can add its own keys; the caller must finish with
// endObject.
void beginHeader(support::json::Writer& writer, std::string_view type, std::uint64_t callID) {
  writer.beginObject();
  writer.key("type");
  writer.string(type);
  writer.key("call");
  writer.uint64(callID);
}

// Reads a header strictly: known keys only, each once, exact types.
class HeaderReader {
 public:
  explicit HeaderReader(const Node& root) : root_(root) {}

  // Refuses unknown and repeated keys but not absent ones: with three allowed names and only
  // "type" and "call" present, both counts are 2 and the result is true. Callers therefore test
  // required keys separately.
  bool shape(std::initializer_list<std::string_view> allowed) {
    if (root_.type() != NodeType::object) return false;
    bool ok = true;
    std::size_t count = 0;
    root_.forEachMember([&](std::string_view key, const Node&) {
      ++count;
      bool known = false;
      for (std::string_view name : allowed) known = known || name == key;
      ok = ok && known;
    });
    // Repeated keys would make the member count exceed the distinct keys found.
    std::size_t distinct = 0;
    for (std::string_view name : allowed) distinct += root_.member(name) ? 1 : 0;
    return ok && count == distinct;
  }

  std::optional<std::string_view> text(std::string_view key) const {
    std::optional<Node> member = root_.member(key);
    if (!member || member->type() != NodeType::string) return std::nullopt;
    return member->stringValue();
  }

  std::optional<bool> boolean(std::string_view key) const {
    std::optional<Node> member = root_.member(key);
    if (!member || member->type() != NodeType::boolean) return std::nullopt;
    return member->boolValue();
  }

  std::optional<std::uint64_t> unsignedValue(std::string_view key) const {
    std::optional<Node> member = root_.member(key);
    if (!member) return std::nullopt;
    // Accepts either integer node type, so 5 passes however the parser classed it, while -1 falls
    // through to nullopt.
    if (member->type() == NodeType::integer && member->int64Value() >= 0) {
      return static_cast<std::uint64_t>(member->int64Value());
    }
    if (member->type() == NodeType::unsignedInteger) return member->uint64Value();
    return std::nullopt;
  }

  // Tells an absent key from one of the wrong type, which text and boolean both report as nullopt.
  // That lets a "message" holding a number be refused instead of ignored.
  bool has(std::string_view key) const { return root_.member(key).has_value(); }

 private:
  const Node& root_;
};

Result<Frame> readHeader(const Node& root, std::size_t restBytes) {
  Failure violation{XPCError::protocolViolation, "malformed header"};
  HeaderReader reader(root);
  // Only call and reply headers announce a body; a failure never carries one.
  std::optional<bool> announced = reader.boolean("body");
  // A missing or non-boolean "body" counts as no body here; the call and reply branches refuse it
  // later through their own `!body` test.
  bool hasBody = announced.value_or(false);
  if (!hasBody && restBytes > 0) return violation;
  std::optional<std::string_view> type = reader.text("type");
  std::optional<std::uint64_t> callID = reader.unsignedValue("call");
  if (!type || !callID) return violation;
  Frame frame;
  frame.callID = *callID;
  if (*type == "call") {
    std::optional<std::string_view> method = reader.text("method");
    std::optional<bool> body = reader.boolean("body");
    if (!reader.shape({"type", "call", "method", "body"}) || !method || !body || *body != hasBody || method->empty() ||
        method->size() > kMaximumMethodBytes) {
      return violation;
    }
    frame.type = Frame::Type::call;
    frame.method = std::string(*method);
    // An empty Bytes is only a marker that a body is due; decodeFrame replaces it with the real
    // bytes, which may themselves be empty.
    if (hasBody) frame.body = Bytes{};
    return frame;
  }
  if (*type == "reply") {
    std::optional<std::string_view> kindText = reader.text("kind");
    ReplyKind replyKind = ReplyKind::dataOrMessage;
    bool knownKind = kindText && kindNamed(*kindText, replyKind);
    std::optional<bool> body = reader.boolean("body");
    if (!reader.shape({"type", "call", "kind", "body", "message", "value"}) || !knownKind || !body ||
        *body != hasBody) {
      return violation;
    }
    frame.type = Frame::Type::reply;
    frame.reply.kind = replyKind;
    const ReplyKind* kind = &replyKind;
    if (reader.has("message")) {
      std::optional<std::string_view> message = reader.text("message");
      if (!message || *kind != ReplyKind::dataOrMessage) return violation;
      frame.reply.message = std::string(*message);
    }
    // "value" is tied to the boolean kind both ways: required there, refused with any other kind.
    if (reader.has("value")) {
      std::optional<bool> value = reader.boolean("value");
      if (!value || *kind != ReplyKind::boolean) return violation;
      frame.reply.value = *value;
    } else if (*kind == ReplyKind::boolean) {
      return violation;
    }
    if (*kind == ReplyKind::boolean && hasBody) return violation;
    if (hasBody) frame.reply.data = Bytes{};
    return frame;
  }
  if (*type == "failure") {
    std::optional<std::string_view> code = reader.text("failure");
    std::optional<XPCError> failure = code ? failureNamed(*code) : std::nullopt;
    if (!reader.shape({"type", "call", "failure"}) || !failure || hasBody) return violation;
    frame.type = Frame::Type::failure;
    frame.failure = *failure;
    return frame;
  }
  return violation;
}

}  // namespace

// Linear search in which the first of any duplicate names wins. The pointer refers into `methods`,
// so changing that vector can invalidate it; an unknown name gives nullptr.
const MethodDescription* InterfaceDescription::method(std::string_view name) const {
  for (const MethodDescription& candidate : methods) {
    if (candidate.name == name) return &candidate;
  }
  return nullptr;
}

Reply Reply::dataOrMessage(std::optional<Bytes> data, std::optional<std::string> message) {
  Reply reply;
  reply.kind = ReplyKind::dataOrMessage;
  reply.data = std::move(data);
  reply.message = std::move(message);
  return reply;
}

Reply Reply::boolean(bool value) {
  Reply reply;
  reply.kind = ReplyKind::boolean;
  reply.value = value;
  return reply;
}

// Empty Bytes and nullopt stay distinct: the first is announced as a body of zero bytes, the
// second as no body.
Reply Reply::optionalData(std::optional<Bytes> data) {
  Reply reply;
  reply.kind = ReplyKind::optionalData;
  reply.data = std::move(data);
  return reply;
}

std::string encodeCallHeader(std::uint64_t callID, std::string_view method, bool hasBody) {
  std::string out;
  support::json::Writer writer(out, headerSettings());
  beginHeader(writer, "call", callID);
  writer.key("method");
  writer.string(method);
  writer.key("body");
  writer.boolean(hasBody);
  writer.endObject();
  return out;
}

std::string encodeReplyHeader(std::uint64_t callID, const Reply& reply) {
  std::string out;
  support::json::Writer writer(out, headerSettings());
  beginHeader(writer, "reply", callID);
  writer.key("kind");
  writer.string(kindName(reply.kind));
  writer.key("body");
  // A boolean reply never announces a body, even if `data` was set, because readHeader refuses
  // that combination. For the other kinds the flag follows `data`, whose bytes the sender must
  // place after the header.
  writer.boolean(reply.kind != ReplyKind::boolean && reply.data.has_value());
  if (reply.kind == ReplyKind::dataOrMessage && reply.message) {
    writer.key("message");
    writer.string(*reply.message);
  }
  if (reply.kind == ReplyKind::boolean) {
    writer.key("value");
    writer.boolean(reply.value);
  }
  writer.endObject();
  return out;
}

std::string encodeFailureHeader(std::uint64_t callID, XPCError failure) {
  std::string out;
  support::json::Writer writer(out, headerSettings());
  beginHeader(writer, "failure", callID);
  writer.key("failure");
  writer.string(errorCode(failure));
  writer.endObject();
  return out;
}

// The first word counts everything after itself, including the second word. A 20-byte header with
// a 100-byte body gives 4 + 20 + 100 = 124, then 20, and the returned string is 28 bytes long.
std::string framePrefix(std::string_view header, std::size_t bodyBytes) {
  std::string out;
  out.reserve(8 + header.size());
  auto appendWord = [&out](std::uint64_t value) {
    // Writes the most significant byte first, so 124 becomes 00 00 00 7c. Only the low 32 bits are
    // written, so the value must fit in them.
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((value >> shift) & 0xff));
  };
  appendWord(4 + header.size() + bodyBytes);
  appendWord(header.size());
  out.append(header);
  return out;
}

Result<Frame> decodeFrame(std::string_view header, Bytes rest) {
  // Carries the result out of the parse callback; it stays empty if the callback never runs, which
  // is reported below as protocolViolation.
  std::optional<Result<Frame>> decoded;
  try {
    support::json::withParsedDocument(header, support::json::DecoderSettings{},
                                      [&](const Node& root) { decoded.emplace(readHeader(root, rest.size())); });
  } catch (const std::exception&) {
    return Failure{XPCError::protocolViolation, "header is not JSON"};
  }
  if (!decoded) return XPCError::protocolViolation;
  if (!*decoded) return *decoded;
  Frame frame = std::move(decoded->value());
  // Failure frames take the reply branch of this test, where `data` is still unset, so they come
  // out without a body.
  bool hasBody = frame.type == Frame::Type::call ? frame.body.has_value() : frame.reply.data.has_value();
  if (hasBody) {
    if (frame.type == Frame::Type::reply) {
      // Reply bytes go into `reply.data` and leave `frame.body` unset; only a call fills
      // `frame.body`. The move must come after readHeader has used the size of `rest`.
      frame.reply.data = std::move(rest);
    } else {
      frame.body = std::move(rest);
    }
  }
  return frame;
}

}  // namespace platform::xpc
