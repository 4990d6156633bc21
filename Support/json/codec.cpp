/*
 * Does the codec work that needs no template: turns one parsed node into a number, date, UUID or
 * byte buffer and back, matches keys, and builds the errors. The templates in codec.h pick a
 * function here by the field's C++ type. Number decoders check the node's type first, then
 * fraction and range, and cast last. Errors thrown here mostly carry no path; the callers add keys
 * and indexes as the exception passes outward. Key form, date form and clock come from the
 * settings of the node or writer passed in.
 */
#include "Support/json/codec.h"

#include <charconv>

namespace support::json {
namespace {

std::string numberText(const Node& n) {
  // 32 bytes hold the longest results, 20 characters for a 64-bit integer and 24 for a double such
  // as -2.2250738585072014e-308, so r.ec is not checked.
  char buf[32];
  std::to_chars_result r{};
  switch (n.type()) {
    case NodeType::integer: r = std::to_chars(buf, buf + sizeof buf, n.int64Value()); break;
    case NodeType::unsignedInteger: r = std::to_chars(buf, buf + sizeof buf, n.uint64Value()); break;
    // Callers must pass a number node, as any other type would be read as a double here.
    default: r = std::to_chars(buf, buf + sizeof buf, n.doubleValue()); break;
  }
  return std::string(buf, r.ptr);
}

[[noreturn]] void throwDoesNotFit(const Node& n, std::string_view typeName) {
  throw DecodingError::dataCorrupted("Parsed JSON number <" + numberText(n) + "> does not fit in " +
                                     std::string(typeName) + ".");
}

[[noreturn]] void throwFractional(const Node& n, std::string_view typeName) {
  throw DecodingError::typeMismatch(typeName, "the fractional number " + numberText(n));
}

bool isNumber(NodeType t) {
  return t == NodeType::integer || t == NodeType::unsignedInteger || t == NodeType::floating;
}

}  // namespace

void throwUnexpected(const Node& node, std::string_view expectedType) {
  // Null gets its own error kind, so a null value can be told apart from one of the wrong type.
  if (node.isNull()) throw DecodingError::valueNotFound(expectedType);
  throw DecodingError::typeMismatch(expectedType, describe(node.type()));
}

bool decodeBool(const Node& n) {
  if (n.type() != NodeType::boolean) throwUnexpected(n, "Bool");
  return n.boolValue();
}

std::int64_t decodeSigned(const Node& n, std::int64_t min, std::int64_t max, std::string_view typeName) {
  switch (n.type()) {
    case NodeType::integer: {
      const std::int64_t v = n.int64Value();
      if (v < min || v > max) throwDoesNotFit(n, typeName);
      return v;
    }
    // Refused without reading the value, which relies on this node type being used just for
    // integers above the int64 range.
    case NodeType::unsignedInteger: throwDoesNotFit(n, typeName);
    case NodeType::floating: {
      const double d = n.doubleValue();
      // 3.0 passes and decodes as 3, while 3.5 is refused. NaN also stops here because it compares
      // unequal to itself; infinity passes and fails the range test.
      if (std::trunc(d) != d) throwFractional(n, typeName);
      // Both bounds are exact doubles; 2^63 itself is already out of range.
      if (d < static_cast<double>(min) || d >= -static_cast<double>(std::numeric_limits<std::int64_t>::min()))
        throwDoesNotFit(n, typeName);
      // Must follow the range test, since casting an out-of-range double to an integer is
      // undefined behaviour.
      const auto v = static_cast<std::int64_t>(d);
      // The test on the double has 2^63 as its upper limit whatever the type, so 300.0 for an Int8
      // gets past it and is refused here.
      if (v < min || v > max) throwDoesNotFit(n, typeName);
      return v;
    }
    default: throwUnexpected(n, typeName);
  }
}

std::uint64_t decodeUnsigned(const Node& n, std::uint64_t max, std::string_view typeName) {
  switch (n.type()) {
    case NodeType::integer: {
      const std::int64_t v = n.int64Value();
      // The sign is tested before the cast: -1 would become 2^64 - 1 and pass as a UInt64.
      if (v < 0 || static_cast<std::uint64_t>(v) > max) throwDoesNotFit(n, typeName);
      return static_cast<std::uint64_t>(v);
    }
    case NodeType::unsignedInteger: {
      const std::uint64_t v = n.uint64Value();
      if (v > max) throwDoesNotFit(n, typeName);
      return v;
    }
    case NodeType::floating: {
      const double d = n.doubleValue();
      if (std::trunc(d) != d) throwFractional(n, typeName);
      // The limit is 2^64, compared with >=, because the largest uint64 has no exact double and
      // would round up to this value.
      if (d < 0 || d >= 18446744073709551616.0) throwDoesNotFit(n, typeName);
      const auto v = static_cast<std::uint64_t>(d);
      if (v > max) throwDoesNotFit(n, typeName);
      return v;
    }
    default: throwUnexpected(n, typeName);
  }
}

double decodeDouble(const Node& n) {
  switch (n.type()) {
    // Integers beyond 2^53 may be rounded: 9007199254740993 becomes 9007199254740992.
    case NodeType::integer: return static_cast<double>(n.int64Value());
    case NodeType::unsignedInteger: return static_cast<double>(n.uint64Value());
    case NodeType::floating: return n.doubleValue();
    default: throwUnexpected(n, "Double");
  }
}

float decodeFloat(const Node& n) {
  // Checked before decodeDouble so that the error names Float rather than Double.
  if (!isNumber(n.type())) throwUnexpected(n, "Float");
  const double d = decodeDouble(n);
  // 1e39 is refused instead of overflowing the float; lost precision is accepted, so 1e-50 becomes
  // 0.
  if (std::fabs(d) > static_cast<double>(std::numeric_limits<float>::max())) throwDoesNotFit(n, "Float");
  return static_cast<float>(d);
}

void encodeDate(Writer& w, Date date) {
  const double seconds = date.timeIntervalSinceReferenceDate();
  if (!std::isfinite(seconds)) throw EncodingError("Unable to encode a date that is not a finite instant.");
  // Every form needs a case that writes a value, or the key already written would be left without
  // one.
  switch (w.settings().dates) {
    case DateForm::secondsSince2001: w.number(seconds); return;
    case DateForm::iso8601:
    case DateForm::iso8601Milliseconds: {
      char buf[40];
      const std::size_t n = formatISO8601(date, w.settings().dates == DateForm::iso8601Milliseconds, buf);
      w.string(std::string_view(buf, n));
      return;
    }
  }
}

Date decodeDate(const Node& n) {
  const DateForm form = n.settings().dates;
  if (form == DateForm::secondsSince2001) {
    // Goes through decodeDouble, so whole numbers are accepted too, and a wrong type is reported
    // as a mismatch with Double.
    return Date::fromTimeIntervalSinceReferenceDate(decodeDouble(n));
  }
  const std::string_view text = decodeStringView(n);
  const auto date =
      parseISO8601(text, form == DateForm::iso8601 ? FractionalSeconds::forbidden : FractionalSeconds::optional);
  if (!date) throw DecodingError::dataCorrupted("Expected date string to be ISO8601-formatted.");
  return *date;
}

Date decodingTime(const Node& n) {
  const Clock* clock = n.settings().clock;
  return clock != nullptr ? clock->now() : SystemClock::shared().now();
}

void encodeUuid(Writer& w, const Uuid& id) {
  // 32 hex digits and 4 hyphens with no terminator, hence the explicit length below.
  char buf[36];
  id.write(buf);
  w.string(std::string_view(buf, sizeof buf));
}

Uuid decodeUuid(const Node& n) {
  const auto id = Uuid::parse(decodeStringView(n));
  if (!id) throw DecodingError::dataCorrupted("Attempted to decode UUID from invalid UUID string.");
  return *id;
}

void encodeBytes(Writer& w, const Bytes& bytes) {
  std::string text;
  base64EncodeAppend(bytes, text);
  w.string(text);
}

Bytes decodeBytes(const Node& n) {
  auto bytes = base64Decode(decodeStringView(n));
  if (!bytes) throw DecodingError::dataCorrupted("Encountered Data is not valid Base64.");
  return std::move(*bytes);
}

std::optional<Node> findMember(const Node& object, std::string_view declaredKey) {
  // With declared keys the name can be looked up directly; otherwise the members are scanned and
  // their keys converted.
  if (object.settings().keys == KeyForm::asDeclared) return object.member(declaredKey);
  std::optional<Node> found;
  std::string scratch;
  object.forEachMember([&](std::string_view key, const Node& value) {
    // Testing found first keeps the earliest match and skips further conversions. The converted
    // name may live in scratch, so it must be compared before the next call reuses it.
    if (!found && detail::declaredName(key, true, scratch) == declaredKey) found = value;
  });
  return found;
}

std::string writtenKey(const Writer& w, std::string_view declaredKey) {
  if (w.settings().keys == KeyForm::snakeCase) return toSnakeCase(declaredKey);
  return std::string(declaredKey);
}

void throwUnknownKey(const ReadingRules& rules, std::string_view key) {
  // The hook may throw an error of its own; if it returns, the standard error below still ends the
  // read.
  if (rules.onUnknownKey) rules.onUnknownKey(key);
  throw DecodingError::unknownKey(key);
}

void checkAllowedKeys(const Node& object, std::span<const std::string_view> allowed, const ReadingRules& rules) {
  // Lets the decoder that runs next report the wrong type itself.
  if (object.type() != NodeType::object) return;
  const bool snake = object.settings().keys == KeyForm::snakeCase;
  std::string scratch;
  object.forEachMember([&](std::string_view key, const Node&) {
    // The allowed list holds declared names, but the error reports the key as the document spells
    // it.
    if (!detail::contains(allowed, detail::declaredName(key, snake, scratch))) throwUnknownKey(rules, key);
  });
}

void throwNonStringCase(std::string_view name) {
  throw DecodingError::dataCorrupted("Cannot initialize " + std::string(name) + " from a value that is not a String");
}

void throwUnknownCase(std::string_view name, std::string_view message, std::string_view tag, std::string_view key) {
  // A custom message is joined directly to the tag, so it must bring its own trailing space or
  // punctuation.
  std::string text = message.empty()
                         ? "Cannot initialize " + std::string(name) + " from invalid String value " + std::string(tag)
                         : std::string(message) + std::string(tag);
  DecodingError e = DecodingError::dataCorrupted(std::move(text));
  // Unions pass their discriminator key because they throw outside the block that would add it;
  // enumerations pass none, as the enclosing field adds its own.
  if (!key.empty()) e.prependKey(key);
  throw e;
}

}  // namespace support::json
