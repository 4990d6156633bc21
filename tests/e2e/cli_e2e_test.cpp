// The stand-in's own command line, as a person meets it.
#include <gtest/gtest.h>

#include "tests/e2e/korvane_session.h"

namespace korvane::testing {
namespace {

TEST(KorvaneCommandLine, HelpListsTheCommandsAndUnknownCommandsAreUsageErrors) {
  KorvaneSession session;
  const KorvaneRun help = session.run({"--help"});
  EXPECT_EQ(help.exitStatus, 0);
  EXPECT_NE(help.standardOutput.find("usage: korvane"), std::string::npos);

  const KorvaneRun unknown = session.run({"frobnicate"});
  EXPECT_EQ(unknown.exitStatus, 64);
  EXPECT_EQ(unknown.standardError, "korvane: unknown command \"frobnicate\" (see korvane --help)\n");
  EXPECT_EQ(unknown.standardOutput, "");

  const KorvaneRun json = session.run({"--json", "frobnicate"});
  EXPECT_EQ(json.exitStatus, 64);
  const support::json::Value answer = json.json();
  const support::json::Value* error = answer.find("error");
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(*error->asString(), "unknown command \"frobnicate\" (see korvane --help)");
}

}  // namespace
}  // namespace korvane::testing
