/*
 * Checks that a settings patch keeps "absent" apart from "present but false or blank", in isEmpty
 * and in the JSON it writes. Further tests cover the full record and the tolerance of the decoder.
 */
#include "KivoProtocol/wire/settings_patch.h"

#include <gtest/gtest.h>

#include "KivoProtocol/wire/testing/wire_test_support.h"

namespace kivo {
namespace {

using namespace kivo::testing;
using support::json::DecodingErrorKind;

TEST(KivoSettingsPatchEmptiness, AnyPresentFieldCounts) {
  EXPECT_TRUE(KivoSettingsPatch{}.isEmpty());
  // Each patch sets one field, mostly to false or an empty text, so an emptiness test that looked
  // at the values instead of their presence would fail.
  const KivoSettingsPatch present[] = {
      {.muted = false},          {.quietModeEnabled = true},
      {.voiceEnabled = false},   {.screenWatchEnabled = false},
      {.remoteAccessMode = ""},  {.tailscaleHostname = ""},
      {.remoteAccessToken = ""}, {.allowPairedKivoHubWake = false},
  };
  for (const KivoSettingsPatch& patch : present) EXPECT_FALSE(patch.isEmpty()) << encodeWire(patch);
}

TEST(KivoSettingsPatchCoding, WritesOnlyPresentFields) {
  EXPECT_EQ(encodeWire(KivoSettingsPatch{}), "{}");
  EXPECT_TRUE(decodeWire<KivoSettingsPatch>("{}").isEmpty());
  EXPECT_EQ(encodeWire(KivoSettingsPatch{.muted = false}), R"({"muted":false})");
  const KivoSettingsPatch full{.muted = true,
                               .quietModeEnabled = false,
                               .voiceEnabled = true,
                               .screenWatchEnabled = false,
                               .remoteAccessMode = "tailscale",
                               .tailscaleHostname = "mac.tail.net",
                               .remoteAccessToken = "s3cret",
                               .allowPairedKivoHubWake = true};
  // All eight fields are set, so a field left out of the description would lower this count.
  EXPECT_EQ(wireKeys(full).size(), 8u);
  EXPECT_EQ(wireRoundTrip(full), full);
  EXPECT_NE(full, KivoSettingsPatch{});
}

TEST(KivoSettingsPatchCoding, TolerantButTyped) {
  // Null reads as absent, and keys are matched exactly: "VoiceEnabled" and "muted_" are ignored,
  // so nothing is set.
  EXPECT_EQ(decodeWire<KivoSettingsPatch>(R"({"voiceEnabled":null,"VoiceEnabled":true,"muted_":1})"),
            KivoSettingsPatch{});
  // Tolerance ends at a known key with a value of the wrong type: the number 1 is not taken for
  // true.
  expectDecodingFailures<KivoSettingsPatch>({
      {R"({"voiceEnabled":"true"})", DecodingErrorKind::typeMismatch, "voiceEnabled"},
      {R"({"muted":1})", DecodingErrorKind::typeMismatch, "muted"},
      {R"({"remoteAccessMode":3})", DecodingErrorKind::typeMismatch, "remoteAccessMode"},
  });
}

}  // namespace
}  // namespace kivo
