/*
 * Drives validateDescriptor through one table. Each row starts from a git.commit descriptor that
 * passes, applies a small change and names the error expected, or nullopt for acceptance. Because
 * the validator stops at the first broken rule, a row's change leaves the earlier rules intact
 * unless the order itself is under test.
 */
#include "KivoProtocol/runner_host/descriptor_validation.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "KivoProtocol/runner_host/testing/runner_host_test_support.h"

namespace kivo::runner_host {
namespace {

using Error = RunnerHostContractError;
const std::string kRoot = "/tasks/t1";
const std::string kSha(64, 'a');

// One row: `change` edits a fresh descriptor in place, and `name` is printed when the row fails.
struct DescriptorCase {
  const char* name;
  std::function<void(RunnerHostCommandDescriptor&)> change;
  std::optional<Error> expected;
};

TEST(RunnerHostDescriptorValidation, RulesInOrderAsATable) {
  const std::vector<DescriptorCase> cases{
      {"valid", [](auto&) {}, std::nullopt},
      {"unknown command beats every other fault",
       [](auto& d) {
         // All three edits break a rule, but the catalog lookup runs first and decides the answer.
         d.commandID = "git.rebase";
         d.workingRoot = "relative";
         d.deadlineMilliseconds = 0;
       },
       Error::unknownCommand},
      {"environment required", [](auto& d) { d.environment.reset(); }, Error::unsupportedCapability},
      {"environment not needed",
       [](auto& d) {
         // A command that can run without an environment skips the environment checks, so its
         // working root is held only to the general bounds.
         d.commandID = "git.status";
         d.argv = {"status", "--short", "--branch"};
         d.environment.reset();
       },
       std::nullopt},
      {"environment fails its own rules", [](auto& d) { d.environment->maxProcessCount = 0; },
       Error::invalidWorkingDirectory},
      {"deadline above the environment's", [](auto& d) { d.deadlineMilliseconds = 60'001; },
       Error::invalidWorkingDirectory},
      {"output above the environment's", [](auto& d) { d.environment->maxOutputBytes = 1024; },
       Error::invalidWorkingDirectory},
      {"working root not an allowed root", [](auto& d) { d.workingRoot = "/tasks/t1/src"; },
       Error::invalidWorkingDirectory},
      {"working root with a dot segment and trailing slash", [](auto& d) { d.workingRoot = "/tasks/./t1/"; },
       std::nullopt},
      {"33 arguments", [](auto& d) { d.argv = std::vector<std::string>(33, "x"); }, Error::invalidArguments},
      {"argument of 8,193 bytes",
       [](auto& d) {
         // Three arguments keep the count within 32, so the 8,193-byte message is what breaks the
         // bound of 8,192.
         d.argv = {"commit", "-m", std::string(8'193, 'x')};
       },
       Error::invalidArguments},
      {"argument with a carriage return",
       [](auto& d) {
         d.argv = {"commit", "-m", "a\rb"};
       },
       Error::invalidArguments},
      {"argument rule of the command",
       [](auto& d) {
         d.argv = {"commit", "-m", ""};
       },
       Error::invalidArguments},
      {"cwd parent component", [](auto& d) { d.cwd = "src/../.."; }, Error::invalidWorkingDirectory},
      {"cwd absolute", [](auto& d) { d.cwd = "/src"; }, Error::invalidWorkingDirectory},
      {"cwd tilde", [](auto& d) { d.cwd = "~"; }, Error::invalidWorkingDirectory},
      {"cwd tilde directory", [](auto& d) { d.cwd = "~/src"; }, std::nullopt},
      {"cwd too long", [](auto& d) { d.cwd = std::string(2'049, 'c'); }, Error::invalidWorkingDirectory},
      {"stdin at bound", [](auto& d) { d.stdin = support::Bytes(262'144, 'x'); }, std::nullopt},
      {"stdin above bound", [](auto& d) { d.stdin = support::Bytes(262'145, 'x'); }, Error::inputTooLarge},
      {"empty stdin", [](auto& d) { d.stdin = support::Bytes(); }, std::nullopt},
      {"output limit zero", [](auto& d) { d.outputLimitBytes = 0; }, Error::outputLimitExceeded},
      {"deadline zero", [](auto& d) { d.deadlineMilliseconds = 0; }, Error::deadlineOutOfRange},
      {"linux with stdin",
       [](auto& d) {
         d.commandID = "linux.run.v1";
         d.argv = {"sh", "main.sh", kSha, kSha};
         // Empty input still counts as input here: the worker rule tests presence, not size,
         // although git.commit accepts the same value.
         d.stdin = support::Bytes();
       },
       Error::unsupportedCapability},
      {"linux deadline 999",
       [](auto& d) {
         d.commandID = "linux.run.v1";
         d.argv = {"sh", "main.sh", kSha, kSha};
         // 999 ms satisfies the general range of 1 to 1,800,000, so the refusal comes from the
         // Linux minimum.
         d.deadlineMilliseconds = 999;
       },
       Error::unsupportedCapability},
      {"linux deadline 300,001",
       [](auto& d) {
         d.commandID = "linux.run.v1";
         d.argv = {"sh", "main.sh", kSha, kSha};
         d.deadlineMilliseconds = 300'001;
         // Raising the environment's maximum leaves the Linux ceiling of 300,000 as the sole
         // deadline rule broken by 300,001.
         d.environment->maxDeadlineMilliseconds = 1'800'000;
       },
       Error::unsupportedCapability},
      {"linux cwd other than .",
       [](auto& d) {
         d.commandID = "linux.run.v1";
         d.argv = {"sh", "main.sh", kSha, kSha};
         d.cwd = "src";
       },
       Error::unsupportedCapability},
      {"linux valid",
       [](auto& d) {
         // Passing needs the helper's descriptor to have no stdin, a cwd of "." and a deadline
         // from 1,000 to 300,000 ms, since this row leaves them alone.
         d.commandID = "linux.run.v1";
         d.argv = {"sh", "main.sh", kSha, kSha};
       },
       std::nullopt},
      {"apple without environment",
       [](auto& d) {
         d.commandID = "xcode.apple.run.v1";
         d.argv = {"swift"};
         // With the environment gone, the catalog's requirement and the worker rule lead to the
         // same error, so the row holds whichever answers.
         d.environment.reset();
       },
       Error::unsupportedCapability},
  };
  for (const DescriptorCase& c : cases) {
    // Built anew in the loop so that one row's edits cannot reach the next.
    RunnerHostCommandDescriptor d = test::descriptor("git.commit", kRoot, {"commit", "-m", "message"});
    c.change(d);
    EXPECT_EQ(validateDescriptor(d), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace kivo::runner_host
