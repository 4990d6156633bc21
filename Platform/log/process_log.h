// The process log: one line per message on standard error, prefixed with the program's name
// and process id, for the few events a process reports about its own data and life. A message
// is always one line, written as support::text::escapedPeerText writes it: line breaks as "\n",
// control and bidirectional formatting characters as escapes, a backslash doubled. So a path or
// a reason quoted raw, whoever chose it, can neither begin a line of its own nor recolour or
// reorder the log, nor pass for an escape; callers pass raw text and never escape it first.
// Tests capture the messages (as given) instead.
//
//   platform::log::processLog("archived 3 stale commands under " + key);
//
//   platform::log::ProcessLogCapture capture;   // in a test: lines go here, not to stderr
//   ... ; EXPECT_EQ(capture.messages(), ...);
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace platform::log {

// Writes `message` as one line; safe from any thread; never fails (a write error is dropped).
void processLog(std::string_view message);

// While one exists, processLog records each message (as given) here instead of writing it.
// Captures nest: the newest one receives the messages until it ends.
class ProcessLogCapture {
 public:
  ProcessLogCapture();
  ProcessLogCapture(const ProcessLogCapture&) = delete;
  ProcessLogCapture& operator=(const ProcessLogCapture&) = delete;
  ~ProcessLogCapture();

  std::vector<std::string> messages() const;

 private:
  friend void processLog(std::string_view message);
  ProcessLogCapture* previous_ = nullptr;
  std::vector<std::string> messages_;
};

}  // namespace platform::log
