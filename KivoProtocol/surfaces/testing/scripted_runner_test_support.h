// For tests only: a command runner and a terminfo source that answer from a script and record
// every call, in order, with its input, so a test sees the exact sequence a preflight made.
#pragma once

#include <deque>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "KivoProtocol/surfaces/ssh_command_runner.h"

namespace kivo::testing {

// An error of the runner's or the source's own, which a preflight must pass on unchanged.
struct TransportFailure {
  std::string reason;
  friend bool operator==(const TransportFailure&, const TransportFailure&) = default;
};

// One recorded call: a runner call ("R") with its command and input, or a source call ("S").
struct RecordedCall {
  std::optional<RemoteCommand> command;  // absent for a source call
  std::optional<std::string> input;      // the runner's input, or the name asked of the source
  friend bool operator==(const RecordedCall&, const RecordedCall&) = default;
};

class CallLog {
 public:
  std::vector<RecordedCall> calls;
};

class ScriptedRunner : public SSHRemoteCommandRunning {
 public:
  using Answer = std::variant<SSHCommandResult, TransportFailure>;
  ScriptedRunner(std::shared_ptr<CallLog> log, std::vector<Answer> answers)
      : log_(std::move(log)), answers_(answers.begin(), answers.end()) {}

  SSHCommandResult execute(const SSHHostProfile&, const RemoteCommand& command,
                           const std::optional<std::string>& input) override {
    log_->calls.push_back({command, input});
    if (answers_.empty()) throw TransportFailure{"unscripted call"};
    Answer answer = answers_.front();
    answers_.pop_front();
    if (const auto* failure = std::get_if<TransportFailure>(&answer)) throw *failure;
    return std::get<SSHCommandResult>(answer);
  }

 private:
  std::shared_ptr<CallLog> log_;
  std::deque<Answer> answers_;
};

class ScriptedSource : public TerminfoSourceProviding {
 public:
  ScriptedSource(std::shared_ptr<CallLog> log, std::variant<std::string, TransportFailure> answer)
      : log_(std::move(log)), answer_(std::move(answer)) {}

  std::string terminfoSource(std::string_view name) override {
    log_->calls.push_back({std::nullopt, std::string(name)});
    if (const auto* failure = std::get_if<TransportFailure>(&answer_)) throw *failure;
    return std::get<std::string>(answer_);
  }

 private:
  std::shared_ptr<CallLog> log_;
  std::variant<std::string, TransportFailure> answer_;
};

inline RecordedCall runnerCall(RemoteCommand command, std::optional<std::string> input = std::nullopt) {
  return {std::move(command), std::move(input)};
}
inline RecordedCall sourceCall(std::string name) { return {std::nullopt, std::move(name)}; }

}  // namespace kivo::testing
