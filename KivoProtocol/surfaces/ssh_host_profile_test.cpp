/*
 * Checks how a host profile becomes JSON and comes back, when two profiles count as equal, and
 * which strings its enums accept. The tests start from sampleProfile() and change either the
 * struct or, through replacing and without, its JSON form. The decoding table holds two kinds of
 * row: one with a predicate must decode and satisfy it, one without must fail with the given kind
 * and path. Together they pin the stored format, so a changed key, raw value or optional field
 * shows up here.
 */
#include "KivoProtocol/surfaces/ssh_host_profile.h"

#include <gtest/gtest.h>

#include <functional>

#include "KivoProtocol/surfaces/testing/surfaces_test_support.h"

namespace kivo {
namespace {

using namespace kivo::testing;
using support::json::DecodingError;
using support::json::DecodingErrorKind;
using support::json::Value;
using Policy = SSHHostProfile::AllowedRemoteCommandsPolicy;

TEST(SSHHostProfileCoding, RoundTripsEveryForm) {
  SSHHostProfile bare = sampleProfile();
  // This variant empties optional fields and uses the password form, so the round trip also covers
  // absent values. lastResult still gets a value, because a status without it does not decode.
  bare.authMethod = SSHHostProfile::Password{"password/kim"};
  bare.terminal.ghosttyCompatibleTERM.reset();
  bare.status = {.lastPreflightAt = std::nullopt,
                 .lastResult = SSHHostProfile::PreflightResult::unknown,
                 .cachedRemoteHasTerminfo = std::nullopt,
                 .lastError = std::nullopt};
  bare.modelEndpoint.reset();
  SSHHostProfile privateKey = sampleProfile();
  // With the sample's keychain key and the password above, this brings a third auth case into the
  // round trip.
  privateKey.authMethod = SSHHostProfile::PrivateKeyData{"key-data/1"};
  privateKey.preflight.allowedRemoteCommandsPolicy = Policy::preflightOnly;
  for (const SSHHostProfile& profile : {sampleProfile(), bare, privateKey}) expectRoundTrips(profile);

  const Value json = toValue(sampleProfile());
  // The auth method is written as an object whose single key names the case and holds its
  // reference. Profiles already stored depend on that shape.
  EXPECT_EQ(*json.find("authMethod"), support::json::parse(R"({"keychainKey":{"reference":"ssh-key/build"}})"));
  EXPECT_EQ(*json.find("preflight")->find("allowedRemoteCommandsPolicy")->asString(), "model_preflight");
  // An unset endpoint leaves its key out of the JSON, although an explicit null is accepted on
  // reading.
  EXPECT_EQ(toValue(bare).find("modelEndpoint"), nullptr);
}

// The decoding rules, each row an edit of a stored profile and what decoding it gives.
TEST(SSHHostProfileCoding, DecodingCases) {
  const Value stored = toValue(sampleProfile());
  struct Case {
    const char* what;
    Value json;
    std::function<bool(const SSHHostProfile&)> decodes;  // null: must fail as below
    // Kind, path and description are read only for rows whose predicate is null; rows that decode
    // leave them at their defaults.
    DecodingErrorKind kind = DecodingErrorKind::dataCorrupted;
    const char* path = "";
    const char* description = nullptr;
  };
  // Shared by the row with two known auth keys and the row with none, since both have the wrong
  // number of cases.
  const char* oneKey = "Invalid number of keys found, expected one.";
  // A null clears modelEndpoint or ghosttyCompatibleTERM, but for fallbackTERM it is
  // valueNotFound, because that field must hold a text. Decoding does not limit the port: 0 and
  // 70000 come back unchanged, so code that uses a decoded port cannot assume it is in range. The
  // text "22" is a typeMismatch and is not converted.
  const Case cases[] = {
      {"null endpoint", replacing(stored, {"modelEndpoint"}, Value()),
       [](const SSHHostProfile& p) { return !p.modelEndpoint; }},
      {"no status", without(stored, {"status"}), nullptr, DecodingErrorKind::keyNotFound, "status"},
      {"status without lastResult", without(stored, {"status", "lastResult"}), nullptr, DecodingErrorKind::keyNotFound,
       "status.lastResult"},
      {"snake-case policy", replacing(stored, {"preflight", "allowedRemoteCommandsPolicy"}, Value("model_preflight")),
       [](const SSHHostProfile& p) { return p.preflight.allowedRemoteCommandsPolicy == Policy::modelPreflight; }},
      {"camel-case policy", replacing(stored, {"preflight", "allowedRemoteCommandsPolicy"}, Value("modelPreflight")),
       nullptr, DecodingErrorKind::dataCorrupted, "preflight.allowedRemoteCommandsPolicy"},
      {"two auth cases",
       replacing(stored, {"authMethod"},
                 support::json::parse(R"({"keychainKey":{"reference":"a"},"password":{"reference":"b"}})")),
       nullptr, DecodingErrorKind::typeMismatch, "authMethod", oneKey},
      {"auth case and unknown key",
       replacing(stored, {"authMethod"}, support::json::parse(R"({"password":{"reference":"b"},"token":{}})")),
       [](const SSHHostProfile& p) {
         // The unknown "token" key is not counted, so one known case remains and decoding
         // succeeds. With "keychainKey" beside "password" the count is two and it fails.
         return p.authMethod == SSHHostProfile::AuthMethod(SSHHostProfile::Password{"b"});
       }},
      {"empty auth", replacing(stored, {"authMethod"}, support::json::parse("{}")), nullptr,
       DecodingErrorKind::typeMismatch, "authMethod", oneKey},
      {"auth without reference", replacing(stored, {"authMethod"}, support::json::parse(R"({"password":{}})")), nullptr,
       DecodingErrorKind::keyNotFound, "authMethod.password.reference"},
      {"port 0", replacing(stored, {"port"}, Value(0)), [](const SSHHostProfile& p) { return p.port == 0; }},
      {"port 70000", replacing(stored, {"port"}, Value(70000)),
       [](const SSHHostProfile& p) { return p.port == 70000; }},
      {"port as text", replacing(stored, {"port"}, Value("22")), nullptr, DecodingErrorKind::typeMismatch, "port"},
      {"unknown keys", replacing(replacing(stored, {"extra"}, Value(1)), {"terminal", "extra"}, Value("x")),
       [](const SSHHostProfile& p) { return p == sampleProfile(); }},
      {"null ghostty term", replacing(stored, {"terminal", "ghosttyCompatibleTERM"}, Value()),
       [](const SSHHostProfile& p) { return !p.terminal.ghosttyCompatibleTERM; }},
      {"null fallback term", replacing(stored, {"terminal", "fallbackTERM"}, Value()), nullptr,
       DecodingErrorKind::valueNotFound, "terminal.fallbackTERM"},
      {"unknown transport", replacing(stored, {"modelEndpoint", "transport"}, Value("ssh")), nullptr,
       DecodingErrorKind::dataCorrupted, "modelEndpoint.transport"},
      {"camel-case result", replacing(stored, {"status", "lastResult"}, Value("needs_terminfo")), nullptr,
       DecodingErrorKind::dataCorrupted, "status.lastResult"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // An exception thrown while decoding one of these rows fails the test as well, so the
    // predicate only has to look at the value.
    if (c.decodes) {
      EXPECT_TRUE(c.decodes(fromValue<SSHHostProfile>(c.json)));
      continue;
    }
    EXPECT_TRUE(failsToDecode<SSHHostProfile>(c.json, c.kind, c.path));
    if (c.description != nullptr) {
      // failsToDecode is given just the kind and path, so rows that also fix the message decode a
      // second time to get hold of the error itself.
      try {
        (void)fromValue<SSHHostProfile>(c.json);
      } catch (const DecodingError& e) {
        EXPECT_EQ(e.debugDescription(), c.description);
      }
    }
  }
}

TEST(SSHHostProfileEquality, EveryFieldCountsAndTextsCompareByBytes) {
  SSHHostProfile otherError = sampleProfile();
  otherError.status.lastError = "another error";
  SSHHostProfile otherCase = sampleProfile();
  // The reference text is the same as the sample's keychain key, so only the auth case differs.
  // Equality must compare the case as well as the text.
  otherCase.authMethod = SSHHostProfile::Password{"ssh-key/build"};
  SSHHostProfile composed = sampleProfile();
  composed.displayName = "Caf\u00e9";
  SSHHostProfile decomposed = composed;
  // Both names display alike, but the first ends in one code point (two bytes in UTF-8) and this
  // one in "e" plus a combining accent (three bytes). They must stay unequal, as no Unicode
  // normalization takes place.
  decomposed.displayName = "Cafe\u0301";
  EXPECT_NE(otherError, sampleProfile());
  EXPECT_NE(otherCase, sampleProfile());
  EXPECT_NE(decomposed, composed);
  EXPECT_EQ(sampleProfile().terminfoNameToEnsure(), "xterm-256color");
}

TEST(SSHHostProfileEnums, RawValuesAndLookup) {
  using support::json::fromRawValue;
  using support::json::rawValue;
  EXPECT_EQ(rawValue(Policy::modelPreflight), "model_preflight");
  EXPECT_EQ(fromRawValue<Policy>("preflightOnly"), Policy::preflightOnly);
  // Lookup goes by raw value and not by enumerator name. The two coincide for preflightOnly but
  // differ for modelPreflight, whose raw value is "model_preflight".
  EXPECT_EQ(fromRawValue<Policy>("modelPreflight"), std::nullopt);
  EXPECT_EQ(fromRawValue<SSHHostProfile::InstallScope>("userHomeOnly"), SSHHostProfile::InstallScope::userHomeOnly);
  EXPECT_EQ(fromRawValue<SSHHostProfile::PreflightResult>("authMissing"), SSHHostProfile::PreflightResult::authMissing);
  EXPECT_EQ(fromRawValue<SSHHostProfile::ModelEndpoint::Transport>("korvaneHandoff"),
            SSHHostProfile::ModelEndpoint::Transport::korvaneHandoff);
  // A string that matches no raw value gives nullopt and does not throw.
  EXPECT_EQ(fromRawValue<SSHHostProfile::PreflightResult>("Ready"), std::nullopt);
}

}  // namespace
}  // namespace kivo
