#include "Support/url/url_components.h"

#include <gtest/gtest.h>

namespace support::url {
namespace {

TEST(UrlComponents, SplitsAnAbsoluteReferenceIntoItsParts) {
  const auto url = parseReference("HTTPS://user:pw@[::1]:8443/a/b%20c?x=1&y#top");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->text, "HTTPS://user:pw@[::1]:8443/a/b%20c?x=1&y#top");
  EXPECT_EQ(url->scheme, "HTTPS");
  EXPECT_EQ(url->userInfo, "user:pw");
  EXPECT_EQ(url->host, "::1");
  EXPECT_TRUE(url->hostIsIPLiteral);
  EXPECT_EQ(url->port, "8443");
  EXPECT_EQ(url->path, "/a/b%20c");
  EXPECT_EQ(url->query, "x=1&y");
  EXPECT_EQ(url->fragment, "top");
}

TEST(UrlComponents, PresenceOfEmptyPartsIsKept) {
  const auto emptyUser = parseReference("http://@example.com");
  ASSERT_TRUE(emptyUser);
  EXPECT_EQ(emptyUser->userInfo, "");
  EXPECT_EQ(emptyUser->host, "example.com");
  EXPECT_EQ(emptyUser->path, "");

  const auto emptyHost = parseReference("http://");
  ASSERT_TRUE(emptyHost);
  EXPECT_EQ(emptyHost->host, "");

  const auto noAuthority = parseReference("mailto:kim@example.com");
  ASSERT_TRUE(noAuthority);
  EXPECT_FALSE(noAuthority->host);
  EXPECT_FALSE(noAuthority->userInfo);
  EXPECT_EQ(noAuthority->path, "kim@example.com");

  const auto relative = parseReference("example.com/a?b");
  ASSERT_TRUE(relative);
  EXPECT_FALSE(relative->scheme);
  EXPECT_FALSE(relative->host);
  EXPECT_EQ(relative->path, "example.com/a");
  EXPECT_EQ(relative->query, "b");

  const auto empty = parseReference("");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->path, "");
}

TEST(UrlComponents, StrictParsingRefusesWhatAUriMayNotHold) {
  for (const char* text : {"http://a b/", "http://example.com/%zz", "http://example.com/a[1]", "http://h/#a#b",
                           "http://[fe80::1%25en0]/", "http://exa\xC3\xA4mple.com/", "http://h/\n"}) {
    EXPECT_FALSE(parseReference(text)) << text;
  }
}

TEST(UrlComponents, TypedAddressesArePercentEncodedBeforeParsing) {
  const auto spaced = parseReferenceEncodingInvalidCharacters("hello world 100%");
  ASSERT_TRUE(spaced);
  EXPECT_EQ(spaced->text, "hello%20world%20100%25");
  const auto escaped = parseReferenceEncodingInvalidCharacters("a%2Fb \xC3\xA4");
  ASSERT_TRUE(escaped);
  EXPECT_EQ(escaped->text, "a%2Fb%20%C3%A4");
  EXPECT_FALSE(parseReferenceEncodingInvalidCharacters("http://h/a[1]"));
}

TEST(UrlComponents, QueryValuesKeepOnlyUnreservedCharacters) {
  EXPECT_EQ(percentEncodeUnreserved("a b&c=d+e/~._-"), "a%20b%26c%3Dd%2Be%2F~._-");
  EXPECT_EQ(percentEncodeUnreserved("\xE2\x80\x99"), "%E2%80%99");
}

}  // namespace
}  // namespace support::url
