#include "HostApp/cli/command.h"

#include <algorithm>
#include <cstring>

namespace korvane {
namespace {

bool isOption(const std::string& word) { return word.size() > 2 && word.compare(0, 2, "--") == 0; }

std::string optionWord(std::string_view name) { return "--" + std::string(name); }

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

Arguments::Arguments(std::vector<std::string> words) {
  for (auto word = words.begin(); word != words.end(); ++word) {
    if (*word == "--") {
      positionals_.assign(word + 1, words.end());
      break;
    }
    const std::size_t equals = word->find('=');
    if (isOption(*word) && equals != std::string::npos && equals > 2) {
      words_.push_back(word->substr(0, equals));
      words_.push_back(word->substr(equals + 1));
    } else {
      words_.push_back(*word);
    }
  }
}

std::optional<std::string> Arguments::option(std::string_view name) {
  const std::string word = optionWord(name);
  const auto found = std::find(words_.begin(), words_.end(), word);
  if (found == words_.end()) return std::nullopt;
  if (found + 1 == words_.end()) throw usageError("option " + word + " needs a value");
  std::string value = *(found + 1);
  words_.erase(found, found + 2);
  if (std::find(words_.begin(), words_.end(), word) != words_.end()) {
    throw usageError("option " + word + " is given more than once");
  }
  return value;
}

std::string Arguments::required(std::string_view name) {
  if (auto value = option(name)) return *value;
  throw usageError("option --" + std::string(name) + " is required");
}

bool Arguments::flag(std::string_view name) {
  const std::string word = optionWord(name);
  const auto found = std::find(words_.begin(), words_.end(), word);
  if (found == words_.end()) return false;
  words_.erase(found);
  return true;
}

std::vector<std::string> Arguments::repeated(std::string_view name) {
  std::vector<std::string> values;
  const std::string word = optionWord(name);
  // Each search starts after the pair taken last: a value may itself read "--name".
  for (auto found = std::find(words_.begin(), words_.end(), word); found != words_.end();
       found = std::find(found, words_.end(), word)) {
    if (found + 1 == words_.end()) throw usageError("option " + word + " needs a value");
    values.push_back(*(found + 1));
    found = words_.erase(found, found + 2);
  }
  return values;
}

std::optional<std::string> Arguments::optionalPositional() {
  if (!positionals_.empty()) {
    std::string value = positionals_.front();
    positionals_.erase(positionals_.begin());
    return value;
  }
  const auto found = std::find_if(words_.begin(), words_.end(), [](const std::string& w) { return !isOption(w); });
  if (found == words_.end()) return std::nullopt;
  std::string value = *found;
  words_.erase(found);
  return value;
}

std::string Arguments::positional(std::string_view what) {
  if (auto value = optionalPositional()) return *value;
  throw usageError("missing " + std::string(what));
}

void Arguments::finish() const {
  if (!positionals_.empty()) throw usageError("unexpected argument " + positionals_.front());
  if (words_.empty()) return;
  throw usageError((isOption(words_.front()) ? "unknown option " : "unexpected argument ") + words_.front());
}

std::string Report::json() const {
  std::string out = "{";
  for (const auto& [key, value] : fields_) {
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
    if (text == nullptr) {
      out += support::json::serialize(value);
    } else {
      for (const char c : *text) {
        if (c == '\n') {
          out += "\\n";
        } else if (c == '\r') {
          out += "\\r";
        } else if (c == '\\') {
          out += "\\\\";
        } else {
          out += c;
        }
      }
    }
    out += '\n';
  }
  return out;
}

}  // namespace korvane
