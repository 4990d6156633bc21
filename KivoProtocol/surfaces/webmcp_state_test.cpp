/*
 * Checks the limits of the `make` functions and the two manners of decoding: a state fills in
 * missing or null keys and is cut again, while a tool must be complete and keeps its length. The
 * helpers build numbered tools whose texts already fit, so that any difference in a list comes
 * from the state's own limits. Decoding cases start from the JSON of one full state and change a
 * single aspect of it.
 */
#include "KivoProtocol/surfaces/webmcp_state.h"

#include <gtest/gtest.h>

#include <functional>

#include "KivoProtocol/surfaces/testing/surfaces_test_support.h"

namespace kivo {
namespace {

using namespace kivo::testing;
using support::json::DecodingErrorKind;
using support::json::Value;

// The number makes each tool distinct, and even numbers are read-only. Every text is within its
// limit, the digest exactly at 64, so `make` changes nothing.
KivoWebMCPToolSummary tool(int n) {
  return KivoWebMCPToolSummary::make("tool_" + std::to_string(n), "Tool", "Does a thing", R"({"type":"object"})",
                                     std::string(64, 'a'), "https://app.example", n % 2 == 0, true);
}

// Numbering starts at 1, so `tools(32)` equals the first 32 of `tools(40)`.
std::vector<KivoWebMCPToolSummary> tools(int count) {
  std::vector<KivoWebMCPToolSummary> list;
  for (int n = 1; n <= count; ++n) list.push_back(tool(n));
  return list;
}

KivoWebMCPState state(std::vector<KivoWebMCPToolSummary> list, std::int64_t count) {
  return KivoWebMCPState::make("webmcp", KivoWebMCPStatus::discovered, "https://app.example", count, std::move(list),
                               "g1", std::nullopt, "2 tools", std::nullopt);
}

std::string repeated(std::string_view unit, std::size_t times) {
  std::string text;
  for (std::size_t i = 0; i < times; ++i) text += unit;
  return text;
}

TEST(KivoWebMCPState, MakeAppliesTheLimits) {
  struct Case {
    std::size_t tools;
    std::int64_t count;
    std::size_t keptTools;
    std::int64_t keptCount;
  };
  // Rows read as tools given, count given, tools kept, count kept. In {40, 50, 32, 32} the list is
  // cut first and its new size then caps the count; {0, 10, 0, 10} keeps its count because an
  // empty list allows up to 32.
  const Case cases[] = {{40, 50, 32, 32}, {5, 3, 5, 3}, {0, 50, 0, 32}, {0, 10, 0, 10}, {4, -1, 4, 0}, {3, 9, 3, 3}};
  for (const Case& c : cases) {
    const KivoWebMCPState s = state(tools(static_cast<int>(c.tools)), c.count);
    EXPECT_EQ(s.tools.size(), c.keptTools);
    EXPECT_EQ(s.toolCount, c.keptCount);
  }
  // Compares contents, since the sizes above would not show which 32 tools were kept.
  EXPECT_EQ(state(tools(40), 50).tools, tools(32));

  // 5,000 characters in all, to show that the page URL is not cut.
  const std::string longURL = "https://app.example/" + std::string(4980, 'p');
  const KivoWebMCPState texts =
      KivoWebMCPState::make(std::string(40, 's'), KivoWebMCPStatus::available, std::string(301, 'o'), 0, {},
                            std::string(65, 'g'), longURL, repeated("\u00e9", 301), at(760'000'000));
  EXPECT_EQ(texts.source, std::string(32, 's'));
  EXPECT_EQ(texts.origin, std::string(300, 'o'));
  EXPECT_EQ(texts.generation, std::string(64, 'g'));
  EXPECT_EQ(texts.pageURL, longURL);
  // 300 characters in 600 bytes; a cut by bytes would have kept only 150 of them.
  EXPECT_EQ(texts.detail, repeated("\u00e9", 300));
}

TEST(KivoWebMCPToolSummary, MakeCutsWholeCharacters) {
  const std::string flag = "\U0001F1EF\U0001F1F5";  // two code points, one character
  const KivoWebMCPToolSummary cut =
      KivoWebMCPToolSummary::make(std::string(129, 'n'), repeated(flag, 181), std::string(601, 'd'),
                                  std::string(8001, '{'), std::string(65, 'h'), std::string(301, 'o'), true, false);
  EXPECT_EQ(cut.name, std::string(128, 'n'));
  // Each flag takes eight bytes, so 180 of them are 1,440 bytes. A cut by code points would have
  // kept only 90 flags.
  EXPECT_EQ(cut.title, repeated(flag, 180));
  EXPECT_EQ(cut.description.size(), 600u);
  EXPECT_EQ(cut.inputSchema.size(), 8000u);
  EXPECT_EQ(cut.schemaDigest.size(), 64u);
  EXPECT_EQ(cut.origin.size(), 300u);
  // A text exactly at the limit stays whole.
  EXPECT_EQ(KivoWebMCPToolSummary::make("n", repeated(flag, 180), "", "", "", "", false, false).title,
            repeated(flag, 180));
}

TEST(KivoWebMCPState, LenientDecoding) {
  const KivoWebMCPState full =
      KivoWebMCPState::make("bridge", KivoWebMCPStatus::discovered, "https://app.example", 2, tools(2), "g7",
                            "https://app.example/page", "Two tools", at(760'000'000));
  // Holds because `make` leaves a state that already fits unchanged, and decoding runs it again.
  expectRoundTrips(full);
  expectRoundTrips(KivoWebMCPState{});
  const Value json = toValue(full);
  const KivoWebMCPState defaults = fromValue<KivoWebMCPState>(support::json::parse("{}"));
  Value::Array forty;
  for (const auto& t : tools(40)) forty.push_back(toValue(t));
  Value::Array badTools = *json.find("tools")->asArray();
  // Breaks the second tool, which the error path below reports as index 1.
  badTools[1] = without(badTools[1], {"untrustedContentHint"});
  // The checks capture the locals above by reference and run only in the loop at the end, while
  // those locals still exist.
  struct Case {
    const char* what;
    std::function<void()> check;
  };
  const Case cases[] = {
      {"empty object gives a page without WebMCP",
       [&] {
         EXPECT_EQ(defaults.source, "webmcp");
         EXPECT_EQ(defaults.status, KivoWebMCPStatus::unsupported);
         EXPECT_EQ(defaults.origin, "");
         EXPECT_EQ(defaults.toolCount, 0);
         EXPECT_TRUE(defaults.tools.empty());
         EXPECT_EQ(defaults.generation, "");
         EXPECT_FALSE(defaults.pageURL.has_value());
         EXPECT_EQ(defaults.detail, "WebMCP is not available on this page.");
         EXPECT_FALSE(defaults.discoveredAt.has_value());
         EXPECT_FALSE(defaults.isUsable());
         EXPECT_EQ(defaults, KivoWebMCPState{});
       }},
      {"two tools, no count",
       [&] { EXPECT_EQ(fromValue<KivoWebMCPState>(without(json, {"toolCount"})).toolCount, 0); }},
      {"two tools, null count",
       [&] { EXPECT_EQ(fromValue<KivoWebMCPState>(replacing(json, {"toolCount"}, Value())).toolCount, 0); }},
      {"two tools, count 7",
       [&] { EXPECT_EQ(fromValue<KivoWebMCPState>(replacing(json, {"toolCount"}, Value(7))).toolCount, 2); }},
      {"null status",
       [&] {
         EXPECT_EQ(fromValue<KivoWebMCPState>(replacing(json, {"status"}, Value())).status,
                   KivoWebMCPStatus::unsupported);
       }},
      {"unknown status",
       [&] {
         // Leniency covers missing and null keys only; a string that names no status still fails.
         EXPECT_TRUE(failsToDecode<KivoWebMCPState>(replacing(json, {"status"}, Value("ready")),
                                                    DecodingErrorKind::dataCorrupted, "status"));
       }},
      {"wrong type",
       [&] {
         EXPECT_TRUE(failsToDecode<KivoWebMCPState>(replacing(json, {"origin"}, Value(1)),
                                                    DecodingErrorKind::typeMismatch, "origin"));
       }},
      {"forty tools decode to the first 32",
       [&] {
         // Both keys change together: the list is cut to 32, and that size then brings the count
         // of 50 down to 32.
         const auto s =
             fromValue<KivoWebMCPState>(replacing(replacing(json, {"tools"}, Value(forty)), {"toolCount"}, Value(50)));
         EXPECT_EQ(s.tools, tools(32));
         EXPECT_EQ(s.toolCount, 32);
       }},
      {"long texts decode cut",
       [&] {
         const auto s = fromValue<KivoWebMCPState>(replacing(json, {"source"}, Value(std::string(40, 's'))));
         EXPECT_EQ(s.source, std::string(32, 's'));
       }},
      {"a tool decodes strictly and uncut",
       [&] {
         // One character over the name limit of 128, and kept, because decoding a tool does not go
         // through its `make`.
         const Value longName = replacing(toValue(tool(1)), {"name"}, Value(std::string(129, 'n')));
         EXPECT_EQ(fromValue<KivoWebMCPToolSummary>(longName).name.size(), 129u);
         EXPECT_TRUE(failsToDecode<KivoWebMCPToolSummary>(without(toValue(tool(1)), {"untrustedContentHint"}),
                                                          DecodingErrorKind::keyNotFound, "untrustedContentHint"));
         EXPECT_TRUE(failsToDecode<KivoWebMCPToolSummary>(replacing(toValue(tool(1)), {"title"}, Value()),
                                                          DecodingErrorKind::valueNotFound, "title"));
       }},
      {"one bad tool fails the state at its place",
       [&] {
         // The state's leniency does not reach into its tools: one incomplete tool fails the whole
         // state instead of being dropped.
         EXPECT_TRUE(failsToDecode<KivoWebMCPState>(replacing(json, {"tools"}, Value(badTools)),
                                                    DecodingErrorKind::keyNotFound, "tools[1].untrustedContentHint"));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.check();
  }
  // Nine members less the two empty optionals; empty texts and the empty list are still written.
  EXPECT_EQ(toValue(KivoWebMCPState{}).asObject()->size(), 7u);
}

TEST(KivoWebMCPState, Usability) {
  // Goes through every status, so one added later is expected to be unusable until this condition
  // names it.
  for (KivoWebMCPStatus status : support::json::allCases<KivoWebMCPStatus>()) {
    KivoWebMCPState s;
    s.status = status;
    EXPECT_EQ(s.isUsable(), status == KivoWebMCPStatus::available || status == KivoWebMCPStatus::discovered)
        << support::json::rawValue(status);
  }
}

}  // namespace
}  // namespace kivo
