#include "Support/json/node.h"

#include <simdjson.h>

#include <cstring>
#include <memory>
#include <vector>

#include "Support/json/error.h"

namespace support::json {
namespace {

static_assert(sizeof(simdjson::dom::element) == sizeof(Node::Raw));
static_assert(std::is_trivially_copyable_v<simdjson::dom::element>);

simdjson::dom::element element(const Node::Raw& raw) {
  simdjson::dom::element e;
  std::memcpy(static_cast<void*>(&e), raw.bytes, sizeof e);
  return e;
}

Node::Raw rawOf(const simdjson::dom::element& e) {
  Node::Raw raw;
  std::memcpy(raw.bytes, static_cast<const void*>(&e), sizeof e);
  return raw;
}

// Parsers keep their buffers between documents; a small per-thread pool lets a decoder that
// parses a nested document (an override reading embedded JSON text) take a second parser.
class ParserPool {
public:
  std::unique_ptr<simdjson::dom::parser> acquire() {
    if (free_.empty()) return std::make_unique<simdjson::dom::parser>();
    auto p = std::move(free_.back());
    free_.pop_back();
    return p;
  }
  // A parser grows to the largest document it has read; one grown past a few megabytes is
  // dropped instead of kept for the life of the thread.
  void release(std::unique_ptr<simdjson::dom::parser> p) {
    if (free_.size() < 4 && p->capacity() <= (8u << 20)) free_.push_back(std::move(p));
  }

private:
  std::vector<std::unique_ptr<simdjson::dom::parser>> free_;
};

thread_local ParserPool pool;

struct ParserLease {
  std::unique_ptr<simdjson::dom::parser> parser = pool.acquire();
  ~ParserLease() { pool.release(std::move(parser)); }
};

}  // namespace

std::string_view describe(NodeType type) {
  switch (type) {
    case NodeType::null: return "null";
    case NodeType::boolean: return "a boolean";
    case NodeType::integer:
    case NodeType::unsignedInteger:
    case NodeType::floating: return "a number";
    case NodeType::string: return "a string";
    case NodeType::array: return "an array";
    case NodeType::object: return "a dictionary";
  }
  return "an unknown value";
}

static NodeType typeOf(const simdjson::dom::element& e) noexcept {
  using T = simdjson::dom::element_type;
  switch (e.type()) {
    case T::ARRAY: return NodeType::array;
    case T::OBJECT: return NodeType::object;
    case T::INT64: return NodeType::integer;
    case T::UINT64: return NodeType::unsignedInteger;
    case T::DOUBLE: return NodeType::floating;
    case T::STRING: return NodeType::string;
    case T::BOOL: return NodeType::boolean;
    case T::NULL_VALUE: return NodeType::null;
  }
  return NodeType::null;
}

bool Node::boolValue() const noexcept { return element(raw_).get_bool().value_unsafe(); }
std::int64_t Node::int64Value() const noexcept { return element(raw_).get_int64().value_unsafe(); }
std::uint64_t Node::uint64Value() const noexcept {
  return element(raw_).get_uint64().value_unsafe();
}
double Node::doubleValue() const noexcept { return element(raw_).get_double().value_unsafe(); }
std::string_view Node::stringValue() const noexcept {
  return element(raw_).get_string().value_unsafe();
}

std::size_t Node::size() const noexcept {
  const auto e = element(raw_);
  // The parser keeps counts up to 0xFFFFFF; beyond that, count by walking.
  constexpr std::size_t saturated = 0xFFFFFF;
  std::size_t n = 0;
  if (e.is_array()) {
    const simdjson::dom::array array = e.get_array().value_unsafe();
    if (array.size() < saturated) return array.size();
    for (auto value : array) {
      (void)value;
      ++n;
    }
  } else if (e.is_object()) {
    const simdjson::dom::object object = e.get_object().value_unsafe();
    if (object.size() < saturated) return object.size();
    for (auto field : object) {
      (void)field;
      ++n;
    }
  }
  return n;
}

std::optional<Node> Node::member(std::string_view key) const noexcept {
  const auto e = element(raw_);
  if (!e.is_object()) return std::nullopt;
  const simdjson::dom::object object = e.get_object().value_unsafe();
  for (auto field : object) {
    if (field.key == key) return Node(rawOf(field.value), typeOf(field.value), context_);
  }
  return std::nullopt;
}

void Node::iterateObject(void* self, MemberFn fn) const {
  const auto e = element(raw_);
  if (!e.is_object()) return;
  const simdjson::dom::object object = e.get_object().value_unsafe();
  for (auto field : object) {
    fn(self, field.key, Node(rawOf(field.value), typeOf(field.value), context_));
  }
}

void Node::iterateArray(void* self, ElementFn fn) const {
  const auto e = element(raw_);
  if (!e.is_array()) return;
  std::size_t i = 0;
  const simdjson::dom::array array = e.get_array().value_unsafe();
  for (auto value : array) {
    fn(self, i++, Node(rawOf(value), typeOf(value), context_));
  }
}

namespace detail {

void parseAndVisit(std::string_view json, const DecoderSettings& settings, void* self, RootFn fn) {
  ParserLease lease;
  simdjson::dom::element root;
  const auto error = lease.parser->parse(json.data(), json.size()).get(root);
  if (error != simdjson::SUCCESS) {
    throw DecodingError::dataCorrupted("The given data was not valid JSON.");
  }
  const DecodeContext context{settings};
  fn(self, Node(rawOf(root), typeOf(root), &context));
}

}  // namespace detail
}  // namespace support::json
