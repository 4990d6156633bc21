/*
 * Words the events of the service's life and sends them to the process log. The line builders only
 * return text, and the log functions pass that text on, so the wording can be checked without
 * capturing output. Ending by a signal writes its line first, because nothing runs after the
 * default action.
 */
#include "Ostrel/service/lifecycle_log.h"

#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <optional>

#include "Platform/appgroup/bundle.h"
#include "Platform/log/process_log.h"

namespace ostrel {

std::string startedLine(pid_t pid, std::string_view socketPath, std::string_view version) {
  return "started: pid " + std::to_string(pid) + ", socket " + std::string(socketPath) + ", version " +
         std::string(version);
}

std::string refusalLine(const platform::xpc::PeerDecision& refused) {
  // A pid of zero or less means unknown credentials, and the uid is then left out as well. An
  // empty executable drops only its own part: "pid 77 (uid 65534)".
  std::string who = refused.pid > 0 ? "pid " + std::to_string(refused.pid) + " (uid " + std::to_string(refused.uid) +
                                          (refused.executable.empty() ? "" : ", " + refused.executable) + ")"
                                    : "a process whose credentials are unknown";
  return "refused a client: " + who + ": " + platform::xpc::describeRefusal(refused);
}

std::string endingLine(std::string_view why) { return "ending: " + std::string(why); }

void logStarted(pid_t pid, std::string_view socketPath, std::string_view version) {
  platform::log::processLog(startedLine(pid, socketPath, version));
}

void logRefusal(const platform::xpc::PeerDecision& refused) {
  // A client that hung up before it was judged, such as `korvane service status` looking who
  // listens, was refused nothing it waited for.
  if (refused.hungUp) return;
  platform::log::processLog(refusalLine(refused));
}

void logEnding(std::string_view why) { platform::log::processLog(endingLine(why)); }

std::string bundleVersion() {
  const std::optional<platform::appgroup::Bundle>& bundle = platform::appgroup::mainBundle();
  if (!bundle) return "unknown";
  const std::optional<std::string> shortVersion = bundle->infoString("CFBundleShortVersionString");
  const std::optional<std::string> build = bundle->infoString("CFBundleVersion");
  // Version "1.0" with build "1" gives "1.0 (1)"; either one alone stands without brackets.
  if (!shortVersion && !build) return "unknown";
  if (!shortVersion) return *build;
  return build ? *shortVersion + " (" + *build + ")" : *shortVersion;
}

std::string signalName(int signal) {
  // The abbreviation comes without its prefix, "TERM" for SIGTERM, and is null for a number
  // without a name.
  const char* abbreviation = ::sigabbrev_np(signal);
  return abbreviation != nullptr ? std::string("SIG") + abbreviation : "signal " + std::to_string(signal);
}

void endBySignal(int signal) {
  logEnding(signalName(signal));
  struct sigaction fallback {};
  // With a handler or an ignored signal still in place, the raise would not end the process.
  // Should it survive even so, it exits with 128 plus the number, 143 for SIGTERM.
  fallback.sa_handler = SIG_DFL;
  ::sigaction(signal, &fallback, nullptr);
  sigset_t only;
  ::sigemptyset(&only);
  ::sigaddset(&only, signal);
  // Pending for this thread until it is unblocked here, when its default action ends the process.
  ::raise(signal);
  ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  ::_exit(128 + signal);
}

}  // namespace ostrel
