#include "KivoProtocol/runner_host/runner_host_linux_invocation.h"

#include <gtest/gtest.h>

#include "KivoProtocol/runner_host/runner_host_linux_error.h"

namespace kivo::runner_host {
namespace {

const std::string kSource(64, 'a');
const std::string kManifest(64, 'b');

TEST(RunnerHostLinuxInvocation, ParsesFourWords) {
  const auto parsed = RunnerHostLinuxInvocation::parse({"node", "src/app.js", kSource, kManifest});
  EXPECT_EQ(parsed, (RunnerHostLinuxInvocation{"node", "src/app.js", kSource, kManifest}));
}

TEST(RunnerHostLinuxInvocation, RefusesEveryBrokenRuleWithOneSentence) {
  std::string upper = kSource;
  upper[0] = 'A';
  const std::vector<std::vector<std::string>> cases = {
      {"sh", "main.sh", kSource},
      {"sh", "main.sh", kSource, kManifest, "extra"},
      {"bash", "main.sh", kSource, kManifest},
      {"sh", "/abs/main.sh", kSource, kManifest},
      {"sh", "../main.sh", kSource, kManifest},
      {"sh", "main.sh", upper, kManifest},
      {"sh", "main.sh", kSource, upper},
      {"sh", "main.sh", kSource.substr(1), kManifest},
  };
  for (const auto& arguments : cases) {
    try {
      RunnerHostLinuxInvocation::parse(arguments);
      ADD_FAILURE() << "accepted " << arguments.size() << " words starting " << arguments[0];
    } catch (const RunnerHostLinuxError& error) {
      EXPECT_EQ(error.description(), runner_host_linux_text::invalidArguments);
    }
  }
}

}  // namespace
}  // namespace kivo::runner_host
