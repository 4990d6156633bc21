/*
 * Checks that walking a parsed document visits the right values in the right order, and that
 * looking up members and comparing text hold at their edges. A recursive helper flattens a
 * document into labelled lines, which the first test compares with a written list. Nodes are read
 * only inside the parse callback, so the helpers copy what they need into strings that outlive it.
 */
#include "Support/json/node.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Support/json/error.h"
#include "Support/json/same_text.h"

namespace node_test {

using support::json::DecoderSettings;
using support::json::Node;
using support::json::NodeType;

// One line per member or element visited: "<key or index>:<type>=<value>", nested values in order.
void describeInto(const Node& n, std::vector<std::string>& out, const std::string& label);

std::string scalarText(const Node& n) {
  switch (n.type()) {
    case NodeType::null: return "null";
    case NodeType::boolean: return n.boolValue() ? "true" : "false";
    case NodeType::integer: return std::to_string(n.int64Value());
    // The `u` suffix shows in the expected lines that the value was typed as unsigned, not merely
    // printed with the same digits.
    case NodeType::unsignedInteger: return std::to_string(n.uint64Value()) + "u";
    case NodeType::floating: return std::to_string(n.doubleValue());
    case NodeType::string: return "\"" + std::string(n.stringValue()) + "\"";
    // Containers print their count, taken from size(), so the stored count is checked separately
    // from the children actually visited.
    case NodeType::array: return "[" + std::to_string(n.size()) + "]";
    case NodeType::object: return "{" + std::to_string(n.size()) + "}";
  }
  return "?";
}

// The line for a value is added before its children, giving document order. Both walks can be
// called on any node, since each returns at once unless the type is its own.
void describeInto(const Node& n, std::vector<std::string>& out, const std::string& label) {
  out.push_back(label + "=" + scalarText(n));
  n.forEachMember(
      [&](std::string_view key, const Node& value) { describeInto(value, out, label + "." + std::string(key)); });
  n.forEachElement(
      [&](std::size_t i, const Node& value) { describeInto(value, out, label + "[" + std::to_string(i) + "]"); });
}

std::vector<std::string> walk(std::string_view json) {
  std::vector<std::string> out;
  support::json::withParsedDocument(json, DecoderSettings{}, [&](const Node& root) { describeInto(root, out, "$"); });
  return out;
}

// Siblings after every kind of value: numbers and containers take more room in the parsed form
// than one slot, so a wrong skip shows up as a wrong or missing next sibling.
TEST(JsonNode, WalksEveryKindOfValueAndTheSiblingsAfterIt) {
  const std::vector<std::string> expected = {
      "$={9}",        "$.i=-7",        "$.u=18446744073709551615u",
      "$.d=2.500000", "$.s=\"a\"b\"",  "$.e={0}",
      "$.a=[4]",      "$.a[0]=[0]",    "$.a[1]={1}",
      "$.a[1].k=[1]", "$.a[1].k[0]=1", "$.a[2]=null",
      "$.a[3]=true",  "$.f=false",     "$.n=null",
      "$.last=\"\"",
  };
  // The unsigned number is 2^64 - 1, too large for int64, so it must take the unsigned path.
  // Numbers fill two words and a container is skipped through its closing word; `$.last` is
  // reached only if each earlier skip was exact.
  EXPECT_EQ(walk(R"({"i":-7,"u":18446744073709551615,"d":2.5,"s":"a\"b","e":{},)"
                 R"("a":[[],{"k":[1]},null,true],"f":false,"n":null,"last":""})"),
            expected);
  // In an empty container the closing word comes right after the opening one, so the walk ends
  // before its first step.
  EXPECT_EQ(walk("[]"), (std::vector<std::string>{"$=[0]"}));
  EXPECT_EQ(walk("12"), (std::vector<std::string>{"$=12"}));
}

TEST(JsonNode, MemberFindsTheFirstOfDuplicatedKeysAndKeepsEmbeddedNul) {
  support::json::withParsedDocument(R"({"x":1,"a\u0000b":2,"x":3,"a":4})", DecoderSettings{}, [](const Node& root) {
    ASSERT_TRUE(root.member("x"));
    EXPECT_EQ(root.member("x")->int64Value(), 1);
    // The length is given because a plain literal would end at the NUL and look up `a`, whose
    // value is 4 instead of 2.
    ASSERT_TRUE(root.member(std::string_view("a\0b", 3)));
    EXPECT_EQ(root.member(std::string_view("a\0b", 3))->int64Value(), 2);
    EXPECT_EQ(root.member("a")->int64Value(), 4);
    EXPECT_FALSE(root.member("ab"));
    EXPECT_FALSE(root.member("x")->member("x"));  // not an object
  });
  // A default node has null pointers. Its null type makes each accessor return before following
  // them.
  const Node none;
  EXPECT_TRUE(none.isNull());
  EXPECT_EQ(none.size(), 0u);
  EXPECT_FALSE(none.member("x"));
  EXPECT_EQ(none.stringValue(), "");
  EXPECT_EQ(none.int64Value(), 0);
}

TEST(JsonNode, SameTextComparesEveryLength) {
  using support::json::detail::sameText;
  const std::string text = "abcdefghijklmnopqrstuvwxyz0123456789";
  for (std::size_t n = 0; n <= text.size(); ++n) {
    const std::string a = text.substr(0, n);
    // The copy gives the second argument its own storage, so equality has to come from the bytes
    // and not from a shared pointer.
    EXPECT_TRUE(sameText(a, std::string(a))) << n;
    // Changes one position at a time, for lengths up to 36, so a comparison that skips a byte at
    // some length is caught. `#` does not occur in the text, so each change is a real difference.
    for (std::size_t at = 0; at < n; ++at) {
      std::string b = a;
      b[at] = '#';
      EXPECT_FALSE(sameText(a, b)) << n << " " << at;
    }
    EXPECT_FALSE(sameText(a, a + "x")) << n;
  }
  // Also requires sameText to work in constant expressions.
  static_assert(sameText("low", "low") && !sameText("low", "lox"));
}

}  // namespace node_test
