// A read-only view of one value inside a parsed JSON document, as the decoders walk it.
// Nodes are cheap handles (no copies of the text) valid only while the document is being decoded;
// the parser itself stays out of this header so that record code compiles quickly.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>

#include "Support/json/settings.h"

namespace support::json {

enum class NodeType : std::uint8_t {
  null,
  boolean,
  integer,          // fits in int64
  unsignedInteger,  // fits in uint64 but not int64
  floating,         // written with a fraction or exponent
  string,
  array,
  object,
};

// "null", "a boolean", "a number", "a string", "an array", "a dictionary": for error texts.
std::string_view describe(NodeType type);

class Node;

// Settings shared by every node of one decode, and where the parsed document lives.
struct DecodeContext {
  DecoderSettings settings;
  const std::uint64_t* tape = nullptr;     // the parser's tape (see "Tape layout" below)
  const unsigned char* strings = nullptr;  // the parser's string buffer
};

// Tape layout. The decoders walk the parser's tape directly, inline, rather than through calls
// into the parser library for every value: on large documents those calls and the copies of
// opaque element handles cost more than the decoding itself. Each value is one 64-bit word whose
// top byte is its kind; node.cpp checks these constants against the parser's own at compile time.
namespace tape {
inline constexpr unsigned char startArray = '[';
inline constexpr unsigned char startObject = '{';
inline constexpr unsigned char string = '"';
inline constexpr unsigned char int64 = 'l';    // value in the next word
inline constexpr unsigned char uint64 = 'u';   // value in the next word
inline constexpr unsigned char float64 = 'd';  // value in the next word
inline constexpr unsigned char trueValue = 't';
inline constexpr unsigned char falseValue = 'f';
inline constexpr unsigned char nullValue = 'n';
// Low 56 bits: a string's offset into the string buffer (a 32-bit length, then the bytes).
inline constexpr std::uint64_t valueMask = 0x00FFFFFFFFFFFFFF;
// Arrays and objects: the low 32 bits index the word after the closing word; bits 32-55 hold
// the element count, saturated at countMask.
inline constexpr std::uint32_t countMask = 0xFFFFFF;
inline constexpr unsigned char kind(std::uint64_t word) { return static_cast<unsigned char>(word >> 56); }
}  // namespace tape

class Node {
 public:
  Node() = default;

  NodeType type() const noexcept { return type_; }
  bool isNull() const noexcept { return type_ == NodeType::null; }
  const DecodeContext& context() const noexcept { return *context_; }
  const DecoderSettings& settings() const noexcept { return context_->settings; }

  // Accessors: call after checking type(). A value of another type reads as false, 0 or "" (never
  // as memory of the parsed form). uint64Value also reads a non-negative integer.
  bool boolValue() const noexcept { return type_ == NodeType::boolean && tape::kind(*word_) == tape::trueValue; }
  std::int64_t int64Value() const noexcept { return type_ == NodeType::integer ? payload<std::int64_t>() : 0; }
  std::uint64_t uint64Value() const noexcept {
    if (type_ == NodeType::unsignedInteger) return payload<std::uint64_t>();
    const std::int64_t v = int64Value();
    return v > 0 ? static_cast<std::uint64_t>(v) : 0;
  }
  double doubleValue() const noexcept {  // any number type, converted
    switch (type_) {
      case NodeType::integer: return static_cast<double>(payload<std::int64_t>());
      case NodeType::unsignedInteger: return static_cast<double>(payload<std::uint64_t>());
      case NodeType::floating: return payload<double>();
      default: return 0;
    }
  }
  std::string_view stringValue() const noexcept {
    return type_ == NodeType::string ? stringAt(word_) : std::string_view();
  }

  // Number of elements of an array or members of an object (0 for other values).
  std::size_t size() const noexcept;
  // The first member with this key, if this is an object that has one.
  std::optional<Node> member(std::string_view key) const noexcept;

  // Calls f(std::string_view key, const Node& value) for each member in document order.
  template <class F>
  void forEachMember(F&& f) const {
    if (type_ != NodeType::object) return;
    const std::uint64_t* const end = closingWord();
    for (const std::uint64_t* at = word_ + 1; at != end;) {
      const std::string_view key = stringAt(at);
      const Node value(at + 1, context_);
      at = value.nextWord();
      f(key, value);
    }
  }
  // Calls f(std::size_t index, const Node& value) for each element in order.
  template <class F>
  void forEachElement(F&& f) const {
    if (type_ != NodeType::array) return;
    const std::uint64_t* const end = closingWord();
    std::size_t index = 0;
    for (const std::uint64_t* at = word_ + 1; at != end;) {
      const Node value(at, context_);
      at = value.nextWord();
      f(index++, value);
    }
  }

 private:
  friend struct NodeAccess;
  Node(const std::uint64_t* word, const DecodeContext* context) noexcept
      : word_(word), context_(context), type_(typeOf(*word)) {}

  static NodeType typeOf(std::uint64_t word) noexcept { return typeTable()[tape::kind(word)]; }
  // A table rather than a switch: every value walked goes through here, and a jump table's
  // indirect branch mispredicts on mixed content.
  static const std::array<NodeType, 256>& typeTable() noexcept {
    static constexpr std::array<NodeType, 256> table = [] {
      std::array<NodeType, 256> t{};  // anything else: null
      t[tape::startArray] = NodeType::array;
      t[tape::startObject] = NodeType::object;
      t[tape::string] = NodeType::string;
      t[tape::int64] = NodeType::integer;
      t[tape::uint64] = NodeType::unsignedInteger;
      t[tape::float64] = NodeType::floating;
      t[tape::trueValue] = NodeType::boolean;
      t[tape::falseValue] = NodeType::boolean;
      return t;
    }();
    return table;
  }
  std::string_view stringAt(const std::uint64_t* word) const noexcept {
    const unsigned char* at = context_->strings + (*word & tape::valueMask);
    std::uint32_t length;
    std::memcpy(&length, at, sizeof length);
    return std::string_view(reinterpret_cast<const char*>(at + sizeof length), length);
  }
  template <class V>
  V payload() const noexcept {
    V v;
    std::memcpy(&v, word_ + 1, sizeof v);
    return v;
  }
  // The word of the array's or object's closing bracket.
  const std::uint64_t* closingWord() const noexcept { return context_->tape + static_cast<std::uint32_t>(*word_) - 1; }
  // The word just past this value.
  const std::uint64_t* nextWord() const noexcept {
    switch (type_) {
      case NodeType::array:
      case NodeType::object: return closingWord() + 1;
      case NodeType::integer:
      case NodeType::unsignedInteger:
      case NodeType::floating: return word_ + 2;
      default: return word_ + 1;
    }
  }

  const std::uint64_t* word_ = nullptr;
  const DecodeContext* context_ = nullptr;
  NodeType type_ = NodeType::null;
};

// For the codec's own bookkeeping: a node's place in the tape, and the node at a place. Decoders
// that hold many nodes of one document at once keep the 8-byte place instead of whole nodes.
struct NodeAccess {
  static const std::uint64_t* word(const Node& node) noexcept { return node.word_; }
  static Node at(const std::uint64_t* word, const DecodeContext* context) noexcept { return Node(word, context); }
};

// Parses `json` and calls `use(root)` while the document is alive. Throws DecodingError
// (dataCorrupted, "The given data was not valid JSON.") when the text is not one JSON value.
template <class F>
void withParsedDocument(std::string_view json, const DecoderSettings& settings, F&& use);

namespace detail {
using RootFn = void (*)(void*, const Node&);
void parseAndVisit(std::string_view json, const DecoderSettings& settings, void* self, RootFn fn);
}  // namespace detail

template <class F>
void withParsedDocument(std::string_view json, const DecoderSettings& settings, F&& use) {
  using Fn = std::remove_reference_t<F>;
  detail::parseAndVisit(json, settings, const_cast<void*>(static_cast<const void*>(&use)),
                        [](void* self, const Node& root) { (*static_cast<Fn*>(self))(root); });
}

}  // namespace support::json
