/*
 * Checks the advertisement encoders and decoders against each other and against damaged input. The
 * round trips start from one valid sample, and the refusal tests derive many of their bad variants
 * from its encoded form. The last test calls validDiscoveryInfo directly, at its size limit and
 * with each kind of forbidden key.
 */
#include "Platform/multipeer/advertisement.h"

#include <gtest/gtest.h>

#include "Platform/multipeer/peer_id.h"

namespace platform::multipeer {
namespace {

Advertisement sample() {
  // The archive comes from a real MCPeerID because both decoders unarchive it and would refuse
  // arbitrary bytes.
  return Advertisement{{{"kind", "mac"}, {"version", "3"}, {"empty", ""}}, MCPeerID("Ada").archive().value(), 4242};
}

TEST(Advertisement, BothFormsRoundTrip) {
  const Advertisement ad = sample();
  EXPECT_EQ(decodeTxt(encodeTxt(ad.entries, ad.peerArchive), ad.port), ad);
  EXPECT_EQ(decodeAdvertisementFile(encodeAdvertisementFile(ad)), ad);
  // With no entries the file has just its three required lines, the fewest the decoder takes.
  const Advertisement bare{{}, ad.peerArchive, 1};
  EXPECT_EQ(decodeAdvertisementFile(encodeAdvertisementFile(bare)), bare);
}

TEST(Advertisement, MalformedTxtIsNoAdvertisement) {
  const Advertisement ad = sample();
  const std::vector<std::string> good = encodeTxt(ad.entries, ad.peerArchive);
  // Appends one string to a copy of a valid set, so nothing but that string can cause the refusal.
  auto plus = [&](std::string extra) {
    auto strings = good;
    strings.push_back(std::move(extra));
    return strings;
  };
  const std::vector<std::vector<std::string>> cases = {
      {},                                     // no archive
      {"kind=mac"},                           // no archive
      plus("kind=other"),                     // a key twice
      plus(good.back()),                      // the archive twice
      plus("novalue"),                        // no '='
      plus("=value"),                         // empty key
      plus("long=" + std::string(251, 'x')),  // over a TXT string
      {"korvane-peer=notbase64!"},
      {"korvane-peer=" + support::base64Encode(std::string_view("not an archive"))},
  };
  for (const auto& strings : cases) EXPECT_FALSE(decodeTxt(strings, 4242));
  // The strings are valid here; port 0 alone makes the decoder refuse them.
  EXPECT_FALSE(decodeTxt(good, 0));
}

TEST(Advertisement, OnlyTheCanonicalFileIsTaken) {
  const std::string good = encodeAdvertisementFile(sample());
  // `from` must occur in the file: otherwise find gives npos and replace throws std::out_of_range.
  auto replaced = [&](std::string_view from, std::string_view to) {
    std::string text = good;
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  const std::string cases[] = {
      "",
      good.substr(0, good.size() - 1),  // no final newline
      replaced("korvane-multipeer 1", "korvane-multipeer 2"),
      replaced("port 4242", "port 04242"),
      replaced("port 4242", "port 65536"),
      replaced("port 4242", "port 0"),
      replaced("port 4242", "port 42x"),
      replaced("peer ", "peer x"),
      good + "entry a2luZA== bWFj\n",  // a key twice, out of order
      good + "garbage\n",
      good + std::string(maximumAdvertisementFileBytes, '\n'),
  };
  for (const std::string& text : cases) EXPECT_FALSE(decodeAdvertisementFile(text)) << text.substr(0, 80);
}

TEST(Advertisement, DiscoveryInfoBounds) {
  EXPECT_TRUE(validDiscoveryInfo({{"k", std::string(253, 'v')}}));
  EXPECT_FALSE(validDiscoveryInfo({{"k", std::string(254, 'v')}}));
  EXPECT_FALSE(validDiscoveryInfo({{"", "v"}}));
  EXPECT_FALSE(validDiscoveryInfo({{"a=b", "v"}}));
  EXPECT_FALSE(validDiscoveryInfo({{std::string(peerArchiveTxtKey), "v"}}));
}

}  // namespace
}  // namespace platform::multipeer
