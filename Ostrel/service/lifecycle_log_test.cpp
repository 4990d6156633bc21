/*
 * Checks the wording of the log lines, which events reach the process log, and how the process
 * ends on a signal. Wording is compared on the returned text, logging through a capture of the
 * process log, and the signal in a child process, since the call under test does not return.
 */
#include "Ostrel/service/lifecycle_log.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "Platform/log/process_log.h"

namespace ostrel {
namespace {

using platform::xpc::PeerDecision;
using platform::xpc::PeerRefusal;

TEST(LifecycleLog, TheStartNamesPidSocketAndVersion) {
  EXPECT_EQ(startedLine(1234, "/run/user/1000/korvane/com.velmora.korvane.ostrel.sock", "1.0 (1)"),
            "started: pid 1234, socket /run/user/1000/korvane/com.velmora.korvane.ostrel.sock, version 1.0 (1)");
}

TEST(LifecycleLog, ARefusalNamesTheClientAsFarAsKnownAndWhy) {
  // Each decision sets only the fields its case needs; what is left at its default shows how the
  // line copes with missing facts.
  PeerDecision unsignedClient;
  unsignedClient.refusal = PeerRefusal::codeRejected;
  unsignedClient.codeFailure = platform::codesign::Failure{platform::codesign::CodeSignError::codeUnsigned, {}};
  unsignedClient.pid = 4321;
  unsignedClient.uid = 1000;
  unsignedClient.executable = "/tmp/copy/Korvane.app/Contents/MacOS/korvane";
  PeerDecision otherUser;
  otherUser.refusal = PeerRefusal::otherUser;
  otherUser.pid = 77;
  otherUser.uid = 65534;
  // The pid stays unset, so the line speaks of unknown credentials instead of printing a number.
  PeerDecision unknown;
  unknown.refusal = PeerRefusal::credentialsUnavailable;
  PeerDecision noRequirement;
  noRequirement.refusal = PeerRefusal::noRequirement;
  noRequirement.pid = 12;
  noRequirement.uid = 1000;
  noRequirement.executable = "/usr/bin/socat";
  const struct {
    const char* name;
    PeerDecision decision;
    std::string line;
  } cases[] = {
      {"unsigned", unsignedClient,
       "refused a client: pid 4321 (uid 1000, /tmp/copy/Korvane.app/Contents/MacOS/korvane): its code does not "
       "satisfy the client requirement: The code is not signed."},
      {"another user, executable unreadable", otherUser,
       "refused a client: pid 77 (uid 65534): it runs as another user"},
      {"no credentials", unknown,
       "refused a client: a process whose credentials are unknown: its credentials could not be read"},
      {"no requirement", noRequirement,
       "refused a client: pid 12 (uid 1000, /usr/bin/socat): the service has no client requirement and admits no "
       "client"},
  };
  // The case name is printed on failure, since all cases share this one expectation.
  for (const auto& entry : cases) EXPECT_EQ(refusalLine(entry.decision), entry.line) << entry.name;
}

TEST(LifecycleLog, EachEventIsOneLineOfTheProcessLog) {
  platform::log::ProcessLogCapture capture;
  // The uid is left unset and appears as 0 in the line, because a known pid brings the uid with
  // it.
  PeerDecision gone;
  gone.refusal = PeerRefusal::processGone;
  gone.pid = 9;
  logStarted(1, "/s.sock", "2.0 (7)");
  logRefusal(gone);
  logEnding("no client for 60 s");
  // The whole list is compared, so an extra line or a changed order fails as well.
  EXPECT_EQ(capture.messages(),
            (std::vector<std::string>{"started: pid 1, socket /s.sock, version 2.0 (7)",
                                      "refused a client: pid 9 (uid 0): it ended while it was being checked",
                                      "ending: no client for 60 s"}));
}

// A client that hung up before it was judged (one that only looked who listens, or ended under
// the check) leaves no refusal line; one that waited for the verdict does, whatever the reason.
TEST(LifecycleLog, OnlyClientsThatWaitedForTheVerdictAreLoggedAsRefused) {
  // The common base of the cases: only the reason and `hungUp` vary, so a difference in logging
  // can come from nothing else.
  PeerDecision changed;
  changed.refusal = PeerRefusal::codeRejected;
  changed.codeFailure = platform::codesign::Failure{platform::codesign::CodeSignError::guestChanged, {}};
  changed.pid = 31;
  changed.uid = 1000;
  const struct {
    const char* name;
    PeerRefusal refusal;
    bool hungUp;
    bool logged;
  } cases[] = {
      {"changed under the check, hung up", PeerRefusal::codeRejected, true, false},
      {"changed under the check, still connected", PeerRefusal::codeRejected, false, true},
      {"ended, hung up", PeerRefusal::processGone, true, false},
      {"another user, hung up", PeerRefusal::otherUser, true, false},
      {"another user, still connected", PeerRefusal::otherUser, false, true},
      {"no requirement, hung up", PeerRefusal::noRequirement, true, false},
  };
  for (const auto& entry : cases) {
    // A new capture for each case keeps an earlier case's line out of the comparison.
    platform::log::ProcessLogCapture capture;
    PeerDecision decision = changed;
    decision.refusal = entry.refusal;
    decision.hungUp = entry.hungUp;
    logRefusal(decision);
    // The expected text is built by refusalLine itself, so this test decides only whether a line
    // is written; its wording is checked above.
    const std::vector<std::string> expected =
        entry.logged ? std::vector<std::string>{refusalLine(decision)} : std::vector<std::string>{};
    EXPECT_EQ(capture.messages(), expected) << entry.name;
  }
}

TEST(LifecycleLog, SignalsAreNamedAsKillNamesThem) {
  EXPECT_EQ(signalName(SIGTERM), "SIGTERM");
  EXPECT_EQ(signalName(SIGHUP), "SIGHUP");
  EXPECT_EQ(signalName(SIGINT), "SIGINT");
}

// Taken as an event, the signal still ends the process as its default action does, after the
// line that names it.
TEST(LifecycleLog, EndingBySignalSaysSoAndEndsByThatSignal) {
  // In this style the child starts the test program afresh instead of continuing from a bare fork,
  // which is unreliable when other threads are running.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Blocks the signal first, as a service does that reads its signals as events. The raise then
  // only leaves it pending, and the process dies by it only if endBySignal unblocks it.
  const auto endBlocked = [] {
    sigset_t term;
    ::sigemptyset(&term);
    ::sigaddset(&term, SIGTERM);
    ::pthread_sigmask(SIG_BLOCK, &term, nullptr);
    endBySignal(SIGTERM);
  };
  // Death by the signal is required, so reaching the fallback exit with status 143 would fail. The
  // pattern also needs the line on standard error, after a number in square brackets.
  EXPECT_EXIT(endBlocked(), ::testing::KilledBySignal(SIGTERM), "\\[[0-9]+\\] ending: SIGTERM\n");
}

}  // namespace
}  // namespace ostrel
