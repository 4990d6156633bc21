// What every `korvane` subcommand is made of: the words after its name, an ordered report of
// what it did (printed for a person or as one JSON object), and one typed failure that ends the
// program with a one-line message and a non-zero status.
//
//   Report runRaise(Arguments& args) { args.finish(); Report r; r.add("epoch", json::Value(n)); return r; }
//   CommandSpec{"epoch raise", "Raises the approval epoch", "korvane epoch raise", runRaise}
//   CommandSpec{"guest install", ..., guestInstall, {{"image"}, {"desktop", OptionKind::flag}}}
#pragma once

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Support/json/value.h"

namespace korvane {

// Exit statuses of the program.
//   0   the requested effect happened (committed, a runner command that exited 0, a receipt)
//   1   a local failure: korvane could not ask (no bundle, unreadable file, service unreachable),
//       the runner host gave no result (unless korvane's own cancel ended it: that is 2), or the
//       report could not be written to standard output
//   2   the service or the runner host answered, or korvane found first what they would answer,
//       but the effect did not happen (rejected, partial, unknown, cancelled, a deadline, a
//       command's non-zero exit); the report is printed in full
//   64  the command line itself is wrong
inline constexpr int kExitFailure = 1;
inline constexpr int kExitNotDone = 2;
inline constexpr int kExitUsage = 64;

// A failure with the sentence the user sees ("korvane: <message>").
class CommandError : public std::runtime_error {
 public:
  explicit CommandError(const std::string& message, int exitStatus = kExitFailure)
      : std::runtime_error(message), exitStatus_(exitStatus) {}
  int exitStatus() const noexcept { return exitStatus_; }

 private:
  int exitStatus_;
};

// `text` in double quotes, as messages name paths and words the user gave.
std::string inQuotes(std::string_view text);

// A failed system call in the one form every message uses: the operation in words, the path in
// double quotes, then strerror's text ("cannot open \"x.json\": No such file or directory").
std::string systemError(std::string_view operation, std::string_view path, int code);

// A command line error: usage status.
inline CommandError usageError(const std::string& message) { return CommandError(message, kExitUsage); }

// How a command's option takes its words: "--name value" once, "--name" alone, or "--name value"
// any number of times.
enum class OptionKind { value, flag, repeated };

// One option a command takes, its name without the leading "--".
struct OptionSpec {
  std::string name;
  OptionKind kind = OptionKind::value;
};

// The words after a subcommand's name, read by the options the command declares. Options are
// "--name value", "--name=value" or, for a flag, "--name"; an option's value may be any word,
// even one that begins with "-". A "--" ends the options: every word after it is positional. A
// command takes what it knows and then calls finish(), which refuses anything left over. Asking
// for an option the command did not declare, or as another kind than declared, is a fault of
// the program (std::logic_error), not of the command line.
class Arguments {
 public:
  Arguments(std::vector<std::string> words, std::vector<OptionSpec> declared);

  // The value of "--name value"; nothing when absent. A missing value is a usage error.
  std::optional<std::string> option(std::string_view name);
  // Like option(), but absence is a usage error.
  std::string required(std::string_view name);
  // Whether "--name" is present (removed when it is).
  bool flag(std::string_view name);
  // Every value of a repeated "--name value".
  std::vector<std::string> repeated(std::string_view name);
  // The next word that is not an option; a usage error naming `what` when there is none.
  std::string positional(std::string_view what);
  std::optional<std::string> optionalPositional();
  // Refuses words nobody took.
  void finish() const;

 private:
  // An option ("--name", with its value unless it is a flag) or a positional word.
  struct Word {
    std::string text;                  // "--name" or the positional word
    std::optional<std::string> value;  // a missing value of a value option stays empty
    bool option = false;
    bool flagWithValue = false;  // "--flag=value"
  };
  // The option words named "--name", after checking that the command declared it as `kind`.
  std::vector<Word>::iterator findOption(std::string_view name, OptionKind kind);

  std::vector<OptionSpec> declared_;
  std::vector<Word> words_;               // in order, before "--"
  std::vector<std::string> positionals_;  // the words after "--"
};

// The declared option named `word` ("--name"); nullptr when the command does not declare it.
const OptionSpec* declaredOption(const std::vector<OptionSpec>& declared, std::string_view word);

// What a command did, field by field in the order added.
class Report {
 public:
  void add(std::string key, support::json::Value value) { fields_.emplace_back(std::move(key), std::move(value)); }
  void add(std::string key, std::string text) { add(std::move(key), support::json::Value(std::move(text))); }
  void add(std::string key, const char* text) { add(std::move(key), support::json::Value(text)); }
  const std::vector<std::pair<std::string, support::json::Value>>& fields() const noexcept { return fields_; }

  // One compact JSON object with the fields as keys, in order.
  std::string json() const;
  // "key: value" lines, each field on one line however its text was chosen (a workspace's file
  // names, a command's output): a text as support::text::escapedPeerText writes it ("\\n",
  // "\\r", "\\t", "\\\\", control and bidirectional formatting characters as "\\u{XXXX}", an
  // ill-formed byte as "\\xNN"), so nothing reaches the terminal that could drive it or reorder
  // the line; nested values as compact JSON whose characters of those kinds are JSON escapes.
  std::string text() const;

  // The program's exit status for this report: 0 when the requested effect happened, else
  // kExitNotDone.
  int exitStatus = 0;

 private:
  std::vector<std::pair<std::string, support::json::Value>> fields_;
};

struct CommandSpec {
  std::string name;     // one or two words: "epoch raise"
  std::string summary;  // one line
  std::string usage;    // the synopsis and its options, one per line
  std::function<Report(Arguments&)> run;
  // Every option the command takes. The words are read by them: a flag never takes the next
  // word as its value, so "--help" and "--json" after it are seen.
  std::vector<OptionSpec> options = {};
};

}  // namespace korvane
