#include "Brannic/core/runner_host_entry.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>
#include <stdexcept>
#include <thread>

#include "KivoProtocol/runner_host/testing/runner_host_test_support.h"
#include "Platform/process/pipe.h"
#include "Platform/process/test_child.h"
#include "Support/json/codec.h"

namespace brannic {

using kivo::runner_host::RunnerHostExecutionResult;
using kivo::runner_host::RunnerHostInvocation;
using kivo::runner_host::RunnerHostParentProcessIdentity;
namespace host_test = kivo::runner_host::test;

namespace {

TEST(RunnerHostEntry, ModeIsChosenByTheWholeArgumentVector) {
  EXPECT_TRUE(selectMode({"brannic", "--kivo-desktop-v1"}).desktop);
  EXPECT_FALSE(selectMode({"brannic", "--kivo-desktop-v1"}).internet);
  EXPECT_TRUE(selectMode({"brannic", "--kivo-desktop-v1", "--internet"}).internet);
  // A word too many is not ignored: the whole vector falls back to invocation mode.
  EXPECT_FALSE(selectMode({"brannic", "--kivo-desktop-v1", "--internet", "x"}).desktop);
  EXPECT_FALSE(selectMode({"brannic", "--internet", "--kivo-desktop-v1"}).desktop);
  EXPECT_FALSE(selectMode({"brannic", "--KIVO-DESKTOP-V1"}).desktop);
  EXPECT_FALSE(selectMode({"brannic"}).desktop);
  EXPECT_FALSE(selectMode({}).desktop);
}

// What the host application gives is taken; anything else is named by its first word not taken.
TEST(RunnerHostEntry, OnlyTheStartersFormsAreTaken) {
  // The expected index counts from the word after the program's name, so the "x" in third place is
  // 2.
  const std::pair<std::vector<std::string>, std::optional<std::size_t>> cases[] = {
      {{}, std::nullopt},
      {{"--kivo-desktop-v1"}, std::nullopt},
      {{"--kivo-desktop-v1", "--internet"}, std::nullopt},
      {{"--kivo-desktop-v1", "--internet", "x"}, 2},
      {{"--kivo-desktop-v1", "--frobnicate"}, 1},
      {{"--internet", "--kivo-desktop-v1"}, 0},
      {{"--KIVO-DESKTOP-V1"}, 0},
      {{"--version"}, 0},
      {{"invocation.json"}, 0},
  };
  for (const auto& [arguments, expected] : cases) {
    // Calling front() on an empty vector is undefined, and the first case is empty.
    SCOPED_TRACE(arguments.empty() ? "(none)" : arguments.front());
    EXPECT_EQ(firstArgumentNotTaken(arguments), expected);
    // Whatever is taken selects a mode of the starter's: none, or desktop.
    std::vector<std::string> whole{"brannic"};
    // selectMode expects the program's name in front and firstArgumentNotTaken does not, so the
    // name is added before the two are compared.
    whole.insert(whole.end(), arguments.begin(), arguments.end());
    if (!expected) {
      EXPECT_EQ(selectMode(whole).desktop, !arguments.empty());
    }
  }
}

struct EntryRun {
  int status = -1;
  std::string output;
};

// The whole input is written before anything reads it, so it has to fit in the pipe's buffer; a
// larger one would block here with no reader.
EntryRun runWith(const std::string& input, const InvocationDispatcher& dispatch) {
  auto in = platform::process::makePipe();
  auto out = platform::process::makePipe();
  EXPECT_EQ(::write(in->writeEnd.get(), input.data(), input.size()), static_cast<ssize_t>(input.size()));
  // End of file is what completes the input. With this end left open, the read would go on until
  // its deadline.
  in->writeEnd.reset();
  EntryRun run;
  run.status = runInvocationMode(in->readEnd.get(), out->writeEnd.get(), dispatch);
  out->writeEnd.reset();
  run.output = platform::process::testing::readToEnd(out->readEnd.get());
  return run;
}

TEST(RunnerHostEntry, WritesOneLineOrNothing) {
  const RunnerHostInvocation invocation = host_test::invocation(host_test::descriptor("git.status", "/w"), "/j");
  const std::string document = support::json::encode(invocation);
  const EntryRun answered = runWith(document, [](const RunnerHostInvocation& i) {
    return RunnerHostExecutionResult::refusal(i, "invocation_rejected", "text");
  });
  EXPECT_EQ(answered.status, 0);
  EXPECT_EQ(answered.output.back(), '\n');
  // The first line feed is also the last character, which proves exactly one line.
  EXPECT_EQ(answered.output.find('\n'), answered.output.size() - 1);
  EXPECT_EQ(support::json::decode<RunnerHostExecutionResult>(answered.output).planID, invocation.planID);

  const EntryRun unencodable = runWith(document, [](const RunnerHostInvocation& i) {
    // These two bytes are not valid UTF-8, so the result cannot be encoded. The failure comes
    // before the first write, which is why the output stays empty.
    return RunnerHostExecutionResult::refusal(i, "invocation_rejected", std::string("\xFF\xFE", 2));
  });
  EXPECT_EQ(unencodable.status, 70);
  EXPECT_EQ(unencodable.output, "");

  // A standard output nobody reads any more: the line cannot be written, so no result was.
  auto in = platform::process::makePipe();
  auto out = platform::process::makePipe();
  ASSERT_EQ(::write(in->writeEnd.get(), document.data(), document.size()), static_cast<ssize_t>(document.size()));
  in->writeEnd.reset();
  // With its only reader gone, a plain write would raise SIGPIPE and by default end the test
  // process; the write that avoids the signal reports a failure instead.
  out->readEnd.reset();
  EXPECT_EQ(runInvocationMode(in->readEnd.get(), out->writeEnd.get(),
                              [](const RunnerHostInvocation& i) { return RunnerHostExecutionResult::start(i); }),
            70);

  bool dispatched = false;
  // This is well-formed JSON whose planID has the wrong type, so the read succeeds and the decode
  // fails. The dispatcher must not see the half-filled invocation.
  const EntryRun unreadable = runWith("{\"planID\":null}", [&](const RunnerHostInvocation& i) {
    dispatched = true;
    return RunnerHostExecutionResult::start(i);
  });
  EXPECT_EQ(unreadable.status, 64);
  EXPECT_EQ(unreadable.output, "");
  EXPECT_FALSE(dispatched);
}

// The parent as the identity checks answer for it; `parentSigned` false answers as for any other parent.
class ParentIdentity : public RunnerHostIdentityChecks {
 public:
  explicit ParentIdentity(bool parentSigned) : parentSigned_(parentSigned) {}
  std::optional<std::string> ownerTeamIdentifier() const override { return "TEAM123456"; }
  std::optional<RunnerHostParentProcessIdentity> parentProcessIdentity(pid_t pid) const override {
    if (!parentSigned_) return std::nullopt;
    // The team equals the one ownerTeamIdentifier gives, which is the value runDesktopMode hands
    // to matches.
    return RunnerHostParentProcessIdentity{pid, "com.velmora.korvane", "TEAM123456", "com.velmora.korvane", true, true};
  }
  bool verifyRunnerHostSignature() const override { return true; }
  bool hasAppGroupEntitlement() const override { return true; }
  std::optional<std::string> bundleIdentifier() const override { return std::nullopt; }
  std::optional<std::string> bundleVersion() const override { return std::nullopt; }

 private:
  bool parentSigned_;
};

struct DesktopRun {
  int status = -1;
  std::string output;
  // Set when the factory is called, which tells a refused parent from a session that was built but
  // failed to start.
  bool built = false;
  // Empty until start is called, so a start without internet and no start at all stay distinct.
  std::optional<bool> startedWithInternet;
  bool ran = false;
};

// Desktop mode with a session that writes one line when it runs, or throws `startError` on start.
DesktopRun runDesktop(bool parentSigned, bool internet, std::optional<std::string> startError) {
  auto out = platform::process::makePipe();
  DesktopRun run;
  run.status = runDesktopMode(ParentIdentity(parentSigned), internet, out->writeEnd.get(),
                              [&](std::function<void(std::string_view)> writeLine) {
                                run.built = true;
                                DesktopSession session;
                                session.start = [&run, startError](bool withInternet) {
                                  // Recorded before the throw, so a failed start still shows which
                                  // flag reached it.
                                  run.startedWithInternet = withInternet;
                                  if (startError) throw std::runtime_error(*startError);
                                };
                                session.run = [&run, writeLine] {
                                  run.ran = true;
                                  writeLine(R"({"ready":true})");
                                };
                                return session;
                              });
  out->writeEnd.reset();
  run.output = platform::process::testing::readToEnd(out->readEnd.get());
  return run;
}

TEST(RunnerHostEntry, DesktopModeRunsTheSessionItIsGivenOnlyForTheSignedParent) {
  struct Case {
    const char* name;
    bool parentSigned;
    bool internet;
    std::optional<std::string> startError;
    int status;
    std::string output;
    bool built;
    bool ran;
  };
  // In the last case the quotes inside the message come out escaped, so the line remains valid
  // JSON; the status is still 0, and run is not called after the failed start.
  const Case cases[] = {
      {"unverified parent", false, false, std::nullopt, 77, "", false, false},
      {"session runs", true, false, std::nullopt, 0, "{\"ready\":true}\n", true, true},
      {"internet reaches the start", true, true, std::nullopt, 0, "{\"ready\":true}\n", true, true},
      {"failed start", true, true, "no \"runtime\"", 0, "{\"error\":\"no \\\"runtime\\\"\"}\n", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const DesktopRun run = runDesktop(c.parentSigned, c.internet, c.startError);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.output, c.output);
    EXPECT_EQ(run.built, c.built);
    EXPECT_EQ(run.ran, c.ran);
    // For a refused parent the optional is empty, and an empty optional does not equal false, so
    // the comparison is made only for sessions that were built.
    if (c.built) {
      EXPECT_EQ(run.startedWithInternet, c.internet);
    }
  }
}

}  // namespace
}  // namespace brannic
