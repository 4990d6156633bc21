#include "Platform/log/process_log.h"

#include <errno.h>  // program_invocation_short_name (glibc)
#include <unistd.h>

#include <mutex>

#include "Platform/fs/descriptor_calls.h"
#include "Support/text/escaped_peer_text.h"

namespace platform::log {
namespace {

std::mutex& logMutex() {
  static std::mutex mutex;
  return mutex;
}

ProcessLogCapture* activeCapture = nullptr;  // guarded by logMutex()

std::string programName() {
  return program_invocation_short_name != nullptr ? program_invocation_short_name : "process";
}

void writeAll(int fd, std::string_view bytes) { (void)platform::fs::writeAll(fd, bytes); }

}  // namespace

void processLog(std::string_view message) {
  std::lock_guard guard(logMutex());
  if (activeCapture != nullptr) {
    activeCapture->messages_.emplace_back(message);
    return;
  }
  std::string line = programName() + "[" + std::to_string(::getpid()) + "] ";
  line += support::text::escapedPeerText(message);
  line += '\n';
  // One write call, so lines of concurrent processes do not interleave.
  writeAll(STDERR_FILENO, line);
}

ProcessLogCapture::ProcessLogCapture() {
  std::lock_guard guard(logMutex());
  previous_ = activeCapture;
  activeCapture = this;
}

ProcessLogCapture::~ProcessLogCapture() {
  std::lock_guard guard(logMutex());
  // Captures end in reverse order of creation; one that ends early unlinks itself.
  ProcessLogCapture** link = &activeCapture;
  while (*link != nullptr && *link != this) link = &(*link)->previous_;
  if (*link == this) *link = previous_;
}

std::vector<std::string> ProcessLogCapture::messages() const {
  std::lock_guard guard(logMutex());
  return messages_;
}

}  // namespace platform::log
