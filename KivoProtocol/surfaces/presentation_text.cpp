/*
 * Turns raw ids, keys, states and labels into the wording shown to the user. Most functions trim
 * their input first, then match it against fixed words and fall back to a general rule or to the
 * text itself. Setting keys, branches and presence phases are matched in lower case, while actors
 * and route labels are matched exactly as written. Continuation texts pass through the route label
 * rules before their own, so a change to those rules reaches both. Nothing mutable is kept between
 * calls; the static tables, locale and pattern are constants.
 */
#include "KivoProtocol/surfaces/presentation_text.h"

#include <locale.h>

#include <array>
#include <charconv>
#include <cstdlib>
#include <initializer_list>
#include <utility>

#include "Support/text/case_mapping.h"
#include "Support/text/graphemes.h"
#include "Support/text/regular_expression.h"
#include "Support/text/whitespace.h"
#include "Support/text/word_capitalization.h"

namespace kivo::KivoPresentationText {
namespace {

using support::text::trimWhitespaceAndNewlines;

// Replaces matches from left to right without overlap. The searched text must not be empty, since
// an empty one matches at every position and the loop would not end.
std::string replacingAll(std::string text, std::string_view from, std::string_view to) {
  std::size_t at = 0;
  while ((at = text.find(from, at)) != std::string::npos) {
    text.replace(at, from.size(), to);
    // Continues after the inserted text, so a replacement that contains the searched text is not
    // matched again.
    at += to.size();
  }
  return text;
}

// The whole text read as a double in the C notation (decimal, hexadecimal, infinity, NaN),
// whatever the process locale says.
std::optional<double> readDouble(const std::string& text) {
  if (text.empty()) return std::nullopt;
  // Created once, on first use, and kept for the life of the process, so it is not freed.
  static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", nullptr);
  char* end = nullptr;
  const double value = strtod_l(text.c_str(), &end, cLocale);
  // The parse must reach the end of the text, so "0.5x" is rejected instead of being read as 0.5.
  // A number too large for a double, such as "1e999", still passes and is returned as infinity.
  if (end != text.c_str() + text.size() || end == text.c_str()) return std::nullopt;
  return value;
}

// printf's "%.2f", independent of the locale.
std::string twoDecimals(double value) {
  // The largest double has 309 digits before the point; with a sign, the point and two decimals
  // that makes 313 characters, so 400 is enough for any value.
  std::array<char, 400> buffer{};
  const auto [end, error] =
      std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed, 2);
  if (error != std::errc{}) return {};
  return std::string(buffer.data(), end);
}

// Compares ASCII ranges directly, so the result does not depend on the locale and bytes of
// multi-byte characters never match.
bool isLowerOrDigit(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

}  // namespace

// Folds absent and blank into one result, so callers need a single check. The returned string is a
// copy and may outlive the view.
std::optional<std::string> clean(const std::optional<std::string_view>& text) {
  if (!text) return std::nullopt;
  const std::string_view trimmed = trimWhitespaceAndNewlines(*text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// Does not trim, so leading blanks would use up part of the 8; replayWorkLine cleans the id before
// calling.
std::string shortID(std::string_view id) { return std::string(support::text::prefixCharacters(id, 8)); }

// Skips blank parts before placing a separator, so none is doubled or left at an end: "a", " " and
// "b" joined with ", " give "a, b". When no part has text the result is nullopt, not an empty
// string.
std::optional<std::string> joinNonEmpty(const std::vector<std::optional<std::string>>& parts,
                                        std::string_view separator) {
  std::optional<std::string> joined;
  for (const auto& part : parts) {
    const auto cleaned = part ? clean(std::string_view(*part)) : std::nullopt;
    if (!cleaned) continue;
    if (joined) {
      *joined += separator;
      *joined += *cleaned;
    } else {
      joined = *cleaned;
    }
  }
  return joined;
}

// The match is exact: other case or surrounding blanks leave the name as it was given.
std::string actorDisplayName(std::string_view actor) {
  if (actor == "Kivo") return "Rilo";
  if (actor == "Korvane") return "Wrenholt";
  if (actor == "KivoHub") return "Wrenholt Pocket";
  return std::string(actor);
}

std::string receiptOutcomeValue(KivoReplayRunStatus status) {
  switch (status) {
    case KivoReplayRunStatus::running: return "Running";
    case KivoReplayRunStatus::success: return "Success";
    case KivoReplayRunStatus::partial: return "Partial";
    case KivoReplayRunStatus::failed: return "Failed";
    case KivoReplayRunStatus::cancelled: return "Cancelled";
  }
  // Reached only by a value outside the listed enumerators. The switch has no default, so a
  // compiler that checks enum switches can point out a newly added status.
  return "Running";
}

std::string receiptVerificationValue(std::optional<KivoReplayVerificationStatus> status) {
  // A status that was not recorded reads the same as one recorded as unavailable.
  if (!status) return "Verification not run";
  switch (*status) {
    case KivoReplayVerificationStatus::pending: return "Checking";
    case KivoReplayVerificationStatus::passed: return "Verified";
    case KivoReplayVerificationStatus::failed: return "Verification failed";
    case KivoReplayVerificationStatus::unavailable: return "Verification not run";
  }
  return "Verification not run";
}

std::string receiptContinueCommand(std::string_view runID) {
  return "kivo receipt continue " + std::string(trimWhitespaceAndNewlines(runID));
}

std::string receiptDeepLinkURL(std::string_view runID) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string url = "kivohub://open?section=runs&receipt=";
  for (const char c : trimWhitespaceAndNewlines(runID)) {
    // Plain char may be signed; without the cast a non-ASCII byte could be negative and give a
    // wrong index into the hex digits.
    const auto byte = static_cast<unsigned char>(c);
    // The upper bound covers DEL and every byte of a multi-byte character, so "é" in UTF-8 becomes
    // "%C3%A9". "%" must be escaped or it would be read as the start of an escape, and "+" because
    // query decoders often read it as a blank. For example, "a b&c" becomes "a%20b%26c".
    const bool escape = byte <= 0x20 || byte >= 0x7F || c == '&' || c == '#' || c == '%' || c == '+';
    if (escape) {
      url += '%';
      // The high four bits come first, then the low four: "&" is 0x26 and gives "%26".
      url += kHex[byte >> 4];
      url += kHex[byte & 0x0F];
    } else {
      url += c;
    }
  }
  return url;
}

std::string findNextMoveComposerPrompt() {
  // Adjacent literals join into one string, so each piece keeps its trailing blank to separate the
  // words.
  return "Find the one obvious next step. Use the current conversation, visible app or screen context if available, "
         "attached workspace, latest receipt, Brain readiness, approval posture, browser readiness, and computer-use "
         "readiness. Do not click, type, move files, run commands, change settings, submit forms, open apps, or "
         "control the desktop. Say what Rilo can check now, what is missing, why this is the safest next bounded "
         "action, whether approval would be needed, and what receipt would be saved if I approve.";
}

std::string kivoHubApprovalResolvedToast(bool approve, std::string_view peerName) {
  std::string name(trimWhitespaceAndNewlines(peerName));
  if (name.empty()) name = "Wrenholt Pocket";
  if (approve) return "Approved from " + name + ". Rilo is continuing on your Mac.";
  return "Denied from " + name + ". The Mac-side action stayed unchanged.";
}

std::string kivoHubApprovalNotificationBody(const KivoPlatformApprovalSummary& approval) {
  const std::string_view action = trimWhitespaceAndNewlines(approval.action);
  std::string body = action.empty() ? approval.title : std::string(action);
  if (approval.safeScope) {
    const std::string_view scope = trimWhitespaceAndNewlines(*approval.safeScope);
    if (!scope.empty()) body += " \u2022 " + std::string(scope);
  }
  return body;
}

std::string kivoHubApprovalNotificationTitle(std::int64_t count) {
  // Only exactly one takes the singular; zero reads "0 approvals needed on your Mac".
  if (count == 1) return "Approval needed on your Mac";
  return std::to_string(count) + " approvals needed on your Mac";
}

// Gives no line when the key or value is blank. Three known keys have wording of their own; any
// other key is split into lower-case words, so "showTips_onStart" with "on" gives "Saved show tips
// on start preference: on."
std::optional<std::string> releaseFacingPreferenceLine(std::string_view key, std::string_view value) {
  const std::string_view trimmedKey = trimWhitespaceAndNewlines(key);
  const std::string_view trimmedValue = trimWhitespaceAndNewlines(value);
  if (trimmedKey.empty() || trimmedValue.empty()) return std::nullopt;
  const std::string v(trimmedValue);
  const std::string lowered = support::text::lowercased(trimmedKey);
  if (lowered == "agent_layer_mode") return "Rilo planning mode: " + support::text::capitalizedWords(v) + ".";
  if (lowered == "animation_intensity") {
    // A numeric value is rounded to two decimals, so "0.756" shows as 0.76. Text that is not
    // wholly a number, such as "calm", takes the next line unchanged.
    if (const auto number = readDouble(v)) return "Rilo motion intensity: " + twoDecimals(*number) + ".";
    return "Rilo motion setting: " + v + ".";
  }
  if (lowered == "ondevice_runtime_preference") {
    // Hyphens become blanks first, so that the capitalization sees separate words.
    return "On-device runtime: " + support::text::capitalizedWords(replacingAll(v, "-", " ")) + ".";
  }
  // Starts from the key in its original case, because the lowered copy has lost the capitals that
  // mark word starts.
  std::string words(trimmedKey);
  for (const char* sign : {"_", ".", "-"}) words = replacingAll(words, sign, " ");
  std::string spaced;
  for (std::size_t i = 0; i < words.size(); ++i) {
    // Splits only where a capital follows a lower-case letter or digit, which keeps runs of
    // capitals whole: "useGPU2Mode" becomes "use GPU2 Mode".
    if (i > 0 && isLowerOrDigit(words[i - 1]) && words[i] >= 'A' && words[i] <= 'Z') spaced += ' ';
    spaced += words[i];
  }
  // Neighbouring signs such as "_-" leave several blanks in a row; these shrink to one before the
  // ends are trimmed.
  static const support::text::RegularExpression whiteSpace(R"(\s+)");
  const std::string single(trimWhitespaceAndNewlines(whiteSpace.replaceAll(spaced, " ")));
  return "Saved " + support::text::lowercased(single) + " preference: " + v + ".";
}

// A label that equals a fixed entry is answered at once; anything else goes through the phrase
// replacements, which also work inside longer text. Bare "Safety" is only in the first table, so
// the word is left alone within a sentence.
std::string releaseFacingRouteLabel(std::string_view label) {
  const std::string trimmed(trimWhitespaceAndNewlines(label));
  static const std::array<std::pair<std::string_view, std::string_view>, 7> fixed{{
      {"local_fast", "Fast local model"},
      {"local_balanced", "Balanced local model"},
      {"local_coding", "Coding local model"},
      {"local_reasoning", "Reasoning local model"},
      {"Rarova / Safety", "System / Access & Safety"},
      {"Rarova/Safety", "System / Access & Safety"},
      {"Safety", "System / Access & Safety"},
  }};
  for (const auto& [from, to] : fixed) {
    if (trimmed == from) return std::string(to);
  }
  // Order matters, as each entry works on the result of those before it. "History attached" must
  // precede "History" to get the singular "Receipt". "Control > Access & Permissions" first
  // becomes "System > Access & Permissions" and a later entry then makes it "System > Access &
  // Safety". The bare "Rarova" stays last, or "Rarova / Safety" would turn into "Workbench /
  // Safety".
  static const std::array<std::pair<std::string_view, std::string_view>, 18> replacements{{
      {"Open History", "Open Receipts"},
      {"Review History", "Review Receipts"},
      {"History attached", "Receipt attached"},
      {"History ready", "Receipts ready"},
      {"History", "Receipts"},
      {"Open Control", "Open System"},
      {"Control > Access", "System > Access"},
      {"Control / Access", "System / Access"},
      {"System > Access & Permissions", "System > Access & Safety"},
      {"System / Access & Permissions", "System / Access & Safety"},
      {"System > Permissions", "System > Access & Safety"},
      {"System / Permissions", "System / Access & Safety"},
      {"Control > Permissions", "System > Access & Safety"},
      {"Control / Permissions", "System / Access & Safety"},
      {"Rarova / Safety", "System / Access & Safety"},
      {"Rarova/Safety", "System / Access & Safety"},
      {"Wrenholt Rarova", "Wrenholt Workbench"},
      {"Rarova", "Workbench"},
  }};
  std::string text = trimmed;
  for (const auto& [from, to] : replacements) text = replacingAll(std::move(text), from, to);
  return text;
}

std::string releaseFacingContinuation(std::string_view input) {
  // These phrases are matched after the route rules have renamed their parts, which is why the
  // long form is listed beside the bare one. "Keep going in Rarova / Safety" arrives as "Keep
  // going in System / Access & Safety" and ends as "Continue in System".
  static const std::array<std::pair<std::string_view, std::string_view>, 6> replacements{{
      {"Rilo opened Safety", "Rilo opened System / Access & Safety"},
      {"Keep going in System / Access & Safety", "Continue in System"},
      {"Keep going in Safety", "Continue in System"},
      {"Continue in System / Access & Safety", "Continue in System"},
      {"Continue in Safety", "Continue in System"},
      {"Open Safety", "Open System"},
  }};
  std::string text = releaseFacingRouteLabel(input);
  for (const auto& [from, to] : replacements) text = replacingAll(std::move(text), from, to);
  return text;
}

std::optional<std::string> screenUnderstandingScoreLine(std::optional<std::int64_t> score) {
  if (!score) return std::nullopt;
  // Out-of-range scores are pulled to the nearest end: -5 shows 0% and 140 shows 100%. An absent
  // score gives no line, which keeps it apart from a real zero.
  const std::int64_t clamped = *score < 0 ? 0 : *score > 100 ? 100 : *score;
  return std::to_string(clamped) + "% understanding";
}

namespace {

// Absent and blank both become an empty string, which the phase functions treat as "not given".
// The options they compare with must be in lower case.
std::string loweredTrimmed(const std::optional<std::string_view>& text) {
  if (!text) return {};
  return support::text::lowercased(trimWhitespaceAndNewlines(*text));
}

bool isAnyOf(std::string_view text, std::initializer_list<std::string_view> options) {
  for (const auto option : options) {
    if (text == option) return true;
  }
  return false;
}

// Matches anywhere in the text, unlike isAnyOf, which needs the whole text to be equal.
bool containsAny(std::string_view text, std::initializer_list<std::string_view> options) {
  for (const auto option : options) {
    if (text.find(option) != std::string_view::npos) return true;
  }
  return false;
}

}  // namespace

std::string branchLabel(std::string_view branch) {
  const std::string_view trimmed = trimWhitespaceAndNewlines(branch);
  const std::string lowered = support::text::lowercased(trimmed);
  // The lowered copy serves only the comparison; a real branch is returned with its own case,
  // since git branch names can differ by case.
  if (trimmed.empty() || isAnyOf(lowered, {"unknown", "no active branch", "unknown branch"})) return "No git branch";
  return std::string(trimmed);
}

std::optional<std::string> replayWorkLine(const KivoReplayRunSummary& run) {
  std::vector<std::optional<std::string>> parts;
  const auto part = [&parts](std::string_view prefix, const std::optional<std::string>& id) {
    // Cleaning before shortening keeps blanks from counting towards the 8 characters, and a blank
    // id adds no part instead of a bare "Task ".
    const auto cleaned = id ? clean(std::string_view(*id)) : std::nullopt;
    if (cleaned) parts.emplace_back(std::string(prefix) + shortID(*cleaned));
  };
  part("Task ", run.taskID);
  part("Job ", run.jobID);
  return joinNonEmpty(parts, " \u2022 ");
}

std::string presencePhaseLabel(const std::optional<std::string_view>& phase) {
  const std::string p = loweredTrimmed(phase);
  if (isAnyOf(p, {"working", "busy", "acting"})) return "Acting";
  if (isAnyOf(p, {"thinking", "planning"})) return "Planning";
  if (isAnyOf(p, {"waiting", "approval", "blocked"})) return "Waiting";
  if (isAnyOf(p, {"verifying", "checking"})) return "Verifying";
  // The empty entry makes an absent or blank phase read as ready. A word outside these groups is
  // shown itself, capitalized from its lowered form.
  if (isAnyOf(p, {"sleeping", "idle", "happy", "excited", ""})) return "Ready";
  return support::text::capitalizedWords(p);
}

// The system phase decides whenever it has text, even if the table does not know it; the behavior
// is consulted only when it is absent or blank. "blocked" keeps its own label here, while
// presencePhaseLabel folds it into "Waiting".
std::string presenceSystemPhaseLabel(const std::optional<std::string_view>& systemPhase,
                                     const std::optional<std::string_view>& behavior) {
  const std::string p = loweredTrimmed(systemPhase);
  static const std::array<std::pair<std::string_view, std::string_view>, 12> table{{
      {"ready", "Ready"},
      {"understanding", "Understanding"},
      {"planning", "Planning"},
      {"acting", "Acting"},
      {"computercontrol", "Computer control"},
      {"computer_control", "Computer control"},
      {"waiting", "Waiting"},
      {"verifying", "Verifying"},
      {"receiptsaved", "Receipt saved"},
      {"receipt_saved", "Receipt saved"},
      {"blocked", "Blocked"},
      {"quiet", "Quiet"},
  }};
  for (const auto& [phase, label] : table) {
    if (p == phase) return std::string(label);
  }
  if (p.empty()) return presencePhaseLabel(behavior);
  return support::text::capitalizedWords(p);
}

// Factors run from 0.97 to 1.04, and an unlisted phase, "ready" included, keeps the normal size of
// 1.0.
double presenceSystemPhaseSpriteScale(std::string_view systemPhase) {
  const std::string p = loweredTrimmed(systemPhase);
  if (p == "quiet") return 0.97;
  if (isAnyOf(p, {"understanding", "planning", "verifying"})) return 1.02;
  if (isAnyOf(p, {"acting", "computercontrol", "computer_control", "computer-control"})) return 1.04;
  if (isAnyOf(p, {"waiting", "blocked"})) return 1.01;
  if (isAnyOf(p, {"receiptsaved", "receipt_saved", "receipt-saved"})) return 1.03;
  return 1.0;
}

double presencePhaseSpriteScale(const std::optional<std::string_view>& systemPhase,
                                const std::optional<std::string_view>& behavior) {
  const std::string p = loweredTrimmed(systemPhase);
  // Any system phase with text settles the scale, so an unknown one gives 1.0 without a look at
  // the behavior.
  if (!p.empty()) return presenceSystemPhaseSpriteScale(p);
  const std::string b = loweredTrimmed(behavior);
  // The behavior is searched for word parts, so "asleep" counts as well as "sleeping". The first
  // matching check wins: "waiting while working" gives 1.01, not 1.04, so reordering these lines
  // changes the result for mixed texts.
  if (b.find("sleep") != std::string::npos) return 0.97;
  if (containsAny(b, {"waiting", "approval", "blocked"})) return 1.01;
  if (containsAny(b, {"working", "acting", "busy"})) return 1.04;
  if (containsAny(b, {"verifying", "checking"})) return 1.02;
  if (containsAny(b, {"happy", "excited"})) return 1.03;
  return 1.0;
}

}  // namespace kivo::KivoPresentationText
