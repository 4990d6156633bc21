// What the runner service says about its own life in its log: one line when it starts serving
// (its pid, its socket and its version), one for each client it refuses that still waited for
// the verdict (which process, and why) and one when it ends (why: no client for a while, a
// signal, or an error before it could serve). The lines go through the process log, onto
// standard error, which whoever starts the service points at the service's log (korvane: the
// journal or $XDG_STATE_HOME/korvane/ostrel.log; systemd: the journal); the process log escapes
// them, since a refused client chose its executable's path. They name processes, paths and
// reasons only, never anything a client sent.
//
//   logStarted(::getpid(), socketPath, bundleVersion());
//   listener.setRefusalObserver([](const PeerDecision& refused) { logRefusal(refused); });
//   logEnding("no client for 60 s");
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "Platform/xpc/peer_check.h"

namespace ostrel {

// "started: pid 1234, socket /run/user/1000/korvane/com.velmora.korvane.ostrel.sock, version 1.0 (1)"
std::string startedLine(pid_t pid, std::string_view socketPath, std::string_view version);
// "refused a client: pid 4321 (uid 1000, /opt/Korvane.app/Contents/MacOS/korvane): its code ..."
std::string refusalLine(const platform::xpc::PeerDecision& refused);
// "ending: <why>"
std::string endingLine(std::string_view why);

void logStarted(pid_t pid, std::string_view socketPath, std::string_view version);
// Nothing for a peer that hung up before it was judged.
void logRefusal(const platform::xpc::PeerDecision& refused);
void logEnding(std::string_view why);

// The service bundle's version, "<CFBundleShortVersionString> (<CFBundleVersion>)"; "unknown"
// outside a bundle.
std::string bundleVersion();

// "SIGTERM" and the like; "signal N" for a number without a name.
std::string signalName(int signal);

// Says that the service ends on `signal`, then ends the process by it, as its default action
// would have: for a signal taken as an event, after it was read from its source.
[[noreturn]] void endBySignal(int signal);

}  // namespace ostrel
