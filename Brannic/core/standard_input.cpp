/*
 * Alternates a poll of at most 100 ms with one read, so the deadline is checked again even while
 * the writer stays silent, and hands the bytes back only once a read reports end of file.
 */
#include "Brannic/core/standard_input.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

namespace brannic {

std::optional<std::string> readStandardInput(int fd, std::size_t limit,
                                             std::chrono::steady_clock::time_point deadline) {
  constexpr int kPollMilliseconds = 100;
  std::string data;
  std::array<char, 8'192> buffer{};
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd entry{fd, POLLIN | POLLHUP, 0};
    const int ready = ::poll(&entry, 1, kPollMilliseconds);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (ready == 0) continue;
    // Asks for one byte beyond what is left, so that overlong input shows itself: with limit 16
    // and 16 bytes held, 1 more is requested.
    const std::size_t wanted = std::min(limit - data.size() + 1, buffer.size());
    const ssize_t count = ::read(fd, buffer.data(), wanted);
    if (count == 0) return data;
    if (count < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return std::nullopt;
    }
    data.append(buffer.data(), static_cast<std::size_t>(count));
    if (data.size() > limit) return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace brannic
