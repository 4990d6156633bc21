/*
 * Checks the environment rules by bending one valid environment. validEnvironment() supplies the
 * starting point, each table row changes it and says whether it should still pass, and the loop
 * compares that with validateEnvironment. A second test fixes the order of allowedWorkingRoots,
 * with and without a workspace. Refusals share one error, so the row's name, printed on failure,
 * tells them apart.
 */
#include "KivoProtocol/runner_host/execution_environment_rules.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace kivo::runner_host {
namespace {

// The baseline has to satisfy every rule at once, or a refused row would prove nothing about its
// own change.
RunnerHostExecutionEnvironment validEnvironment() {
  RunnerHostExecutionEnvironment environment;
  environment.environmentID = "env-1";
  environment.environmentHash = std::string(64, 'a');
  environment.taskRoot = "/tasks/t1";
  // This lies outside the task root, which is allowed; staging and scratch below must stay inside
  // it.
  environment.workspaceRoot = "/work/project";
  environment.stagingRoot = "/tasks/t1/staging";
  environment.scratchRoot = "/tasks/t1/scratch";
  // Apart from the task root and the workspace, as read-only roots must be from writable ones.
  environment.readOnlyRoots = {"/opt/reference"};
  environment.cancellationHandleID = "cancel-1";
  environment.maxDeadlineMilliseconds = 60'000;
  environment.maxOutputBytes = 65'536;
  environment.maxProcessCount = 8;
  environment.networkMode = "deny_by_default";
  return environment;
}

// A plain flag is enough for the expected result because there is just one possible error.
struct EnvironmentCase {
  const char* name;
  std::function<void(RunnerHostExecutionEnvironment&)> change;
  bool accepted;
};

TEST(RunnerHostExecutionEnvironmentRules, AcceptsAndRefusesAsATable) {
  // Limits are probed at the bound, one above it and at zero. The strings with a NUL pass an
  // explicit length, such as 20 for 17 bytes of path, the NUL and "/x"; without it the text would
  // end at the NUL and look like a valid root.
  const std::vector<EnvironmentCase> cases{
      {"valid", [](auto&) {}, true},
      {"deadline at bound", [](auto& e) { e.maxDeadlineMilliseconds = 1'800'000; }, true},
      {"deadline above bound", [](auto& e) { e.maxDeadlineMilliseconds = 1'800'001; }, false},
      {"deadline zero", [](auto& e) { e.maxDeadlineMilliseconds = 0; }, false},
      {"output at bound", [](auto& e) { e.maxOutputBytes = 65'536; }, true},
      {"output above bound", [](auto& e) { e.maxOutputBytes = 65'537; }, false},
      {"output zero", [](auto& e) { e.maxOutputBytes = 0; }, false},
      {"processes at bound", [](auto& e) { e.maxProcessCount = 64; }, true},
      {"processes above bound", [](auto& e) { e.maxProcessCount = 65; }, false},
      {"processes zero", [](auto& e) { e.maxProcessCount = 0; }, false},
      {"id of 256 bytes", [](auto& e) { e.environmentID = std::string(256, 'x'); }, true},
      {"id of 257 bytes", [](auto& e) { e.environmentID = std::string(257, 'x'); }, false},
      {"empty cancellation handle", [](auto& e) { e.cancellationHandleID.clear(); }, false},
      {"hash of 63 digits", [](auto& e) { e.environmentHash = std::string(63, 'a'); }, false},
      {"upper-case hash", [](auto& e) { e.environmentHash = std::string(64, 'A'); }, true},
      {"network mode in other case", [](auto& e) { e.networkMode = "Deny_By_Default"; }, false},
      {"task root /", [](auto& e) { e.taskRoot = "/"; }, false},
      {"relative task root", [](auto& e) { e.taskRoot = "tasks/t1"; }, false},
      {"doubled separator", [](auto& e) { e.workspaceRoot = "/work//project"; }, false},
      {"dot component", [](auto& e) { e.workspaceRoot = "/work/./project"; }, false},
      {"dot-dot component", [](auto& e) { e.workspaceRoot = "/work/../project"; }, false},
      {"trailing slash", [](auto& e) { e.workspaceRoot = "/work/project/"; }, false},
      {"reverse solidus", [](auto& e) { e.workspaceRoot = "/work\\project"; }, false},
      // A root is handed to the child as one path (TMPDIR) and would be checked as another.
      {"NUL in the scratch root", [](auto& e) { e.scratchRoot = std::string("/tasks/t1/scratch\0/x", 20); }, false},
      {"NUL in a read-only root", [](auto& e) { e.readOnlyRoots = {std::string("/opt/tools\0", 11)}; }, false},
      {"staging equal to task root",
       [](auto& e) {
         // Staging now covers the whole task root, so the baseline's scratch root would lie inside
         // it and break the apartness rule. Dropping scratch leaves equality with the task root as
         // the one thing tested.
         e.stagingRoot = "/tasks/t1";
         e.scratchRoot.reset();
       },
       true},
      {"staging sibling sharing a name prefix", [](auto& e) { e.stagingRoot = "/tasks/t1-staging"; }, false},
      {"scratch inside staging", [](auto& e) { e.scratchRoot = "/tasks/t1/staging/scratch"; }, false},
      {"staging equal to scratch", [](auto& e) { e.stagingRoot = "/tasks/t1/scratch"; }, false},
      {"read-only root equal to workspace", [](auto& e) { e.readOnlyRoots = {"/work/project"}; }, false},
      {"read-only root inside workspace", [](auto& e) { e.readOnlyRoots = {"/work/project/vendor"}; }, false},
      {"read-only root containing workspace", [](auto& e) { e.readOnlyRoots = {"/work"}; }, false},
      {"read-only root with a bad form", [](auto& e) { e.readOnlyRoots = {"/ref/"}; }, false},
      {"workspace outside task root", [](auto& e) { e.workspaceRoot = "/elsewhere"; }, true},
  };
  for (const EnvironmentCase& c : cases) {
    // A new copy per row keeps changes from adding up.
    RunnerHostExecutionEnvironment environment = validEnvironment();
    c.change(environment);
    const auto refused = validateEnvironment(environment);
    if (c.accepted) {
      EXPECT_FALSE(refused.has_value()) << c.name;
    } else {
      EXPECT_EQ(refused, RunnerHostContractError::invalidWorkingDirectory) << c.name;
    }
  }
}

// The comparison depends on order: workspace, task root, read-only roots. Staging and scratch are
// set in the baseline yet must not appear.
TEST(RunnerHostExecutionEnvironmentRules, AllowedWorkingRootsInOrder) {
  RunnerHostExecutionEnvironment environment = validEnvironment();
  EXPECT_EQ(allowedWorkingRoots(environment),
            (std::vector<std::string>{"/work/project", "/tasks/t1", "/opt/reference"}));
  // Without a workspace the task root moves to the front; no empty entry is left in its place.
  environment.workspaceRoot.reset();
  EXPECT_EQ(allowedWorkingRoots(environment), (std::vector<std::string>{"/tasks/t1", "/opt/reference"}));
}

}  // namespace
}  // namespace kivo::runner_host
