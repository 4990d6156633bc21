#include "Platform/process/process_status.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <string>

#include "Platform/fs/unique_fd.h"

namespace platform::process {
namespace {

template <class Integer>
std::optional<Integer> parseInteger(std::string_view text) {
  Integer value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Reads a small /proc file whole; /proc entries are generated on read, so one read of a
// buffer larger than the line gives a consistent snapshot.
std::optional<std::string> readSmallFile(const std::string& path) {
  fs::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::nullopt;
  std::string content(4096, '\0');
  ssize_t count;
  do {
    count = ::read(fd.get(), content.data(), content.size());
  } while (count < 0 && errno == EINTR);
  if (count <= 0) return std::nullopt;
  content.resize(static_cast<std::size_t>(count));
  return content;
}

}  // namespace

std::optional<ProcessStatus> parseProcessStatus(std::string_view line) {
  // "pid (comm) state ppid pgrp session tty tpgid flags minflt cminflt majflt cmajflt
  //  utime stime cutime cstime priority nice threads itrealvalue starttime ..."
  // The command name may hold anything, so the fields are found after its last ')'.
  const std::size_t open = line.find(" (");
  const std::size_t close = line.rfind(')');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) return std::nullopt;

  // Fields after the command name, counted from the state (field 3 of proc(5)).
  constexpr std::size_t kState = 0, kParent = 1, kGroup = 2, kSession = 3, kStartTime = 19;
  std::array<std::string_view, kStartTime + 1> fields;
  std::string_view rest = line.substr(close + 1);
  for (std::string_view& field : fields) {
    const std::size_t begin = rest.find_first_not_of(" \n");
    if (begin == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(begin);
    const std::size_t end = std::min(rest.find_first_of(" \n"), rest.size());
    field = rest.substr(0, end);
    rest.remove_prefix(end);
  }

  const auto pid = parseInteger<pid_t>(line.substr(0, open));
  const auto parent = parseInteger<pid_t>(fields[kParent]);
  const auto group = parseInteger<pid_t>(fields[kGroup]);
  const auto session = parseInteger<pid_t>(fields[kSession]);
  const auto startTicks = parseInteger<std::uint64_t>(fields[kStartTime]);
  if (!pid || fields[kState].size() != 1 || !parent || !group || !session || !startTicks) return std::nullopt;
  return ProcessStatus{*pid, fields[kState].front(), *parent, *group, *session, *startTicks};
}

std::optional<ProcessStatus> readProcessStatus(pid_t pid) {
  if (pid < 1) return std::nullopt;
  const auto line = readSmallFile("/proc/" + std::to_string(pid) + "/stat");
  if (!line) return std::nullopt;
  auto status = parseProcessStatus(*line);
  if (!status || status->pid != pid) return std::nullopt;
  return status;
}

std::optional<pid_t> parentProcessId(pid_t pid) {
  const auto status = readProcessStatus(pid);
  if (!status) return std::nullopt;
  return status->parent;
}

pid_t parentProcessId() { return ::getppid(); }

}  // namespace platform::process
