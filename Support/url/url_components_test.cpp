/*
 * Checks the reader from both sides: one table of texts with the exact components expected, and
 * one of texts that must give no result. Expected values name just the parts that are written, so
 * the comparison also fails when a part appears that should be absent. That keeps an absent part
 * distinct from an empty one.
 */
#include "Support/url/url_components.h"

#include <gtest/gtest.h>

namespace support::url {
namespace {

TEST(URLComponents, SplitsWhatIsWritten) {
  struct Case {
    std::string_view text;
    URLComponents expected;
  };
  const Case cases[] = {
      {"HTTP://LOCALHOST:11434/v1/models",
       {.scheme = "HTTP", .host = "LOCALHOST", .port = 11434, .path = "/v1/models"}},
      {"https://u:p:q@example.com/a?b=1#top",
       {.scheme = "https",
        .user = "u",
        .password = "p:q",
        .host = "example.com",
        .path = "/a",
        .query = "b=1",
        .fragment = "top"}},
      {"http://@localhost", {.scheme = "http", .user = "", .host = "localhost"}},
      {"http://[::1]:11434", {.scheme = "http", .host = "::1", .port = 11434}},
      {"http://localhost:/x", {.scheme = "http", .host = "localhost", .path = "/x"}},
      {"http://localhost/?#", {.scheme = "http", .host = "localhost", .path = "/", .query = "", .fragment = ""}},
      {"http://localhost:0", {.scheme = "http", .host = "localhost", .port = 0}},
      {"mailto:kim@example.com", {.scheme = "mailto", .path = "kim@example.com"}},
      {"a/b", {.path = "a/b"}},
      {"http://", {.scheme = "http", .host = ""}},
      {"https:///a?q", {.scheme = "https", .host = "", .path = "/a", .query = "q"}},
      {"//#f", {.host = "", .fragment = "f"}},
      // Empty parts: their ranges from the parser need not point into the text.
      {"o://?", {.scheme = "o", .host = "", .query = ""}},
      {"x://@:/#", {.scheme = "x", .user = "", .host = "", .path = "/", .fragment = ""}},
      {"//[v1.a]:8/p", {.host = "v1.a", .port = 8, .path = "/p"}},
      {"", {}},
  };
  for (const Case& c : cases) {
    const std::optional<URLComponents> parsed = parseURLComponents(c.text);
    // Stops the test here, since the next line dereferences the result.
    ASSERT_TRUE(parsed.has_value()) << c.text;
    EXPECT_EQ(*parsed, c.expected) << c.text;
  }
}

TEST(URLComponents, RefusesWhatRFC3986Refuses) {
  const std::string_view refused[] = {
      "http://localhost/{a}",
      "http://localhost/a[1]",
      "http://localhost/a b",
      " http://localhost",
      "http://localhost/\n",
      "http://local host",
      "http://localhost/é",
      "http://[::1",
      "http://localhost:1x",
      "http://h:99999999999999999999999",
      std::string_view("http://h/\0", 10),
      "http://localhost/%zz",
  };
  for (std::string_view text : refused) EXPECT_FALSE(parseURLComponents(text).has_value()) << text;
}

}  // namespace
}  // namespace support::url
