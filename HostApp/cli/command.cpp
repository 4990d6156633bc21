/*
 * Sorts a command's words into options and operands, lets the command take them one by one, and
 * prints the fields it gives back. The Arguments constructor does the sorting against the declared
 * options and throws for an undeclared one, so the later reads only search the stored words and
 * erase what they hand out. Because reads remove words, finish() belongs after the last of them,
 * where whatever is still there is refused. Report keeps its fields in the order added and writes
 * them either as one JSON object or as lines a terminal can show.
 */
#include "HostApp/cli/command.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "Platform/process/hand_start.h"
#include "Support/text/escaped_peer_text.h"

namespace korvane {
namespace {

// The length test keeps a bare "--" out, and a single dash such as "-x" fails the prefix test.
bool isOption(const std::string& word) { return word.size() > 2 && word.compare(0, 2, "--") == 0; }

std::string optionWord(std::string_view name) { return "--" + std::string(name); }

// Compact JSON as a terminal may show it: what escapedPeerText escapes and JSON leaves as it is
// (DEL, C1, the separators and the bidirectional formatting characters) as JSON's "\uxxxx", as
// the JSON writer escapes the others, and an ill-formed byte as "\ufffd", so it stays JSON.
std::string shownJson(std::string_view json) {
  std::string out;
  out.reserve(json.size());
  char buffer[16];
  // The step is the length of the scalar just read, or one byte after an ill-formed one, so
  // decoding resumes at the very next byte.
  for (std::size_t i = 0; i < json.size();) {
    char32_t scalar = 0;
    const std::size_t length = support::text::scalarAt(json, i, scalar);
    if (length == 0) {
      out += "\\ufffd";
      ++i;
      continue;
    }
    if (support::text::isEscapedInPeerText(scalar)) {
      std::snprintf(buffer, sizeof buffer, "\\u%04x", static_cast<unsigned>(scalar));
      out += buffer;
    } else {
      out.append(json.substr(i, length));
    }
    i += length;
  }
  return out;
}

void appendJsonString(std::string& out, std::string_view text) {
  out += support::json::serialize(support::json::Value(text));
}

}  // namespace

// Built piece by piece: g++ 12 at -O2 misreports `"\"" + std::string(...)` as an overlapping copy.
std::string inQuotes(std::string_view text) {
  std::string quoted;
  quoted.reserve(text.size() + 2);
  quoted += '"';
  quoted += text;
  quoted += '"';
  return quoted;
}

std::string systemError(std::string_view operation, std::string_view path, int code) {
  std::string text(operation);
  text += ' ';
  text += inQuotes(path);
  text += ": ";
  text += std::strerror(code);
  return text;
}

// Expects the dashes and no joined value: "--root" matches the name "root", while "--root=w" would
// not. The pointer refers to an element of `declared`, so it is good only while that vector lives
// unchanged.
const OptionSpec* declaredOption(const std::vector<OptionSpec>& declared, std::string_view word) {
  if (word.size() <= 2 || word.substr(0, 2) != "--") return nullptr;
  const auto found = std::find_if(declared.begin(), declared.end(),
                                  [&](const OptionSpec& option) { return option.name == word.substr(2); });
  return found == declared.end() ? nullptr : &*found;
}

Arguments::Arguments(std::vector<std::string> words, std::vector<OptionSpec> declared)
    : declared_(std::move(declared)) {
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    if (word == "--") {
      // The "--" itself is dropped, and a second one further on is kept as an ordinary word.
      positionals_.assign(words.begin() + static_cast<std::ptrdiff_t>(i) + 1, words.end());
      break;
    }
    if (!isOption(word)) {
      // "-x" is an option this program never takes; "-" alone is an operand.
      if (word.size() > 1 && word.front() == '-') throw usageError(platform::process::refusedArgument(word));
      words_.push_back({word, std::nullopt, false});
      continue;
    }
    // An option the command does not take is named here, before any option is read: it is not
    // reported as a required option missing, and takes no value it could miss.
    const std::size_t equals = word.find('=');
    // Cuts at the first '=', so "--root=a=b" gives the name "--root" and the value "a=b". With '='
    // right after the dashes, as in "--=x", no name would be left, so the whole word is looked up
    // instead.
    const std::string name = equals != std::string::npos && equals > 2 ? word.substr(0, equals) : word;
    const OptionSpec* spec = declaredOption(declared_, name);
    if (spec == nullptr) throw usageError(platform::process::refusedArgument(name));
    if (name.size() != word.size()) {
      Word joined{name, word.substr(equals + 1), true};
      // Only noted here: the constructor accepts "--no-send=write", and flag() refuses it when the
      // command reads that flag.
      joined.flagWithValue = spec->kind == OptionKind::flag;
      words_.push_back(std::move(joined));
      continue;
    }
    // A value option takes the next word whatever it reads, but "--" still ends the options.
    Word option{word, std::nullopt, true};
    // At the end of the line or before "--" the value stays empty, and option() or repeated()
    // reports that when the command asks for it.
    if (spec->kind != OptionKind::flag && i + 1 < words.size() && words[i + 1] != "--") {
      option.value = words[++i];
    }
    words_.push_back(std::move(option));
  }
}

// The iterator is good until the next erase from words_; words_.end() means the option was not
// given.
std::vector<Arguments::Word>::iterator Arguments::findOption(std::string_view name, OptionKind kind) {
  const std::string word = optionWord(name);
  const OptionSpec* spec = declaredOption(declared_, word);
  if (spec == nullptr || spec->kind != kind) {
    // This is no CommandError, so runCommandLine ends with kExitFailure and not with the usage
    // status.
    throw std::logic_error("the command reads option " + word + " that it does not declare as such");
  }
  return std::find_if(words_.begin(), words_.end(), [&](const Word& w) { return w.option && w.text == word; });
}

std::optional<std::string> Arguments::option(std::string_view name) {
  const auto found = findOption(name, OptionKind::value);
  if (found == words_.end()) return std::nullopt;
  if (!found->value) throw usageError("option " + found->text + " needs a value");
  // The value and the name are copied first because the erase below invalidates `found`. With this
  // occurrence gone, another word of the same name must be a duplicate.
  std::string value = *found->value;
  const std::string word = found->text;
  words_.erase(found);
  if (std::any_of(words_.begin(), words_.end(), [&](const Word& w) { return w.option && w.text == word; })) {
    throw usageError("option " + word + " is given more than once");
  }
  return value;
}

std::string Arguments::required(std::string_view name) {
  if (auto value = option(name)) return *value;
  throw usageError("option --" + std::string(name) + " is required");
}

bool Arguments::flag(std::string_view name) {
  const auto found = findOption(name, OptionKind::flag);
  if (found == words_.end()) return false;
  if (found->flagWithValue) throw usageError("option " + found->text + " takes no value");
  // Takes one occurrence only; a second "--desktop" stays in words_ for finish() to refuse.
  words_.erase(found);
  return true;
}

std::vector<std::string> Arguments::repeated(std::string_view name) {
  std::vector<std::string> values;
  // Each erase invalidates the iterator, so the search starts afresh; it finds the first match
  // each time, which keeps the values in command line order.
  for (auto found = findOption(name, OptionKind::repeated); found != words_.end();
       found = findOption(name, OptionKind::repeated)) {
    if (!found->value) throw usageError("option " + found->text + " needs a value");
    values.push_back(*found->value);
    words_.erase(found);
  }
  return values;
}

std::optional<std::string> Arguments::optionalPositional() {
  if (!positionals_.empty()) {
    std::string value = positionals_.front();
    positionals_.erase(positionals_.begin());
    return value;
  }
  const auto found = std::find_if(words_.begin(), words_.end(), [](const Word& w) { return !w.option; });
  if (found == words_.end()) return std::nullopt;
  std::string value = found->text;
  words_.erase(found);
  return value;
}

std::string Arguments::positional(std::string_view what) {
  if (auto value = optionalPositional()) return *value;
  throw usageError("missing " + std::string(what));
}

void Arguments::finish() const {
  if (!positionals_.empty()) throw usageError("unexpected argument " + inQuotes(positionals_.front()));
  if (words_.empty()) return;
  const Word& left = words_.front();
  throw usageError((left.option ? "unknown option " : "unexpected argument ") + inQuotes(left.text));
}

std::string Report::json() const {
  std::string out = "{";
  for (const auto& [key, value] : fields_) {
    // Anything longer than the opening brace means a field is already written, so a comma is due
    // before this one.
    if (out.size() > 1) out += ',';
    appendJsonString(out, key);
    out += ':';
    out += support::json::serialize(value);
  }
  return out + "}";
}

std::string Report::text() const {
  std::string out;
  for (const auto& [key, value] : fields_) {
    out += key;
    out += ": ";
    const std::string* text = value.asString();
    // A string is escaped as plain text without quotes; for another kind of value asString() gives
    // null and the value is shown as JSON.
    out += text == nullptr ? shownJson(support::json::serialize(value)) : support::text::escapedPeerText(*text);
    out += '\n';
  }
  return out;
}

}  // namespace korvane
