/*
 * Decides whether a line belongs to the bounded command language by passing it through a fixed
 * chain of checks that ends in yes or no. The whole line is screened for control syntax first,
 * which also keeps its length within the tokenizer's 32-bit index. It is then cut into views of
 * the caller's text, the command and subcommand words are lowercased, and a shape rule per command
 * judges the rest. The word lists and the length limit are fields of the policy object, so a
 * modified copy can answer differently from the shared one.
 */
#include "KivoProtocol/state/bounded_command.h"

#include <unicode/utf8.h>

#include <climits>
#include <optional>
#include <stdexcept>
#include <vector>

#include "KivoProtocol/receipts/routine_command.h"
#include "Support/base64/base64.h"
#include "Support/text/case_mapping.h"
#include "Support/text/graphemes.h"
#include "Support/text/whitespace.h"

namespace kivo {

int arity(KivoBoundedCommand command) {
  using enum KivoBoundedCommand;
  return command == approve || command == deny || command == continue_ || command == cancel ? 1 : 0;
}

bool requiresArgumentValidation(KivoBoundedCommand command) {
  using enum KivoBoundedCommand;
  switch (command) {
    case support:
    case workpad:
    case models:
    case approve:
    case deny:
    case continue_:
    case cancel:
    case receipt:
    case doMagic:
    case magic:
    case proof:
    case operator_:
    case access:
    case setup: return true;
    default: return false;
  }
}

const KivoCommandSafetyPolicy& KivoCommandSafetyPolicy::shared() {
  static const KivoCommandSafetyPolicy policy = [] {
    using enum KivoBoundedCommand;
    KivoCommandSafetyPolicy p;
    p.safeSingleCommands = {"status", "summary", "approvals", "activity", "doctor", "support", "help", "-h", "--help"};
    p.safeMagicActions = {"fix-build", "ship-app", "recover-slow-mac", "start-coding"};
    // Matching is by substring, so `&`, `|` and `$` also catch lines holding `&&`, `||` or `$(`.
    // Dropping one of the single characters would let a line such as "task show a&b" through.
    p.unsafeShellControlSyntax = {"&&", "||", ";", "|", ">", "<", "`", "$(", "$", "&"};
    p.maxArgumentLength = 200;
    // Gives every command an entry, so a lookup finds an empty set, which permits no subcommand,
    // rather than nothing. Commands not assigned below keep it.
    for (KivoBoundedCommand command : support::json::allCases<KivoBoundedCommand>()) {
      p.boundedSubcommandAllowlist[command] = {};
    }
    auto& allow = p.boundedSubcommandAllowlist;
    allow[watcher] = {"list", "status", "show", "pause", "resume", "enable", "disable"};
    allow[task] = {"current", "list", "show"};
    allow[job] = {"current", "list", "logs"};
    allow[workspace] = {"status", "branch", "changes", "summary"};
    allow[workpad] = {"summary",   "show",     "status",         "history",        "export", "template", "templates",
                      "preset",    "text",     "text64",         "text-checked64", "body",   "body64",   "set-text",
                      "note",      "add-note", "kivo-note",      "stroke",         "draw",   "callout",  "shape",
                      "kivo-mark", "page",     "select",         "switch",         "delete", "remove",   "undo",
                      "redo",      "element",  "select-element", "layer",          "move",   "nudge",    "clear"};
    allow[system] = {"summary"};
    allow[model] = {"status", "recommend"};
    allow[models] = {"status", "doctor"};
    allow[proof] = {"status", "next", "manual", "operator", "distribution", "doctor"};
    allow[operator_] = {"status", "current", "show", "pause", "resume", "cancel"};
    allow[inbox] = {"list", "read", "dismiss", "snooze"};
    allow[receipt] = {"list", "show", "copy", "continue", "inspect", "routine-preview", "routine-save"};
    allow[doMagic] = {"magic"};
    // Copies the set, so safeMagicActions has to be filled before this point. The two are separate
    // afterwards, and the "do" and "magic" shapes test safeMagicActions.
    allow[magic] = p.safeMagicActions;
    allow[skill] = {"show", "templates"};
    allow[access] = {"status",
                     "grant",
                     "revoke",
                     "open-accessibility",
                     "open-screen-recording",
                     "open-microphone",
                     "open-speech-recognition"};
    allow[setup] = {"open-accessibility", "open-screen-recording", "open-microphone", "open-speech-recognition"};
    allow[capabilities] = {"search", "show"};
    return p;
  }();
  return policy;
}

namespace {

// U8_NEXT reports ill-formed bytes as a negative value, which lies in none of these ranges, so
// broken input does not count as a line break.
bool isLineBreak(UChar32 scalar) {
  return (scalar >= 0x0A && scalar <= 0x0D) || scalar == 0x85 || scalar == 0x2028 || scalar == 0x2029;
}

// The maximal runs of non-white-space scalars. Ill-formed bytes are not white space.
std::vector<std::string_view> tokensOf(std::string_view line) {
  // The tokens are views into `line` and must not outlive its storage. The 32-bit casts below rely
  // on the caller having refused longer text.
  std::vector<std::string_view> tokens;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(line.data());
  const auto length = static_cast<std::int32_t>(line.size());
  std::int32_t i = 0;
  // -1 means no token is open; otherwise this is the offset of its first byte. In "a b" the space
  // at offset 1 closes the token "a", then "b" opens one at 2, which is closed after the loop.
  std::int32_t start = -1;
  while (i < length) {
    const std::int32_t at = i;
    UChar32 scalar;
    U8_NEXT(bytes, i, length, scalar);
    const bool space = scalar >= 0 && support::text::isWhitespaceOrNewline(static_cast<char32_t>(scalar));
    if (space && start >= 0) {
      tokens.push_back(line.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(at - start)));
      start = -1;
    } else if (!space && start < 0) {
      start = at;
    }
  }
  if (start >= 0) tokens.push_back(line.substr(static_cast<std::size_t>(start)));
  return tokens;
}

bool isWellFormedUTF8(std::string_view text) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  std::int32_t i = 0;
  while (i < length) {
    UChar32 scalar;
    U8_NEXT(bytes, i, length, scalar);
    if (scalar < 0) return false;
  }
  return true;
}

// Refuses signs and the digits of other scripts. It has to run before digitsValue, which subtracts
// '0' from each byte without looking at it.
bool isAsciiDigits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// The value of a run of ASCII digits, or none past `limit`.
std::optional<std::uint64_t> digitsValue(std::string_view digits, std::uint64_t limit) {
  std::uint64_t value = 0;
  for (char c : digits) {
    // Testing the limit after each digit stops the loop before the next multiplication can
    // overflow, provided ten times the limit plus nine fits 64 bits. With limit 10080, "10081"
    // runs 1, 10, 100, 1008, 10081 and gives none. Leading zeros are harmless: "007" is 7.
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > limit) return std::nullopt;
  }
  return value;
}

std::size_t charactersIn(std::string_view text) {
  try {
    return support::text::characterCount(text);
  } catch (const std::length_error&) {
    return text.size();  // only texts of gigabytes get here; they are far over every limit
  }
}

// Not empty after trimming and not an option.
bool isPlainArgument(std::string_view token) {
  const std::string_view trimmed = support::text::trimWhitespaceAndNewlines(token);
  return !trimmed.empty() && trimmed.front() != '-';
}

// Expects the tokens in the order command, "text-checked64", name, revision, Base64 text, with a
// leading "kivo" already removed. The cheap tests come first, so an oversized token is refused
// without being decoded.
bool isCheckedText64(const std::vector<std::string_view>& tokens) {
  constexpr std::uint64_t maximumRevision = (std::uint64_t{1} << 53) - 1;
  if (tokens.size() != 5) return false;
  const std::string_view name = tokens[2];
  if (name.empty() || name.size() > 180) return false;
  for (char c : name) {
    const bool allowed =
        (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
    if (!allowed) return false;
  }
  if (!isAsciiDigits(tokens[3]) || !digitsValue(tokens[3], maximumRevision)) return false;
  const std::string_view encoded = tokens[4];
  // Base64 writes 4 characters for each started group of 3 bytes, so 16,000 bytes take 5,334
  // groups, or 21,336 characters. 16,001 and 16,002 bytes take just as many, hence the further
  // test on the decoded size.
  if (encoded.size() > 21336) return false;
  const std::optional<support::Bytes> bytes = support::base64Decode(encoded);
  if (!bytes || bytes->size() > 16000) return false;
  // Encoding the bytes again must give the same characters, so a text has one accepted spelling.
  // For "hello" that is "aGVsbG8="; "aGVsbG9=" differs only in bits that the padding discards, and
  // is refused.
  if (support::base64Encode(std::span<const std::uint8_t>(*bytes)) != encoded) return false;
  const std::string_view text = bytes->view();
  if (!isWellFormedUTF8(text)) return false;
  if (charactersIn(text) > 4000) return false;
  return !support::text::trimWhitespaceAndNewlines(text).empty();
}

}  // namespace

bool KivoCommandSafetyPolicy::containsUnsafeShellControlSyntax(std::string_view text) const {
  // The scalar walk indexes with 32 bits; a text past that cannot be inspected, so it counts as unsafe.
  if (text.size() > static_cast<std::size_t>(INT32_MAX)) return true;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  std::int32_t i = 0;
  while (i < length) {
    UChar32 scalar;
    U8_NEXT(bytes, i, length, scalar);
    if (isLineBreak(scalar)) return true;
  }
  for (const std::string& fragment : unsafeShellControlSyntax) {
    // An empty fragment is found in every text, so without the guard it would make every line
    // unsafe.
    if (!fragment.empty() && text.find(fragment) != std::string_view::npos) return true;
  }
  return false;
}

bool KivoCommandSafetyPolicy::isBoundedCommand(std::string_view command) const {
  using enum KivoBoundedCommand;
  // Has to come before the split: tokensOf treats a line break as white space, so "status\n" would
  // otherwise pass as "status".
  if (containsUnsafeShellControlSyntax(command)) return false;
  std::vector<std::string_view> tokens = tokensOf(command);
  if (tokens.empty()) return false;
  // Drops one prefix only. A bare "kivo" is bounded, while "kivo kivo" leaves "kivo" as the
  // command word, which names no command.
  if (support::text::lowercased(tokens.front()) == "kivo") tokens.erase(tokens.begin());
  if (tokens.empty()) return true;

  // The command and subcommand are lowercased into copies. `tokens` keeps the original spelling,
  // so rules that compare a token directly are case-sensitive.
  const std::string word = support::text::lowercased(tokens[0]);
  const std::optional<std::string> sub =
      tokens.size() > 1 ? std::optional<std::string>(support::text::lowercased(tokens[1])) : std::nullopt;
  const auto allowed = [&](KivoBoundedCommand c, const std::string& subcommand) {
    const auto entry = boundedSubcommandAllowlist.find(c);
    return entry != boundedSubcommandAllowlist.end() && entry->second.count(subcommand) > 0;
  };

  // The checked form carries its text as one long token, so it is judged before the length limit.
  if ((word == "workpad" || word == "pad") && sub == "text-checked64") {
    return allowed(workpad, "text-checked64") && isCheckedText64(tokens);
  }

  // A negative limit cast directly would become a huge unsigned number; as 0 it refuses every
  // token instead.
  const std::size_t limit = maxArgumentLength < 0 ? 0 : static_cast<std::size_t>(maxArgumentLength);
  // The command word counts too, not just its arguments.
  for (std::string_view token : tokens) {
    // A character takes at least one byte, so only longer tokens need counting.
    if (token.size() > limit && charactersIn(token) > limit) return false;
  }

  // Answered before the single commands because "support" is one of them, and that branch would
  // refuse "support bundle".
  if (word == "support") {
    if (!sub) return true;
    if (*sub == "bundle") return tokens.size() == 2;
    if (*sub == "kivohub-parity64") return tokens.size() == 3 && isPlainArgument(tokens[2]);
    return false;
  }
  if (safeSingleCommands.count(word) > 0) {
    if (word == "status") return !sub || (*sub == "--json" && tokens.size() == 2);
    return !sub;
  }

  const std::optional<KivoBoundedCommand> parsed =
      support::json::fromRawValue<KivoBoundedCommand>(word == "pad" ? std::string_view("workpad") : word);
  if (!parsed) return false;
  switch (*parsed) {
    case approve:
    case deny: return false;
    case watchers:
    case tasks:
    case jobs: return true;
    case watcher:
    case task:
    case job:
    case workspace:
    case workpad:
    case model:
    case operator_:
    case system:
    case skill:
    // Only the subcommand is judged here; later tokens have passed just the syntax and length
    // checks, so "capabilities search x y" is bounded.
    case capabilities: return sub && allowed(*parsed, *sub);
    case models:
      if (!sub) return false;
      // "start" is not in the allowlist entry because it is bounded only when "chat" follows it.
      if (*sub == "start") return tokens.size() > 2 && support::text::lowercased(tokens[2]) == "chat";
      return allowed(models, *sub);
    case continue_:
    case cancel: return sub && isPlainArgument(*sub);
    case receipt: {
      if (!sub) return false;
      if (*sub == "routine-preview" || *sub == "routine-save") {
        // Joining with single spaces gives the parser a line without the "kivo" prefix or
        // irregular spacing, in its original letter case.
        std::string joined;
        for (std::string_view token : tokens) {
          if (!joined.empty()) joined += ' ';
          joined += token;
        }
        return KivoReceiptRoutineCommand::parse(joined).has_value();
      }
      if (*sub == "list") return true;
      if (*sub == "show" || *sub == "copy" || *sub == "continue" || *sub == "inspect") {
        return tokens.size() >= 3 && isPlainArgument(tokens[2]);
      }
      return false;
    }
    case doMagic:
      return sub == "magic" && tokens.size() >= 3 && safeMagicActions.count(support::text::lowercased(tokens[2])) > 0;
    case magic: return sub && safeMagicActions.count(*sub) > 0;
    case proof: {
      // The execute options are refused at any position and in any letter case, so "proof status
      // -X" fails although "status" is allowed.
      for (std::size_t i = 1; i < tokens.size(); ++i) {
        const std::string option = support::text::lowercased(support::text::trimWhitespaceAndNewlines(tokens[i]));
        if (option == "--execute" || option == "-x") return false;
      }
      return sub && allowed(proof, *sub);
    }
    case inbox: {
      if (!sub || !allowed(inbox, *sub)) return false;
      if (*sub == "list") return tokens.size() == 2;
      if (*sub == "read" || *sub == "dismiss") return tokens.size() == 3 && isPlainArgument(tokens[2]);
      if (*sub == "snooze") {
        if (tokens.size() != 5 || !isPlainArgument(tokens[2]) || tokens[3] != "--minutes") return false;
        if (!isAsciiDigits(tokens[4])) return false;
        // Accepts 1 to 10,080 minutes, the latter being seven days.
        const std::optional<std::uint64_t> minutes = digitsValue(tokens[4], 10080);
        return minutes && *minutes >= 1;
      }
      return false;
    }
    // The count is tested first because it guarantees that `sub` holds a value before it is
    // dereferenced.
    case access: return tokens.size() == 2 && allowed(access, *sub);
    case setup:
      if (!sub || !allowed(setup, *sub)) return false;
      return tokens.size() == 2 || (tokens.size() == 3 && (tokens[2] == "--dry-run" || tokens[2] == "--execute"));
    // A policy whose safeSingleCommands lacks, say, "status" gets this far with that word and
    // refuses it.
    case status:
    case summary:
    case approvals:
    case activity:
    case doctor:
    case support:
    case help: return false;  // answered with the single commands above
  }
  return false;
}

}  // namespace kivo
