/*
 * Finds the process behind the service socket and puts it into words. answeringPeer gathers the
 * facts from a short-lived connection and /proc, assessPeer sorts them into a kind, and
 * peerDescription turns kind and facts into one line. processLog stands apart and needs only a
 * pid. Unreadable /proc links become empty strings, which the later steps take as "unknown" rather
 * than as an error.
 */
#include "HostApp/service/service_peer.h"

#include <sys/socket.h>

#include <filesystem>
#include <string_view>

namespace korvane {

namespace {

// Linux appends this to the /proc link's text once the file has been unlinked.
constexpr std::string_view kDeleted = " (deleted)";
// The leading slash ties the match to a whole path component, so
// ".../MyOstrel.xpc/Contents/MacOS/ostrel" does not count.
constexpr std::string_view kServiceProgram = "/Ostrel.xpc/Contents/MacOS/ostrel";

std::string linkTarget(const std::string& link) {
  std::error_code failed;
  std::filesystem::path target = std::filesystem::read_symlink(link, failed);
  return failed ? std::string() : target.string();
}

std::string withoutDeleted(std::string path) {
  if (path.ends_with(kDeleted)) path.resize(path.size() - kDeleted.size());
  return path;
}

}  // namespace

std::optional<ServicePeer> answeringPeer(const platform::xpc::ServiceEndpoint& endpoint) {
  platform::xpc::Result<platform::fs::UniqueFd> connected = endpoint.connect();
  if (!connected) return std::nullopt;
  ucred credentials{};
  socklen_t length = sizeof credentials;
  if (::getsockopt(connected->get(), SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) return std::nullopt;
  ServicePeer peer;
  peer.pid = credentials.pid;
  peer.uid = credentials.uid;
  if (peer.pid > 0) peer.executable = linkTarget("/proc/" + std::to_string(peer.pid) + "/exe");
  return peer;
}

PeerAssessment assessPeer(const ServicePeer& peer, uid_t ourUid, const std::string& ourServiceExecutable) {
  // The user is checked first, so another user's process running our very executable is still
  // anotherUser and never stoppable.
  if (peer.uid != ourUid) return {PeerKind::anotherUser};
  const std::string program = withoutDeleted(peer.executable);
  if (program.ends_with(kServiceProgram)) {
    std::error_code failed;
    // equivalent compares the files themselves, so a different path to the same file still counts
    // as ours. The deleted mark has to be ruled out separately: a replacement may lie at the same
    // path and would compare equal, though the process runs the old program. An error, such as a
    // missing file, also gives anotherBuild.
    const bool ours = !peer.executable.ends_with(kDeleted) &&
                      std::filesystem::equivalent(program, ourServiceExecutable, failed) && !failed;
    return {ours ? PeerKind::thisInstallation : PeerKind::anotherBuild};
  }
  // Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole string is the name. An
  // empty executable thus yields an empty name and ends as notAService.
  const std::string_view name = std::string_view(program).substr(program.rfind('/') + 1);
  if (name == "systemd") return {PeerKind::socketManager};
  return {PeerKind::notAService};
}

std::string peerDescription(const PeerAssessment& assessment, const ServicePeer& peer, const std::string& socketPath) {
  const std::string who = "(pid " + std::to_string(peer.pid) +
                          (peer.executable.empty() ? std::string() : ", " + peer.executable) + ")";
  switch (assessment.kind) {
    case PeerKind::thisInstallation:
      return "this installation's runner service answers on " + socketPath + " " + who;
    case PeerKind::anotherBuild:
      return "a runner service from another build answers on " + socketPath + " " + who +
             "; `korvane service stop` ends it";
    case PeerKind::socketManager:
      return "systemd's user manager holds " + socketPath + " " + who +
             " and starts the installed runner service on the next connection";
    case PeerKind::anotherUser:
      return "a process of another user (uid " + std::to_string(peer.uid) + ") answers on " + socketPath + " " + who;
    case PeerKind::notAService:
      break;
  }
  return "a program that is not a runner service answers on " + socketPath + " " + who;
}

std::optional<std::string> processLog(pid_t pid) {
  const std::string target = linkTarget("/proc/" + std::to_string(pid) + "/fd/2");
  if (target.empty() || target == "/dev/null") return std::nullopt;
  if (target.starts_with("socket:")) return std::string("the journal (journalctl --user -t ostrel)");
  return withoutDeleted(target);
}

}  // namespace korvane
