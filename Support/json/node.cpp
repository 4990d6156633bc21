#include "Support/json/node.h"

#include <simdjson.h>

#include <cstring>
#include <memory>
#include <vector>

#include "Support/json/error.h"

namespace support::json {
namespace {

using simdjson::internal::tape_type;
constexpr unsigned char tag(tape_type t) { return static_cast<unsigned char>(t); }
static_assert(tag(tape_type::START_ARRAY) == tape::startArray);
static_assert(tag(tape_type::START_OBJECT) == tape::startObject);
static_assert(tag(tape_type::STRING) == tape::string);
static_assert(tag(tape_type::INT64) == tape::int64);
static_assert(tag(tape_type::UINT64) == tape::uint64);
static_assert(tag(tape_type::DOUBLE) == tape::float64);
static_assert(tag(tape_type::TRUE_VALUE) == tape::trueValue);
static_assert(tag(tape_type::FALSE_VALUE) == tape::falseValue);
static_assert(tag(tape_type::NULL_VALUE) == tape::nullValue);
static_assert(tag(tape_type::ROOT) == 'r');
static_assert(simdjson::internal::JSON_VALUE_MASK == tape::valueMask);
static_assert(simdjson::internal::JSON_COUNT_MASK == tape::countMask);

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

std::size_t Node::size() const noexcept {
  if (type_ != NodeType::array && type_ != NodeType::object) return 0;
  const std::size_t count = (*word_ >> 32) & tape::countMask;
  if (count < tape::countMask) return count;
  // The count saturates; beyond it, count by walking.
  std::size_t n = 0;
  if (type_ == NodeType::array) {
    forEachElement([&](std::size_t, const Node&) { ++n; });
  } else {
    forEachMember([&](std::string_view, const Node&) { ++n; });
  }
  return n;
}

std::optional<Node> Node::member(std::string_view key) const noexcept {
  if (type_ != NodeType::object) return std::nullopt;
  const std::uint64_t* const end = closingWord();
  for (const std::uint64_t* at = word_ + 1; at != end;) {
    const Node value(at + 1, context_);
    if (stringAt(at) == key) return value;
    at = value.nextWord();
  }
  return std::nullopt;
}

namespace detail {

void parseAndVisit(std::string_view json, const DecoderSettings& settings, void* self, RootFn fn) {
  ParserLease lease;
  simdjson::dom::element root;
  // An empty view may carry no storage at all; the parser copies from its pointer regardless.
  const char* text = json.data() != nullptr ? json.data() : "";
  const auto error = lease.parser->parse(text, json.size()).get(root);
  if (error != simdjson::SUCCESS) {
    throw DecodingError::dataCorrupted("The given data was not valid JSON.");
  }
  const simdjson::dom::document& document = lease.parser->doc;
  const DecodeContext context{settings, document.tape.get(), document.string_buf.get()};
  // The first word is the document's root marker; the root value follows it.
  fn(self, NodeAccess::at(context.tape + 1, &context));
}

}  // namespace detail
}  // namespace support::json
