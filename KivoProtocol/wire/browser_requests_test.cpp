/*
 * Tests the browser wire requests from three sides: the JSON they write and read, the values their
 * constructors store, and the checks an open request runs on its address, age and destination.
 * Decoding is held to keep values as received, so a number outside the allowed range survives it,
 * while the constructors clamp the same number. openRequest builds the request that the freshness
 * and validation tests vary, and isPrivateHost sends each host through the URL parser first, so
 * the host tables exercise parser and classifier together. The last test covers turning typed text
 * into an address or a search.
 */
#include "KivoProtocol/wire/browser_requests.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "KivoProtocol/wire/testing/wire_test_support.h"

namespace kivo {
namespace {

using namespace kivo::testing;
using support::Date;
using support::Uuid;
using support::json::DecodingErrorKind;

const Uuid kRequestID = *Uuid::parse("0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D");
// A whole number of seconds, because the wire text carries no fraction and the round trips below
// must compare equal.
const Date kNow = Date::fromTimeIntervalSince1970(1735787045);  // 2025-01-02T03:04:05Z

// Fixes the id and source so that a test varies just the address and the time; both fixed values
// appear in the expected JSON of the coding test.
KivoBrowserOpenRequest openRequest(std::string url, Date requestedAt = kNow) {
  return {.requestID = kRequestID,
          .url = std::move(url),
          .source = KivoBrowserHandoffSource::kivoHubShare,
          .requestedAt = requestedAt};
}

// Reduces validation to one optional string, so a refusal and an accepted address compare against
// a table row in the same way.
std::optional<std::string> validated(std::string url) {
  const auto result = openRequest(std::move(url)).validatedURL();
  if (!result) return std::nullopt;
  return result->absoluteString;
}

TEST(KivoBrowserActionValues, TitlesAndCaseOrder) {
  // Titles are matched by position, so this pins the order of the enum cases as well as their
  // wording. The size assertion must come first, since the loop indexes titles by the number of
  // cases.
  const auto cases = support::json::allCases<KivoBrowserAction>();
  const std::string_view titles[] = {"Scroll up", "Scroll down", "Go back", "Go forward", "Reload page"};
  ASSERT_EQ(cases.size(), std::size(titles));
  for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(title(cases[i]), titles[i]);
  EXPECT_EQ(support::json::rawValue(KivoBrowserAction::scrollDown), "scrollDown");
}

TEST(KivoBrowserRequestCoding, MinimalValuesWriteExactlyTheirKeys) {
  // Optional fields that are unset leave their key out entirely instead of writing null.
  EXPECT_EQ(encodeWire(KivoBrowserActionRequest{.action = KivoBrowserAction::reload}), R"({"action":"reload"})");
  KivoBrowserSpotlightDecisionRequest decision{.approvalID = "ap",
                                               .actionID = "ac",
                                               .sessionID = "s",
                                               .tabID = "t",
                                               .decision = KivoBrowserSpotlightDecision::stop};
  // Keys are expected in alphabetical order, not in the order the fields are set above.
  EXPECT_EQ(encodeWire(decision),
            R"({"actionID":"ac","approvalID":"ap","decision":"stop","sessionID":"s","tabID":"t"})");
  EXPECT_EQ(wireRoundTrip(decision), decision);
  // The five required fields plus these four optional ones give nine keys. The negative sequence
  // number shows that the sign survives coding.
  decision.snapshotID = "snap";
  decision.renderedStreamID = "stream";
  decision.renderedFrameSequence = -9;
  decision.renderedFrameAt = kNow;
  EXPECT_EQ(wireKeys(decision).size(), 9u);
  EXPECT_EQ(wireRoundTrip(decision), decision);

  // An empty tabID is still a present value, so this round trip covers an optional field holding
  // an empty string.
  const KivoBrowserActionRequest action{.action = KivoBrowserAction::back, .sessionID = "s", .tabID = ""};
  EXPECT_EQ(wireRoundTrip(action), action);
  // The space and newline around the address must reach the wire untouched, because trimming
  // belongs to validatedURL. The expected text also pins that each slash is written as \/.
  const auto open = openRequest(" https://example.com/\n");
  EXPECT_EQ(encodeWire(open),
            R"({"requestID":"0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D","requestedAt":"2025-01-02T03:04:05Z",)"
            R"("source":"kivoHubShare","url":" https:\/\/example.com\/\n"})");
  EXPECT_EQ(wireRoundTrip(open), open);
  const KivoBrowserTypeRequest typed{.sessionID = "s", .tabID = "t", .text = std::string(5000, 'k'), .submit = true};
  EXPECT_EQ(wireRoundTrip(typed), typed);
  // These values lie inside the clamping ranges and are exact in binary, so neither the
  // constructor nor the number formatting has a reason to change them.
  const KivoBrowserTapRequest tap("s", "t", 0.25, 0.75);
  EXPECT_EQ(wireRoundTrip(tap), tap);
  const KivoBrowserScrollRequest scroll("s", "t", -12.5);
  EXPECT_EQ(wireRoundTrip(scroll), scroll);
}

TEST(KivoBrowserRequestCoding, DecodingFailuresAndValuesAsReceived) {
  // Decoding does not apply the constructors' limits: x stays 1.2 here, while constructing a tap
  // with 1.2 stores 1.0. The scroll distance of 5000 likewise stays above the constructor's limit
  // of 4000.
  const auto decodedTap = decodeWire<KivoBrowserTapRequest>(R"({"sessionID":"s","tabID":"t","x":1.2,"y":-3})");
  EXPECT_EQ(decodedTap.x, 1.2);
  EXPECT_EQ(decodedTap.y, -3.0);
  EXPECT_EQ(decodeWire<KivoBrowserScrollRequest>(R"({"sessionID":"s","tabID":"t","deltaY":5000})").deltaY, 5000.0);
  // An explicit null reads the same as a missing key for these optional fields.
  const auto action = decodeWire<KivoBrowserActionRequest>(R"({"action":"forward","sessionID":null,"tabID":null})");
  EXPECT_EQ(action, KivoBrowserActionRequest{.action = KivoBrowserAction::forward});

  // Each row gives the JSON, the expected kind of error and the key it is reported at. Action
  // names match by exact case, so "Reload" fails although "reload" is a case.
  expectDecodingFailures<KivoBrowserActionRequest>({
      {R"({"action":"refresh"})", DecodingErrorKind::dataCorrupted, "action"},
      {R"({"action":"Reload"})", DecodingErrorKind::dataCorrupted, "action"},
      {R"({"sessionID":"s"})", DecodingErrorKind::keyNotFound, "action"},
  });
  // The last two rows separate two kinds of failure: 1.5 is a number that the integer field cannot
  // take, a type mismatch, while "yesterday" has the right JSON type but unreadable content, which
  // counts as corrupted data.
  expectDecodingFailures<KivoBrowserSpotlightDecisionRequest>({
      {R"({"approvalID":"a","actionID":"b","sessionID":"s","tabID":"t","decision":"AllowOnce"})",
       DecodingErrorKind::dataCorrupted, "decision"},
      {R"({"actionID":"b","sessionID":"s","tabID":"t","decision":"stop"})", DecodingErrorKind::keyNotFound,
       "approvalID"},
      {R"({"approvalID":"a","actionID":"b","sessionID":"s","tabID":"t","decision":"stop","renderedFrameSequence":1.5})",
       DecodingErrorKind::typeMismatch, "renderedFrameSequence"},
      {R"({"approvalID":"a","actionID":"b","sessionID":"s","tabID":"t","decision":"stop","renderedFrameAt":"yesterday"})",
       DecodingErrorKind::dataCorrupted, "renderedFrameAt"},
  });
  expectDecodingFailures<KivoBrowserOpenRequest>({
      {R"({"requestID":"0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D","url":"u","source":"deepLink"})",
       DecodingErrorKind::keyNotFound, "requestedAt"},
      {R"({"requestID":"0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D","url":"u","source":"share","requestedAt":"2025-01-02T03:04:05Z"})",
       DecodingErrorKind::dataCorrupted, "source"},
      {R"({"requestID":"0A1B2C3D","url":"u","source":"deepLink","requestedAt":"2025-01-02T03:04:05Z"})",
       DecodingErrorKind::dataCorrupted, "requestID"},
  });
  // submit has no default when its key is missing, and the string "true" is not accepted as a
  // boolean.
  expectDecodingFailures<KivoBrowserTypeRequest>({
      {R"({"sessionID":"s","tabID":"t","text":"x"})", DecodingErrorKind::keyNotFound, "submit"},
      {R"({"sessionID":"s","tabID":"t","text":"x","submit":"true"})", DecodingErrorKind::typeMismatch, "submit"},
  });
}

TEST(KivoBrowserRequestInit, TapAndScrollClamp) {
  // Tap coordinates clamp to the range 0 to 1, so 1.2 becomes 1 and -3 becomes 0.
  const KivoBrowserTapRequest tap("s", "t", 1.2, -3);
  EXPECT_EQ(tap.x, 1.0);
  EXPECT_EQ(tap.y, 0.0);
  // Clamping does not replace NaN with a limit; the constructor stores it as given.
  EXPECT_TRUE(std::isnan(KivoBrowserTapRequest("s", "t", std::nan(""), 0).x));
  struct Row {
    double given;
    double stored;
  };
  // The scroll limits are -4000 and 4000, both kept as they are. Values inside them are not
  // rounded, as 3999.5 shows.
  const Row rows[] = {{5000, 4000}, {4000, 4000}, {-4000, -4000}, {-4000.5, -4000}, {3999.5, 3999.5}, {-1, -1}};
  for (const Row& row : rows) EXPECT_EQ(KivoBrowserScrollRequest("s", "t", row.given).deltaY, row.stored) << row.given;
  EXPECT_TRUE(std::isnan(KivoBrowserScrollRequest("s", "t", std::nan("")).deltaY));
  // JSON has no way to write NaN as a number, so a value the constructor let through is stopped
  // here, at encoding.
  EXPECT_THROW(encodeWire(KivoBrowserScrollRequest("s", "t", std::nan(""))), support::json::EncodingError);
}

TEST(KivoBrowserOpenRequestFreshness, InclusiveWindowAndNaN) {
  // requestedAgo counts seconds before kNow, so a negative value means a request dated in the
  // future.
  struct Row {
    double requestedAgo;
    bool fresh;
  };
  // A request is fresh from 900 seconds old up to 60 seconds ahead of the clock, both ends
  // included. Thus 900 passes and 900.5 fails, while -60 passes and -60.001 fails.
  const Row rows[] = {{900, true}, {900.5, false}, {0, true}, {-60, true}, {-61, false}, {-60.001, false}};
  for (const Row& row : rows) {
    EXPECT_EQ(openRequest("https://x.y/", kNow.addingTimeInterval(-row.requestedAgo)).isFresh(kNow), row.fresh)
        << row.requestedAgo;
  }
  // Ordered comparisons with NaN are false, so a window check written as two rejections would let
  // this time through. The expected answer is not fresh.
  EXPECT_FALSE(openRequest("https://x.y/", Date::fromTimeIntervalSinceReferenceDate(std::nan(""))).isFresh(kNow));
}

TEST(KivoBrowserOpenRequestValidation, AcceptsOnlyPlainWebAddresses) {
  // The prefix is 20 bytes, so the path gets 2028 and the whole address is exactly 2048, the
  // longest one accepted.
  const std::string longPath(2048 - std::string_view("https://example.com/").size(), 'a');
  struct Row {
    std::string url;
    std::optional<std::string> result;
  };
  // The row with wide whitespace on both sides exceeds 2048 bytes until it is trimmed, so it
  // proves that length is measured after trimming; one extra "b" then tips the address over. An @
  // before the host is refused even when user and password are empty, and accepted text keeps its
  // letter case.
  const Row rows[] = {
      {" \t https://example.com/a?b#c \n", "https://example.com/a?b#c"},
      {"HTTPS://Example.COM", "HTTPS://Example.COM"},
      {"http://localhost:8080/", "http://localhost:8080/"},
      {"https://example.com/" + longPath, "https://example.com/" + longPath},
      {"\u3000https://example.com/" + longPath + "\u2028", "https://example.com/" + longPath},
      {"https://example.com/" + longPath + "b", std::nullopt},
      {"ftp://example.com/", std::nullopt},
      {"example.com", std::nullopt},
      {"http:example.com", std::nullopt},
      {"http://", std::nullopt},
      {"http://user@example.com/", std::nullopt},
      {"http://user:pw@example.com/", std::nullopt},
      {"http://@example.com", std::nullopt},
      {"http://:@example.com", std::nullopt},
      {"https://exa mple.com/", std::nullopt},
      {"https://example.com/a b", std::nullopt},
      {"", std::nullopt},
  };
  for (const Row& row : rows) EXPECT_EQ(validated(row.url), row.result) << row.url;
  // Validation alone accepts localhost. Remote handoff also demands a destination that is not
  // private, and it still fails whenever validation does, as the ftp address shows.
  EXPECT_TRUE(openRequest("http://localhost/").validatedURL());
  EXPECT_FALSE(openRequest("http://localhost/").isSafeForRemoteHandoff());
  EXPECT_TRUE(openRequest(" https://example.com/ ").isSafeForRemoteHandoff());
  EXPECT_FALSE(openRequest("ftp://example.com/").isSafeForRemoteHandoff());
}

// The parse expectation matters most for the public table: a host that failed to parse returns
// false, which would otherwise look like a correct public answer.
bool isPrivateHost(const std::string& host) {
  const auto url = support::url::parseURLComponents("http://" + host + "/");
  EXPECT_TRUE(url) << host;
  return url && KivoBrowserOpenRequest::isPrivateNetworkDestination(*url);
}

TEST(KivoBrowserOpenRequestPrivateNetwork, ReadsHostsAsBrowsersAndResolversReachThem) {
  const char* privateHosts[] = {
      // The ranges and names the text rules list.
      "10.1.2.3",
      "127.0.0.1",
      "100.64.0.1",
      "169.254.1.1",
      "172.16.0.1",
      "172.31.255.255",
      "192.168.1.1",
      "198.18.0.1",
      "224.0.0.1",
      "0.0.0.0",
      "255.255.255.255",
      "192.0.2.1",
      "LOCALHOST",
      "a.localhost",
      "printer.local",
      "[::1]",
      "[::]",
      "[fe80::1]",
      "[FE80::1]",
      "[fd00::1]",
      "[fc00::1]",
      "[fe8::1]",
      "[::ffff:10.0.0.1]",
      "[::ffff:127.0.0.1]",
      "[::ffff:192.168.0.1]",
      "127.0.0.1.",
      "+127.0.0.1",
      // Shorthand, numeric, octal and hexadecimal IPv4 forms.
      "127.1",
      "2130706433",
      "0x7f.0.0.1",
      "0177.0.0.1",
      "0x7f000001",
      "10.1",
      "127.0.1",
      "127.1.",
      // IPv6 forms the text prefixes miss.
      "[0:0:0:0:0:0:0:1]",
      "[0::1]",
      "[::ffff:7f00:1]",
      "[::ffff:172.16.0.1]",
      "[::ffff:0a00:1]",
      "[0:0:0:0:0:ffff:c0a8:101]",
      "[fe81::1]",
      "[febf::1]",
      "[fcff::1]",
      // IPv6 addresses that carry a private or loopback IPv4 address: compatible, mapped,
      // translated, NAT64 (well-known and local-use prefixes) and 6to4.
      "[::127.0.0.1]",
      "[::10.0.0.1]",
      "[::192.168.1.1]",
      "[::7f00:1]",
      "[::2]",
      "[::ffff:169.254.169.254]",
      "[::ffff:100.64.0.1]",
      "[::ffff:0:127.0.0.1]",
      "[::ffff:0:a00:1]",
      "[64:ff9b::127.0.0.1]",
      "[64:ff9b::10.1.2.3]",
      "[64:ff9b::c0a8:101]",
      "[64:ff9b::169.254.169.254]",
      "[64:ff9b:1::8.8.8.8]",
      "[2002:7f00:1::]",
      "[2002:c0a8:101::1]",
      "[2002:a00:1:1:2:3:4:5]",
      "[2002:a9fe:a9fe::]",
      "[2002:e000::1]",
      "[2002::]",
      "[64:ff9b::]",
      // A trailing dot and percent-encoding.
      "localhost.",
      "printer.local.",
      "%31%32%37.0.0.1",
      "loc%61lhost",
  };
  for (const char* host : privateHosts) EXPECT_TRUE(isPrivateHost(host)) << host;

  const char* publicHosts[] = {
      "100.128.0.1",
      "172.32.0.1",
      "11.0.0.1",
      "198.20.0.1",
      "8.8.8.8",
      "example.com",
      "[2001:db8::1]",
      "0x8.8.8.8",
      "134744072",
      "[::ffff:8.8.8.8]",
      "[fec0::1]",
      "localhost.com",
      "local",
      "mylocal",
      "1.2.3.4.5",
      "999.1.1.1",
      "a.b.c.d",
      // The same embeddings of a public IPv4 address stay public.
      "[::8.8.8.8]",
      "[::ffff:0:8.8.8.8]",
      "[64:ff9b::8.8.8.8]",
      "[2002:808:808::1]",
      "[64:ff9b:2::a00:1]",
      "[2001:db8::127.0.0.1]",
      "[::1:0:0:7f00:1]",
  };
  for (const char* host : publicHosts) EXPECT_FALSE(isPrivateHost(host)) << host;

  // A missing host and an empty host both count as private, so an address without a destination
  // cannot pass as a public one.
  support::url::URLComponents noHost;
  EXPECT_TRUE(KivoBrowserOpenRequest::isPrivateNetworkDestination(noHost));
  noHost.host = "";
  EXPECT_TRUE(KivoBrowserOpenRequest::isPrivateNetworkDestination(noHost));
}

TEST(KivoBrowserAddressFromText, SchemesSiteNamesAndSearches) {
  struct Row {
    std::string text;
    std::optional<std::string> url;
  };
  // Text that starts with a scheme is kept, and "localhost:3000" counts as such. A dot without
  // spaces makes a site name, while a space anywhere makes a search, even a leading one, since
  // nothing is trimmed. In "50%.com/%41" the stray percent sign becomes %25 but the valid escape
  // stays. Searches escape &, = and + so that they remain part of the q value.
  const Row rows[] = {
      {"https://example.com/a?b", "https://example.com/a?b"},
      {"mailto:kim@example.com", "mailto:kim@example.com"},
      {"localhost:3000", "localhost:3000"},
      {"example.com", "https://example.com"},
      {"example.com/docs?q=1", "https://example.com/docs?q=1"},
      {"caf\xC3\xA9.com", "https://caf%C3%A9.com"},
      {"50%.com/%41", "https://50%25.com/%41"},
      {"what is 2.5", "https://duckduckgo.com/?q=what%20is%202.5"},
      {"hello", "https://duckduckgo.com/?q=hello"},
      {"a&b=c+d", "https://duckduckgo.com/?q=a%26b%3Dc%2Bd"},
      {" example.com", "https://duckduckgo.com/?q=%20example.com"},
      {"", "https://duckduckgo.com/?q="},
  };
  for (const Row& row : rows) {
    const auto url = KivoBrowserAddress::url(row.text);
    // Stops the test before the next line dereferences an absent result.
    ASSERT_TRUE(url) << row.text;
    EXPECT_EQ(url->absoluteString, row.url) << row.text;
  }
  EXPECT_EQ(KivoBrowserAddress::url("caf\xC3\xA9", "https://search.example/")->absoluteString,
            "https://search.example/?q=caf%C3%A9");
  // Each endpoint breaks one condition: https scheme, no path beyond the slash, no query, no user,
  // a scheme present, and a host present. The search then yields no address instead of falling
  // back to the default endpoint.
  for (const char* endpoint : {"http://search.example/", "https://search.example/find", "https://search.example/?a=1",
                               "https://user@search.example/", "search.example/", "https:///"}) {
    EXPECT_FALSE(KivoBrowserAddress::url("hello", endpoint)) << endpoint;
  }
}

}  // namespace
}  // namespace kivo
