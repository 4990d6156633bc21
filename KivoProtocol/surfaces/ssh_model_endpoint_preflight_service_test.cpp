/*
 * Runs the model endpoint preflight against a scripted runner and compares both the outcome and
 * the calls that reached the runner. Each row of the main table gives a profile, the runner's
 * answers and the expected result, which may be a returned outcome or either kind of thrown error.
 * One variant type holds these three, so a single comparison covers them. A second test looks at
 * the address cleaning, the exact command text and the constructor's null check.
 */
#include "KivoProtocol/surfaces/ssh_model_endpoint_preflight_service.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "KivoProtocol/surfaces/testing/scripted_runner_test_support.h"
#include "KivoProtocol/surfaces/testing/surfaces_test_support.h"

namespace kivo {
namespace {

using namespace kivo::testing;
using Policy = SSHHostProfile::AllowedRemoteCommandsPolicy;
using Outcome = std::variant<SSHModelEndpointPreflightOutcome, SSHPreflightError, TransportFailure>;

// Without a base URL the whole endpoint is removed, which is the missing-endpoint case. With one,
// only baseURL changes, so the sample profile must have an endpoint to write into.
SSHHostProfile profileWith(std::optional<std::string> baseURL, Policy policy) {
  SSHHostProfile profile = sampleProfile();
  profile.preflight.allowedRemoteCommandsPolicy = policy;
  if (baseURL) {
    profile.modelEndpoint->baseURL = *baseURL;
  } else {
    profile.modelEndpoint.reset();
  }
  return profile;
}

const std::string probe = "http://localhost:11434/api/tags";

// A body of `lines` lines of `width` characters each, joined by line feeds.
std::string body(std::size_t lines, std::size_t width) {
  std::string text;
  for (std::size_t i = 0; i < lines; ++i) {
    if (i > 0) text += '\n';
    // Each line repeats its own letter, so a summary cut at the wrong place or with lines out of
    // order does not match.
    text += std::string(width, static_cast<char>('a' + i % 26));
  }
  return text;
}

// Each path: the runner's answer, the outcome, and whether the probe ran (always the one call).
TEST(SSHModelEndpointPreflightService, Paths) {
  const std::string long500 = body(5, 99) + "\n";  // 5 * 99 + 4 inner + 1 final = 500 characters
  // The first 180 characters are 99 of 'a', one line feed and 80 of 'b'. Cutting by bytes is right
  // here because the text is ASCII.
  std::string long500Summary = long500.substr(0, 180);
  std::replace(long500Summary.begin(), long500Summary.end(), '\n', ' ');
  // The accented letter makes this 180 characters but 181 bytes in UTF-8, so a limit counted in
  // bytes would cut it.
  const std::string body180 = std::string(179, 'x') + "\u00e9";
  // The flag is two code points that form one character, number 181. It must go as a whole; a
  // limit counted in code points would keep half of it.
  const std::string body181 = std::string(180, 'x') + "\U0001F1EB\U0001F1F7";
  struct Case {
    const char* what;
    SSHHostProfile profile;
    std::vector<ScriptedRunner::Answer> answers;
    Outcome expected;
    bool probed;
  };
  // The first two rows use a policy that would refuse the probe, yet expect the endpoint errors,
  // which fixes the order of the checks. In the carriage return row the two line feeds become
  // spaces and join the two already there, giving four between "(22)" and "error:".
  const Case cases[] = {
      {"no endpoint, policy none",
       profileWith(std::nullopt, Policy::none),
       {},
       SSHPreflightError::missingModelEndpoint(),
       false},
      {"non-loopback base, policy none",
       profileWith("http://192.168.1.10:11434", Policy::none),
       {},
       SSHPreflightError::invalidModelEndpoint(),
       false},
      {"valid endpoint, preflight only",
       profileWith("http://localhost:11434", Policy::preflightOnly),
       {},
       SSHPreflightError::commandNotAllowed(),
       false},
      {"body of 500 characters",
       profileWith("http://localhost:11434/", Policy::modelPreflight),
       {SSHCommandResult{0, long500, "ignored"}},
       SSHModelEndpointPreflightOutcome{true, probe, long500Summary},
       true},
      {"empty body",
       profileWith("http://localhost:11434", Policy::modelPreflight),
       {SSHCommandResult{0, "", ""}},
       SSHModelEndpointPreflightOutcome{true, probe, ""},
       true},
      {"connection refused",
       profileWith("http://localhost:11434", Policy::modelPreflight),
       {SSHCommandResult{7, "", "curl: (7) Failed to connect to localhost port 11434: Connection refused\n"}},
       SSHModelEndpointPreflightOutcome{false, probe,
                                        "curl: (7) Failed to connect to localhost port 11434: Connection refused"},
       true},
      {"180 characters kept",
       profileWith("http://localhost:11434", Policy::modelPreflight),
       {SSHCommandResult{0, body180, ""}},
       SSHModelEndpointPreflightOutcome{true, probe, body180},
       true},
      {"181 characters lose the last, a whole flag",
       profileWith("http://localhost:11434", Policy::modelPreflight),
       {SSHCommandResult{0, body181, ""}},
       SSHModelEndpointPreflightOutcome{true, probe, std::string(180, 'x')},
       true},
      {"only the ends are trimmed; a carriage return stays",
       profileWith("http://localhost:11434", Policy::modelPreflight),
       {SSHCommandResult{22, "", "\n  curl: (22)\n\n  error:\r 404 \n"}},
       SSHModelEndpointPreflightOutcome{false, probe, "curl: (22)    error:\r 404"},
       true},
      {"runner throws",
       profileWith("http://localhost:11434", Policy::modelPreflight),
       {TransportFailure{"no route"}},
       TransportFailure{"no route"},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto log = std::make_shared<CallLog>();
    const SSHModelEndpointPreflightService service(std::make_shared<ScriptedRunner>(log, c.answers));
    // No row expects this starting value, so it cannot pass for a real result.
    Outcome outcome = TransportFailure{"not run"};
    try {
      outcome = service.run(c.profile);
    } catch (const SSHPreflightError& error) {
      outcome = error;
    } catch (const TransportFailure& failure) {
      outcome = failure;
    }
    EXPECT_EQ(outcome, c.expected);
    const std::vector<RecordedCall> expectedCalls =
        c.probed ? std::vector<RecordedCall>{runnerCall(RemoteCommand::probeModelEndpoint(probe))}
                 : std::vector<RecordedCall>{};
    // Comparing the whole log shows that a refused run makes no call at all and that a failed
    // probe is not repeated.
    EXPECT_EQ(log->calls, expectedCalls);
  }
}

TEST(SSHModelEndpointPreflightService, ProbesTheTrimmedAddress) {
  auto log = std::make_shared<CallLog>();
  const SSHModelEndpointPreflightService service(
      std::make_shared<ScriptedRunner>(log, std::vector<ScriptedRunner::Answer>{SSHCommandResult{0, "{}", ""}}));
  SSHHostProfile profile = profileWith("http://localhost:11434/api/tags/\n/", Policy::modelPreflight);
  const SSHModelEndpointPreflightOutcome outcome = service.run(profile);
  // The last slash and the line feed are dropped, while the slash before them stays. As the path
  // already ends in api/tags, it is not added again.
  EXPECT_EQ(outcome.probeURL, "http://localhost:11434/api/tags/");
  // Stops the test here if nothing was recorded, since the next line reads the first call.
  ASSERT_EQ(log->calls.size(), 1u);
  EXPECT_EQ(log->calls[0].command->commandString(), "curl -fsS --max-time 5 'http://localhost:11434/api/tags/'");
  EXPECT_THROW(SSHModelEndpointPreflightService(nullptr), std::invalid_argument);
}

}  // namespace
}  // namespace kivo
