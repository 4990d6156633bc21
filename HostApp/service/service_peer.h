// Which process answers on this user's runner-service socket. A connecting client learns it
// from the socket's peer credentials (SO_PEERCRED: the process that listens, which a runner
// service becomes when it takes its socket), and the executable from /proc. Two builds share
// one runtime directory, so the service answering may be another build's, which refuses this
// korvane: the assessment says so and how to end it, instead of a bare refusal.
//
//   std::optional<ServicePeer> peer = answeringPeer(*endpoint);
//   PeerAssessment seen = assessPeer(*peer, ::getuid(), host.ostrelExecutable());
//   if (seen.kind == PeerKind::anotherBuild) ... anotherBuildReason(socketPath, *peer) ...
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

#include "Platform/xpc/service_endpoint.h"

namespace korvane {

struct ServicePeer {
  pid_t pid = 0;  // 0 when the listener is in another pid namespace
  uid_t uid = 0;
  // What /proc/<pid>/exe leads to (" (deleted)" when the file was removed); empty when unreadable.
  std::string executable;
};

// The listener's credentials, from a new connection that sends nothing (and starts nothing);
// nothing when nothing listens.
std::optional<ServicePeer> answeringPeer(const platform::xpc::ServiceEndpoint& endpoint);

enum class PeerKind {
  thisInstallation,  // this korvane's own runner service
  anotherBuild,      // a runner service of this user from another bundle (or a removed one)
  socketManager,     // systemd's user manager holds the socket; no service runs yet
  anotherUser,       // a process of another user (the runtime directory is not ours alone)
  notAService,       // some other program of this user, or one that has ended
};

struct PeerAssessment {
  PeerKind kind;
  // Whether `korvane service stop` may end it: a runner service of this user.
  bool stoppable() const { return kind == PeerKind::thisInstallation || kind == PeerKind::anotherBuild; }
};

// Decided from the facts alone (tests give their own). A runner service is recognised by the
// bundle layout of its program (.../Ostrel.xpc/Contents/MacOS/ostrel).
PeerAssessment assessPeer(const ServicePeer& peer, uid_t ourUid, const std::string& ourServiceExecutable);

// One line on who answers, for the refusal and for `service status`:
// "a runner service from another build answers on <socket> (pid N, <executable>); `korvane
// service stop` ends it".
std::string peerDescription(const PeerAssessment& assessment, const ServicePeer& peer, const std::string& socketPath);

// Where a running process's standard error goes, in a user's words: a file's path, "the journal"
// for a socket, nothing for /dev/null or what cannot be read.
std::optional<std::string> processLog(pid_t pid);

}  // namespace korvane
