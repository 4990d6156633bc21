/*
 * Exercises profile decoding, encoding, fingerprints and the base64 helper. A valid profile is
 * built as JSON text, one or more members are replaced, and the outcome of decoding is compared
 * with "ok", a named read error or any JSON decoder error. The rows sit on both sides of the
 * limits, and some break two rules at once to fix which error wins.
 */
#include "KivoProtocol/ownedhost/owned_host_read_profile.h"

#include <gtest/gtest.h>

#include <string>

#include "KivoProtocol/ownedhost/testing/owned_host_test_support.h"
#include "Platform/crypto/sha256.h"
#include "Support/base64/base64.h"
#include "Support/hex/hex.h"

namespace kivo {
namespace {

using kivo::testing::outcomeOf;
using kivo::testing::readError;
using E = KivoOwnedHostReadError;

// A fixed 32-byte test key with no repeated byte: it runs 1, 8, 15 and so on up to 31 * 7 + 1 =
// 218, which still fits in a byte.
support::Bytes keyBytes() {
  support::Bytes key(32);
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i * 7 + 1);
  return key;
}

// The members hold raw JSON, with quotes where the value is a string, so a case can put null, a
// number or a string in any place. The defaults form a valid profile.
struct Fields {
  std::string contractID = "\"korvane.owned-host.read-invite\"";
  std::string schemaVersion = "1";
  std::string host = "\"127.0.0.1\"";
  std::string port = "4100";
  std::string hostID = "\"owned-mac\"";
  std::string identityPublicKey = "\"" + support::base64Encode(keyBytes()) + "\"";
  std::string workspaceID = "\"workspace-1\"";
  std::string extra;  // a whole `"key":value` member, or nothing

  // Writes the members in the order encode() uses and without spaces, which lets the first test
  // compare the two texts directly.
  std::string json() const {
    std::string out = "{\"contractID\":" + contractID + ",\"schemaVersion\":" + schemaVersion + ",\"host\":" + host +
                      ",\"port\":" + port + ",\"hostID\":" + hostID + ",\"identityPublicKey\":" + identityPublicKey +
                      ",\"workspaceID\":" + workspaceID;
    // The comma goes in only with an extra member; a trailing comma would be malformed JSON and
    // hide the rule under test.
    if (!extra.empty()) out += "," + extra;
    return out + "}";
  }
};

// Adds quotes but escapes nothing, so a caller's backslash followed by n reaches the parser as an
// escape and decodes to a line break.
std::string jsonText(const std::string& text) { return "\"" + text + "\""; }

TEST(KivoOwnedHostReadProfileTest, DecodesAValidProfileAndKeepsEveryField) {
  const auto profile = KivoOwnedHostReadProfile::fromData(Fields{}.json());
  EXPECT_EQ(profile.contractID(), "korvane.owned-host.read-invite");
  EXPECT_EQ(profile.schemaVersion(), 1);
  EXPECT_EQ(profile.host(), "127.0.0.1");
  EXPECT_EQ(profile.port(), 4100);
  EXPECT_EQ(profile.hostID(), "owned-mac");
  EXPECT_EQ(profile.identityPublicKey(), support::base64Encode(keyBytes()));
  EXPECT_EQ(profile.workspaceID(), "workspace-1");
  // Decoding the encoded text again shows that encode() loses no field that equality compares.
  EXPECT_EQ(KivoOwnedHostReadProfile::fromData(profile.encode()), profile);
  EXPECT_EQ(profile.encode(), Fields{}.json());
}

// Keys of 31, 32 and 33 bytes all encode to 44 characters, so the two wrong sizes pass the length
// check and fail on the decoded count. Ports show two kinds of failure: 1023 fits the field but
// breaks the profile rule, while 65536 does not fit and is a decoder error.
TEST(KivoOwnedHostReadProfileTest, RulesAndTheirErrors) {
  // Cutting at 43 drops the one "=" that ends a 32-byte key. With its quotes this text has 45
  // characters, so the line-break case takes the first 44, then adds an escaped break and a new
  // closing quote. That key decodes to 44 characters and gets past the length check.
  const std::string badKey = jsonText(support::base64Encode(keyBytes()).substr(0, 43));
  const std::string invalidProfile = readError(E::invalidProfile);
  const std::string invalidMessage = readError(E::invalidMessage);
  const std::string ok = "ok";
  // Starts from fresh valid fields each time, so no change leaks from one row into the next.
  const auto with = [](auto change) {
    Fields f;
    change(f);
    return f.json();
  };
  const struct {
    const char* name;
    std::string json;
    std::string expected;  // "json" for any decoder error
  } cases[] = {
      {"valid", Fields{}.json(), ok},
      {"extra key", with([](Fields& f) { f.extra = "\"comment\":\"hi\""; }), invalidMessage},
      {"extra key beside a missing field", "{\"contractID\":\"x\",\"comment\":1}", invalidMessage},
      {"extra key beside a mistyped field", with([](Fields& f) {
         // The port has the wrong type and the object has an unknown key; the unknown key decides
         // the error.
         f.port = "\"x\"";
         f.extra = "\"z\":1";
       }),
       invalidMessage},
      {"port 1023", with([](Fields& f) { f.port = "1023"; }), invalidProfile},
      {"port 1024", with([](Fields& f) { f.port = "1024"; }), ok},
      {"port 65535", with([](Fields& f) { f.port = "65535"; }), ok},
      {"port 65536", with([](Fields& f) { f.port = "65536"; }), "json"},
      {"port negative", with([](Fields& f) { f.port = "-1"; }), "json"},
      {"host by name", with([](Fields& f) { f.host = jsonText("localhost"); }), invalidProfile},
      {"host IPv6", with([](Fields& f) { f.host = jsonText("::1"); }), invalidProfile},
      {"host zero padded", with([](Fields& f) { f.host = jsonText("127.000.000.001"); }), invalidProfile},
      {"hostID 256", with([](Fields& f) { f.hostID = jsonText("a" + std::string(255, 'b')); }), ok},
      {"hostID 257", with([](Fields& f) { f.hostID = jsonText("a" + std::string(256, 'b')); }), invalidProfile},
      {"hostID empty", with([](Fields& f) { f.hostID = jsonText(""); }), invalidProfile},
      {"hostID leading dot", with([](Fields& f) { f.hostID = jsonText(".mac"); }), invalidProfile},
      {"hostID leading dash", with([](Fields& f) { f.hostID = jsonText("-mac"); }), invalidProfile},
      {"hostID slash", with([](Fields& f) { f.hostID = jsonText("owned/mac"); }), invalidProfile},
      {"hostID trailing line break", with([](Fields& f) { f.hostID = jsonText("mac\\n"); }), invalidProfile},
      {"workspaceID slash", with([](Fields& f) { f.workspaceID = jsonText("a/b"); }), invalidProfile},
      {"contract upper case", with([](Fields& f) { f.contractID = jsonText("KORVANE.OWNED-HOST.READ-INVITE"); }),
       invalidProfile},
      {"schema 2", with([](Fields& f) { f.schemaVersion = "2"; }), invalidProfile},
      {"key 43 characters", with([&](Fields& f) { f.identityPublicKey = badKey; }), invalidMessage},
      {"key with line break", with([&](Fields& f) { f.identityPublicKey = badKey.substr(0, 44) + "\\n\""; }),
       invalidMessage},
      {"key url-safe", with([](Fields& f) {
         // Three 0xFB bytes encode as "+/v7", so this key contains both characters that the
         // url-safe alphabet replaces.
         support::Bytes k(32, 0xFB);
         std::string t = support::base64Encode(k);
         // One character replaces one character, so the text stays 44 long and is refused for its
         // alphabet, not its length.
         for (char& c : t) c = c == '+' ? '-' : c == '/' ? '_' : c;
         f.identityPublicKey = jsonText(t);
       }),
       invalidMessage},
      {"key 31 bytes",
       with([](Fields& f) { f.identityPublicKey = jsonText(support::base64Encode(support::Bytes(31, 1))); }),
       invalidMessage},
      {"key 33 bytes",
       with([](Fields& f) { f.identityPublicKey = jsonText(support::base64Encode(support::Bytes(33, 1))); }),
       invalidMessage},
      {"key with unused bits set", with([](Fields& f) {
         std::string t = support::base64Encode(support::Bytes(32, 0));
         t[42] = 'B';  // the last digit before "=" carries two unused bits
         f.identityPublicKey = jsonText(t);
       }),
       invalidMessage},
      {"bad contract and bad key", with([&](Fields& f) {
         // With both at fault the contract rule wins, because the profile rules run before the key
         // is decoded.
         f.contractID = jsonText("x");
         f.identityPublicKey = badKey;
       }),
       invalidProfile},
      {"missing key", "{\"contractID\":\"korvane.owned-host.read-invite\"}", "json"},
      {"null", with([](Fields& f) { f.hostID = "null"; }), "json"},
      {"port as text", with([](Fields& f) { f.port = "\"4100\""; }), "json"},
      {"malformed", "{", "json"},
  };
  for (const auto& c : cases) {
    const std::string outcome = outcomeOf([&] { (void)KivoOwnedHostReadProfile::fromData(c.json); });
    if (c.expected == "json") {
      // The row asks just for some JSON error, so the decoder's exact wording is not fixed here.
      EXPECT_TRUE(kivo::testing::isJSONError(outcome)) << c.name << ": " << outcome;
    } else {
      EXPECT_EQ(outcome, c.expected) << c.name;
    }
  }
}

TEST(KivoOwnedHostReadProfileTest, FingerprintIsSha256OfTheKeyBytesInLowerCaseHex) {
  const auto profile = KivoOwnedHostReadProfile::fromData(Fields{}.json());
  // Hashes the raw key bytes on a separate path, so a fingerprint taken over the base64 text would
  // not match.
  const auto digest = platform::crypto::sha256(keyBytes());
  EXPECT_EQ(profile.fingerprint(), support::hex::encodeHex(digest));
  EXPECT_EQ(profile.fingerprint().size(), 64u);
  EXPECT_EQ(profile.fingerprint().find_first_not_of("0123456789abcdef"), std::string::npos);
}

TEST(KivoOwnedHostReadProfileTest, ProfilesDifferingInWorkspaceAreNotEqual) {
  Fields other;
  other.workspaceID = jsonText("workspace-2");
  // The two documents differ in one member, so the inequality can come from nothing else.
  EXPECT_NE(KivoOwnedHostReadProfile::fromData(Fields{}.json()), KivoOwnedHostReadProfile::fromData(other.json()));
  EXPECT_EQ(KivoOwnedHostReadProfile::fromData(Fields{}.json()), KivoOwnedHostReadProfile::fromData(Fields{}.json()));
}

TEST(DecodeExactBase64Test, LengthAlphabetCountAndCanonicalForm) {
  const std::string key = support::base64Encode(keyBytes());
  EXPECT_EQ(decodeExactBase64(key, 32), keyBytes());
  const std::string signature = support::base64Encode(support::Bytes(64, 9));
  // 64 bytes make 22 groups, the last one partly filled, and 22 * 4 = 88.
  EXPECT_EQ(signature.size(), 88u);
  EXPECT_EQ(decodeExactBase64(signature, 64), support::Bytes(64, 9));
  // The texts of 43 and 45 characters fail on length. The other three have 44: the dashes are
  // outside the standard alphabet, and the last two have no padding, so they stand for 33 bytes
  // instead of 32.
  for (const std::string& bad :
       {key.substr(0, 43), key + "=", std::string(44, '-'), signature.substr(0, 44), std::string(43, 'A') + "B"}) {
    EXPECT_EQ(outcomeOf([&] { (void)decodeExactBase64(bad, 32); }), readError(E::invalidMessage)) << bad;
  }
}

}  // namespace
}  // namespace kivo
