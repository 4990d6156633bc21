#include "Ostrel/service/mutation_operations.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include "Ostrel/service/mutation_test_support.h"

namespace ostrel {
namespace {

using Op = kivo::WorkspaceMutationOperation;

// An append whose single write the kernel cuts short (a file-size limit reached mid-write)
// counts what was written and answers "partial", "short_write". The limit is set in a child
// process, once the target is open, so that nothing else of the test is held to it.
int shortAppendInChild() {
  platform::fs::testing::ScratchDir state;
  testing::Workspace workspace;
  testing::BrokerHarness harness(state.path());
  workspace.write("t.log", "0123456789");
  kivo::WorkspaceMutationRequest request = testing::requestFor(workspace, Op::append, "t.log", harness.clock.now());
  testing::setContent(request, std::string(100, 'x'));
  request = harness.signed_(request);
  harness.clock.onRead([&] {
    if (!testing::processHasOpen(workspace.path("t.log"))) return false;
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{50, RLIM_INFINITY};
    return ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
  });
  const auto response = harness.broker.execute(request);
  if (testing::summary(response) != "partial/partial/unknown/not_available/reconcile_by_identity/short_write") return 1;
  if (response.errorMessage != "Workspace mutation append performed a short write; the result is partial.") return 2;
  if (response.bytes != 40) return 3;
  if (workspace.read("t.log") != "0123456789" + std::string(40, 'x')) return 4;
  return 0;
}

TEST(MutationOperations, AShortAppendIsPartialAndCounted) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::exit(shortAppendInChild()), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace ostrel
