/*
 * Drives the preflight service with a scripted runner and a scripted terminfo source, and compares
 * both what came out and which remote calls were made, in order. runPreflight folds a returned
 * outcome and the two expected exception types into one variant, so paths that succeed and paths
 * that throw share a single table. Two further tests cover matching of login words under another
 * default locale and the constructor's refusal of null collaborators.
 */
#include "KivoProtocol/surfaces/ssh_preflight_service.h"

#include <gtest/gtest.h>
#include <unicode/uloc.h>

#include "KivoProtocol/surfaces/testing/scripted_runner_test_support.h"
#include "KivoProtocol/surfaces/testing/surfaces_test_support.h"

namespace kivo {
namespace {

using namespace kivo::testing;
using Policy = SSHHostProfile::AllowedRemoteCommandsPolicy;
using Outcome = std::variant<SSHPreflightOutcome, SSHPreflightError, TransportFailure>;

// Starts from sampleProfile and replaces just the three settings these tests vary. The term is
// stored unchecked, so a bad name gets as far as the service.
SSHHostProfile profileWith(std::string term, Policy policy, bool ensureTerminfo) {
  SSHHostProfile profile = sampleProfile();
  profile.terminal.preferredTERM = std::move(term);
  profile.preflight.allowedRemoteCommandsPolicy = policy;
  profile.preflight.ensureTerminfo = ensureTerminfo;
  return profile;
}

// The calls argument is output and is overwritten. An exception of another type passes through and
// fails the test, leaving calls as it was.
Outcome runPreflight(const SSHHostProfile& profile, std::vector<ScriptedRunner::Answer> answers,
                     std::variant<std::string, TransportFailure> source, std::vector<RecordedCall>& calls) {
  // Runner and source write to the same log, so their calls form one sequence; with two logs a
  // test could not tell whether the source was asked before or after the directory was made.
  auto log = std::make_shared<CallLog>();
  const SSHPreflightService service(std::make_shared<ScriptedRunner>(log, std::move(answers)),
                                    std::make_shared<ScriptedSource>(log, std::move(source)));
  // Replaced on each handled way out: by the return value or by one of the two catches.
  Outcome outcome = TransportFailure{"not run"};
  try {
    outcome = service.run(profile);
  } catch (const SSHPreflightError& error) {
    outcome = error;
  } catch (const TransportFailure& failure) {
    outcome = failure;
  }
  // Copied after the try block, so calls made before a throw are kept as well.
  calls = log->calls;
  return outcome;
}

const std::string term = "xterm-256color";
// Must reach the install command's input byte for byte, tabs and line feeds included, as
// throughInstall expects.
const std::string source = "xterm-256color|xterm with 256 colors,\n\tuse=xterm,\n";
RemoteCommand check() { return RemoteCommand::checkTerminfo(term); }

// Each path through the preflight: the runner's answers, and the outcome and exact calls it gives.
TEST(SSHPreflightService, Paths) {
  const SSHCommandResult ok{0, "", ""};
  // Differs from ok in the first number alone. With no login words in its texts, it sends the run
  // on to the install rather than to authMissing.
  const SSHCommandResult missing{1, "", ""};
  const std::vector<RecordedCall> checkOnly = {runnerCall(check())};
  // The source is asked before the install because its text is the install's input.
  const std::vector<RecordedCall> throughInstall = {
      runnerCall(check()), runnerCall(RemoteCommand::ensureTerminfoDirectory()), sourceCall(term),
      runnerCall(RemoteCommand::installTerminfo(), source)};
  // A second check follows an install that succeeded; its answer decides between a confirmed
  // outcome and installFailed.
  std::vector<RecordedCall> everything = throughInstall;
  everything.push_back(runnerCall(check()));

  // The terminfo field is what the source returns or throws. Cases that stop earlier still fill
  // it, and their expected calls show that it was not asked for.
  struct Case {
    const char* what;
    SSHHostProfile profile;
    std::vector<ScriptedRunner::Answer> answers;
    std::variant<std::string, TransportFailure> terminfo;
    Outcome expected;
    std::vector<RecordedCall> calls;
  };
  // The first case breaks two rules and expects the name error, so the name is judged before the
  // policy. An empty answers list means no remote command may run: an extra call would be logged
  // and would throw "unscripted call". In "directory fails, run goes on" the answers 1, 1, 0, 0
  // belong to check, directory, install and second check, and the result is still success. The
  // install failure keeps its "\r\n", so error text is passed on untrimmed.
  const Case cases[] = {
      {"name with a space, policy none",
       profileWith("xterm 256", Policy::none, true),
       {},
       source,
       SSHPreflightError::invalidTerminfoName(),
       {}},
      {"name with a final line feed",
       profileWith(term + "\n", Policy::modelPreflight, true),
       {},
       source,
       SSHPreflightError::invalidTerminfoName(),
       {}},
      {"policy none", profileWith(term, Policy::none, true), {}, source, SSHPreflightError::commandNotAllowed(), {}},
      {"check succeeds",
       profileWith(term, Policy::preflightOnly, true),
       {ok},
       source,
       SSHPreflightOutcome{true, false, term},
       checkOnly},
      {"check fails, no install wanted, login refused",
       profileWith(term, Policy::preflightOnly, false),
       {SSHCommandResult{1, "", "Permission denied (publickey)."}},
       source,
       SSHPreflightOutcome{false, false, term},
       checkOnly},
      {"check refused login, any letter case",
       profileWith(term, Policy::preflightOnly, true),
       {SSHCommandResult{255, "", "kim@build: PERMISSION DENIED (publickey)."}},
       source,
       SSHPreflightError::authMissing(),
       checkOnly},
      {"check failed authentication",
       profileWith(term, Policy::modelPreflight, true),
       {SSHCommandResult{255, "", "Received disconnect: Too many Authentication failures"}},
       source,
       SSHPreflightError::authMissing(),
       checkOnly},
      {"directory fails, run goes on",
       profileWith(term, Policy::preflightOnly, true),
       {missing, SSHCommandResult{1, "", "mkdir: cannot create"}, ok, ok},
       source,
       SSHPreflightOutcome{true, true, term},
       everything},
      {"source throws",
       profileWith(term, Policy::preflightOnly, true),
       {missing, ok},
       TransportFailure{"no source"},
       TransportFailure{"no source"},
       {runnerCall(check()), runnerCall(RemoteCommand::ensureTerminfoDirectory()), sourceCall(term)}},
      {"tic not found",
       profileWith(term, Policy::preflightOnly, true),
       {missing, ok, SSHCommandResult{127, "", "bash: tic: command NOT FOUND\n"}},
       source,
       SSHPreflightError::missingTools("Remote lacks ncurses tools; cannot ensure terminfo."),
       throughInstall},
      {"install fails",
       profileWith(term, Policy::preflightOnly, true),
       {missing, ok, SSHCommandResult{1, "", "\"<stdin>\", line 2: unknown capability\r\n"}},
       source,
       SSHPreflightError::installFailed("\"<stdin>\", line 2: unknown capability\r\n"),
       throughInstall},
      {"confirmation fails",
       profileWith(term, Policy::preflightOnly, true),
       {missing, ok, ok, SSHCommandResult{1, "", "mux_client: closed"}},
       source,
       SSHPreflightError::installFailed("mux_client: closed"),
       everything},
      {"installed and confirmed",
       profileWith(term, Policy::modelPreflight, true),
       {missing, ok, ok, ok},
       source,
       SSHPreflightOutcome{true, true, term},
       everything},
      {"runner throws at the check",
       profileWith(term, Policy::preflightOnly, true),
       {TransportFailure{"timeout"}},
       source,
       TransportFailure{"timeout"},
       checkOnly},
      {"runner throws at the install",
       profileWith(term, Policy::preflightOnly, true),
       {missing, ok, TransportFailure{"reset"}},
       source,
       TransportFailure{"reset"},
       throughInstall},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<RecordedCall> calls;
    // Takes copies of the answers, since the runner uses them up, and fills calls for the
    // comparison below.
    EXPECT_EQ(runPreflight(c.profile, c.answers, c.terminfo, calls), c.expected);
    EXPECT_EQ(calls, c.calls);
  }
}

// The login words are found whatever the process's default locale: under Turkish case rules a
// dotted capital I would not fold to "i".
TEST(SSHPreflightService, LoginWordsIgnoreTheDefaultLocale) {
  // Copied into a string because ICU owns the returned text and the default changes before it is
  // needed again.
  const std::string previous = uloc_getDefault();
  // ICU functions do nothing when handed a status that already holds an error, so it must start at
  // zero.
  UErrorCode status = U_ZERO_ERROR;
  uloc_setDefault("tr_TR", &status);
  ASSERT_TRUE(U_SUCCESS(status));
  std::vector<RecordedCall> calls;
  // One answer is enough: the login words end the run at the check.
  const Outcome outcome = runPreflight(profileWith(term, Policy::preflightOnly, true),
                                       {SSHCommandResult{255, "", "PERMISSION DENIED"}}, source, calls);
  // The default belongs to the whole process; left at Turkish, it would carry over into later
  // tests.
  uloc_setDefault(previous.c_str(), &status);
  EXPECT_EQ(outcome, Outcome(SSHPreflightError::authMissing()));
}

// Each construction leaves out one collaborator and supplies the other, so each throw is tied to
// one null. The runner's script can be empty because nothing is executed.
TEST(SSHPreflightService, RefusesMissingCollaborators) {
  auto log = std::make_shared<CallLog>();
  EXPECT_THROW(SSHPreflightService(nullptr, std::make_shared<ScriptedSource>(log, source)), std::invalid_argument);
  EXPECT_THROW(
      SSHPreflightService(std::make_shared<ScriptedRunner>(log, std::vector<ScriptedRunner::Answer>{}), nullptr),
      std::invalid_argument);
}

}  // namespace
}  // namespace kivo
