// A read-only view of one value inside a parsed JSON document, as the decoders walk it.
// Nodes are cheap handles (no copies of the text) valid only while the document is being decoded;
// the parser itself stays out of this header so that record code compiles quickly.
#pragma once

#include <cstddef>
#include <cstdint>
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

// Settings and scratch space shared by every node of one decode.
struct DecodeContext {
  DecoderSettings settings;
};

class Node {
public:
  Node() = default;

  NodeType type() const noexcept { return type_; }
  bool isNull() const noexcept { return type_ == NodeType::null; }
  const DecodeContext& context() const noexcept { return *context_; }
  const DecoderSettings& settings() const noexcept { return context_->settings; }

  // Unchecked accessors: call only after checking type().
  bool boolValue() const noexcept;
  std::int64_t int64Value() const noexcept;
  std::uint64_t uint64Value() const noexcept;
  double doubleValue() const noexcept;  // any number type, converted
  std::string_view stringValue() const noexcept;

  // Number of elements of an array or members of an object (0 for other values).
  std::size_t size() const noexcept;
  // The first member with this key, if this is an object that has one.
  std::optional<Node> member(std::string_view key) const noexcept;

  // Calls f(std::string_view key, const Node& value) for each member in document order.
  template <class F>
  void forEachMember(F&& f) const {
    using Fn = std::remove_reference_t<F>;
    iterateObject(const_cast<void*>(static_cast<const void*>(&f)),
                  [](void* self, std::string_view key, const Node& value) {
                    (*static_cast<Fn*>(self))(key, value);
                  });
  }
  // Calls f(std::size_t index, const Node& value) for each element in order.
  template <class F>
  void forEachElement(F&& f) const {
    using Fn = std::remove_reference_t<F>;
    iterateArray(const_cast<void*>(static_cast<const void*>(&f)),
                 [](void* self, std::size_t index, const Node& value) {
                   (*static_cast<Fn*>(self))(index, value);
                 });
  }

  // Raw storage for the parser's element handle; only node.cpp looks inside.
  struct Raw {
    alignas(8) unsigned char bytes[16];
  };
  Node(const Raw& raw, NodeType type, const DecodeContext* context)
      : raw_(raw), context_(context), type_(type) {}

private:
  using MemberFn = void (*)(void*, std::string_view, const Node&);
  using ElementFn = void (*)(void*, std::size_t, const Node&);
  void iterateObject(void* self, MemberFn fn) const;
  void iterateArray(void* self, ElementFn fn) const;

  Raw raw_{};
  const DecodeContext* context_ = nullptr;
  NodeType type_ = NodeType::null;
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
