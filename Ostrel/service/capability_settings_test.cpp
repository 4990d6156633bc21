/*
 * Pins the two promises callers lean on: decoding refuses a stored copy that lacks a switch, and a
 * default-constructed value allows nothing without approval. The first test also sends a decoded
 * value through the encoder and back.
 */
#include "Ostrel/service/capability_settings.h"

#include <gtest/gtest.h>

#include "Support/json/codec.h"

namespace ostrel {
namespace {

namespace json = support::json;

TEST(OperatorCapabilitySettingsCoding, EveryKeyIsRequired) {
  // Three of the five values differ from their initializers, so a decoder that left defaults in
  // place would fail. The extra key "unknown" must be ignored.
  const OperatorCapabilitySettings decoded = json::decode<OperatorCapabilitySettings>(
      R"({"fileActionsEnabled":true,"shortcutsEnabled":false,"appLaunchEnabled":true,)"
      R"("requireApprovalForAppControl":false,"requireApprovalForFileMutation":true,"unknown":1})");
  EXPECT_EQ(decoded, (OperatorCapabilitySettings{.fileActionsEnabled = true,
                                                 .shortcutsEnabled = false,
                                                 .appLaunchEnabled = true,
                                                 .requireApprovalForAppControl = false,
                                                 .requireApprovalForFileMutation = true}));
  EXPECT_EQ(json::decode<OperatorCapabilitySettings>(json::encode(decoded)), decoded);
  try {
    (void)json::decode<OperatorCapabilitySettings>(
        R"({"fileActionsEnabled":true,"appLaunchEnabled":true,)"
        R"("requireApprovalForAppControl":false,"requireApprovalForFileMutation":true})");
    // Reached only if decoding returned; without it, a missing exception would let the test pass.
    ADD_FAILURE() << "a missing switch decoded";
  } catch (const json::DecodingError& error) {
    EXPECT_EQ(error.kind(), json::DecodingErrorKind::keyNotFound);
    // The error has to name the absent key.
    EXPECT_EQ(error.key(), "shortcutsEnabled");
  }
}

TEST(OperatorCapabilitySettingsValues, StartRestrictive) {
  const OperatorCapabilitySettings start;
  EXPECT_FALSE(start.fileActionsEnabled);
  EXPECT_FALSE(start.shortcutsEnabled);
  EXPECT_FALSE(start.appLaunchEnabled);
  EXPECT_TRUE(start.requireApprovalForAppControl);
  EXPECT_TRUE(start.requireApprovalForFileMutation);
}

}  // namespace
}  // namespace ostrel
