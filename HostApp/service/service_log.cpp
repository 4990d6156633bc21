/*
 * Picks where the service's output goes and opens it. The no-argument openServiceLog hands the
 * real socket path and the environment's file path to the longer form, which tries the journal
 * first and turns to the file whenever no usable stream results, even if the socket exists but
 * refuses. The path functions create nothing.
 */
#include "HostApp/service/service_log.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "Platform/fs/directories.h"

namespace korvane {

namespace {

constexpr const char* kJournalStream = "/run/systemd/journal/stdout";

bool absolute(const char* path) { return path != nullptr && path[0] == '/'; }

// A stream into the journal: the header names the identifier, the priority (info) and that
// lines carry no priority prefix and go nowhere else.
platform::fs::UniqueFd journalStream(const std::string& path) {
  sockaddr_un address{};
  // sun_path needs room for a closing NUL. The address starts zeroed, so copying a shorter path
  // leaves it terminated.
  if (path.size() >= sizeof address.sun_path) return {};
  platform::fs::UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!socket) return {};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.data(), path.size());
  if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return {};
  constexpr std::string_view header = "ostrel\n\n6\n0\n0\n0\n0\n";
  // The header must precede any output, since the journal reads it first. MSG_NOSIGNAL turns a
  // closed peer into an error here instead of a SIGPIPE that would end the caller.
  if (::send(socket.get(), header.data(), header.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(header.size())) return {};
  ::shutdown(socket.get(), SHUT_RD);
  return socket;
}

}  // namespace

std::optional<std::string> serviceLogFile() {
  const char* state = std::getenv("XDG_STATE_HOME");
  if (absolute(state)) return std::string(state) + "/korvane/ostrel.log";
  const char* home = std::getenv("HOME");
  if (absolute(home)) return std::string(home) + "/.local/state/korvane/ostrel.log";
  return std::nullopt;
}

std::optional<std::string> serviceLogPlace() {
  if (::access(kJournalStream, F_OK) == 0) return std::string("the journal (journalctl --user -t ostrel)");
  return serviceLogFile();
}

platform::fs::UniqueFd openServiceLog() { return openServiceLog(kJournalStream, serviceLogFile()); }

platform::fs::UniqueFd openServiceLog(const std::string& journal, const std::optional<std::string>& file,
                                      std::int64_t limit) {
  if (platform::fs::UniqueFd stream = journalStream(journal)) return stream;
  if (!file) return {};
  const std::string directory = file->substr(0, file->rfind('/'));
  if (!platform::fs::createPrivateDirectory(directory)) return {};
  struct stat status {};
  // lstat and S_ISREG leave a symlink unrotated, and O_NOFOLLOW below then refuses to open it. The
  // limit is inclusive: with limit 10, a 10-byte file is moved and a 9-byte one is appended to.
  if (::lstat(file->c_str(), &status) == 0 && S_ISREG(status.st_mode) && status.st_size >= limit) {
    std::rename(file->c_str(), (*file + ".1").c_str());
  }
  return platform::fs::UniqueFd(
      ::open(file->c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600));
}

}  // namespace korvane
