/*
 * Decides whether placement records are well formed and which strings may serve as identifiers and
 * workspace paths. Each validate() throws at its first broken rule, naming a field or a group of
 * fields, and a placement's validate() goes on into its owner, source and resource policy. The
 * checks rest on shared helpers for ranges, duplicates and identifiers. Paths are judged in two
 * layers: first the whole string, then its components one by one.
 */
#include "KivoProtocol/contracts/execution_placement.h"

#include <algorithm>
#include <array>
#include <set>

#include "KivoProtocol/contracts/strict_contract_error.h"
#include "Support/hex/sha256_hex.h"
#include "Support/json/codec.h"
#include "Support/path/path_pieces.h"
#include "Support/text/case_mapping.h"
#include "Support/text/normalization.h"

namespace kivo {

namespace {

using Error = KivoExecutionCheckpointValidationError;

// 2^53 - 1, the top of the range in which a double holds each integer exactly, so a JSON reader
// that uses doubles keeps the value.
constexpr std::int64_t kMaxSafeInteger = 9'007'199'254'740'991;
constexpr std::size_t kMaxWorkspacePathBytes = 4096;

// Unlike std::isalnum this does not depend on the locale and is defined for negative char values.
constexpr bool isAsciiAlnum(char c) noexcept {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// Only the first argument is folded; lowerB must already be lower case.
bool equalsIgnoringASCIICase(std::string_view a, std::string_view lowerB) {
  return support::text::asciiLowercased(a) == lowerB;
}

// What may follow a device name for "(?:\.|$)": a dot, the end, or a final
// line terminator (the pattern's "$" also matches before one).
bool isDeviceNameSuffix(std::string_view rest) noexcept {
  if (rest.empty() || rest.front() == '.') return true;
  // The whole rest must be one terminator: "con\n" is a device name, "con\nx" is not.
  // isPortableWorkspacePathOrThrow has already refused ASCII control characters by the time it
  // gets here, so for its paths only the three multi-byte entries matter.
  static constexpr std::array<std::string_view, 8> kFinalLineTerminators = {
      "\n", "\v", "\f", "\r", "\r\n", "\xC2\x85", "\xE2\x80\xA8", "\xE2\x80\xA9"};
  return std::find(kFinalLineTerminators.begin(), kFinalLineTerminators.end(), rest) != kFinalLineTerminators.end();
}

// con, prn, aux, nul, com1-9 or lpt1-9 in any letter case, alone or before a
// dot. No non-ASCII scalar case-folds onto these letters, so ASCII folding
// is exact here.
bool matchesDeviceName(std::string_view component) {
  static constexpr std::array<std::string_view, 4> kPlainNames = {"con", "prn", "aux", "nul"};
  if (component.size() < 3) return false;
  const std::string_view head = component.substr(0, 3);
  for (const std::string_view name : kPlainNames) {
    // No other name begins with the same three letters, so the answer is final: "console" leaves
    // "sole" and is not a device name.
    if (equalsIgnoringASCIICase(head, name)) return isDeviceNameSuffix(component.substr(3));
  }
  // The length test has to come before component[3]. "com1.txt" leaves ".txt" and matches, "com10"
  // leaves "0" and does not, and "com0" fails the digit range.
  if (component.size() >= 4 && (equalsIgnoringASCIICase(head, "com") || equalsIgnoringASCIICase(head, "lpt")) &&
      component[3] >= '1' && component[3] <= '9') {
    return isDeviceNameSuffix(component.substr(4));
  }
  return false;
}

bool isPortableComponent(std::string_view component) {
  // Rejecting the empty component here keeps the back() calls below defined.
  if (component.empty() || component == "." || component == "..") return false;
  if (component.back() == '.' || component.back() == ' ') return false;
  const std::string lowered = support::text::lowercased(component);
  if (lowered == ".kivo-data" || lowered == ".git") return false;
  return !matchesDeviceName(component);
}

bool isPortableWorkspacePathOrThrow(std::string_view path) {
  // The size limit comes before normalization, so that work is bounded by 4096 bytes.
  if (path.empty() || path.size() > kMaxWorkspacePathBytes) return false;
  if (!support::text::isNFC(path)) return false;
  for (const char c : path) {
    // Where char is signed, the bytes of non-ASCII UTF-8 are negative and would count as below
    // 0x20 without this cast.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\\' || c == ':' || byte < 0x20 || byte == 0x7F) return false;
  }
  for (std::string_view component : support::path::pathPieces(path)) {
    if (!isPortableComponent(component)) return false;
  }
  return true;
}

template <class T>
bool allDifferent(const std::vector<T>& values) {
  // A set drops duplicates, so equal sizes mean no value repeats; an empty list passes.
  return std::set<T>(values.begin(), values.end()).size() == values.size();
}

bool validProtectionList(const std::vector<KivoExecutionProtection>& protections) {
  // 6 is the number of KivoExecutionProtection enumerators; a seventh needs a larger limit.
  return protections.size() <= 6 && allDifferent(protections);
}

bool inSafeRange(std::int64_t value) noexcept { return value >= 0 && value <= kMaxSafeInteger; }

}  // namespace

bool supports(KivoExecutionBackend backend, KivoHostCapability capability) noexcept {
  using B = KivoExecutionBackend;
  using C = KivoHostCapability;
  switch (backend) {
    case B::inlineWeb: return capability == C::webInline;
    case B::linuxVM: return capability == C::linuxExec;
    case B::nativeApple: return capability == C::swiftpm || capability == C::macApp || capability == C::xcodeSimulator;
    case B::headlessLocal: return capability == C::headlessTasks;
  }
  // Reached only by a value outside the enumerators.
  return false;
}

bool matchesPlacementIdentifierPattern(std::string_view text) noexcept {
  if (text.empty() || text.size() > 256 || !isAsciiAlnum(text.front())) return false;
  return std::all_of(text.begin() + 1, text.end(),
                     [](char c) { return isAsciiAlnum(c) || c == '.' || c == '_' || c == ':' || c == '-'; });
}

std::optional<std::int64_t> KivoExecutionPlacementContract::negotiate(const std::vector<std::int64_t>& localVersions,
                                                                      const std::vector<std::int64_t>& peerVersions) {
  const auto speaks = [](const std::vector<std::int64_t>& versions) {
    return std::find(versions.begin(), versions.end(), version) != versions.end();
  };
  // Tests one fixed version rather than seeking the highest shared one: {1, 2} and {2, 3} yield
  // nothing, {2, 1} and {1} yield 1.
  if (speaks(localVersions) && speaks(peerVersions)) return version;
  return std::nullopt;
}

bool KivoExecutionPlacementContract::isPortableWorkspacePath(std::string_view path) noexcept {
  // An exception leaving a noexcept function would end the program; catching it here turns it into
  // a refusal.
  try {
    return isPortableWorkspacePathOrThrow(path);
  } catch (...) {
    // Only the text library's own failures (allocation, ICU data) land here;
    // a path that cannot be judged is not portable.
    return false;
  }
}

void KivoExecutionOwner::validate() const {
  if (!matchesPlacementIdentifierPattern(hostID) || !matchesPlacementIdentifierPattern(processInstanceID) ||
      !inSafeRange(generation)) {
    throw Error::invalidField("owner");
  }
}

void KivoBackendProtections::validate() const {
  if (!validProtectionList(protections)) throw Error::invalidField("protections");
}

void KivoExecutionHost::validate() const {
  if (!matchesPlacementIdentifierPattern(hostID) || !matchesPlacementIdentifierPattern(processInstanceID)) {
    throw Error::invalidField("host");
  }
  // An empty list passes, and so does a repeated version; just the count and the range 1 to 65535
  // are checked.
  if (placementVersions.size() > 16 || !std::all_of(placementVersions.begin(), placementVersions.end(),
                                                    [](std::int64_t v) { return v >= 1 && v <= 65'535; })) {
    throw Error::invalidField("placementVersions");
  }
  if (capabilities.size() > 6 || !allDifferent(capabilities)) throw Error::invalidField("capabilities");
  if (backends.size() > 4 || !allDifferent(backends)) throw Error::invalidField("backends");
  // A backend may have one entry at most. protectionsEnforced() stops at the first match and
  // relies on this.
  std::vector<KivoExecutionBackend> protectedBackends;
  for (const auto& entry : protectionsByBackend) protectedBackends.push_back(entry.backend);
  if (protectionsByBackend.size() > 4 || !allDifferent(protectedBackends)) {
    throw Error::invalidField("protectionsByBackend");
  }
  for (const auto& entry : protectionsByBackend) entry.validate();
}

void KivoWorkspaceResource::validate() const {
  if (!matchesPlacementIdentifierPattern(ownerHostID) || !matchesPlacementIdentifierPattern(workspaceID) ||
      !KivoExecutionPlacementContract::isPortableWorkspacePath(relativePath) ||
      !support::hex::isLowercaseSHA256Hex(sha256)) {
    throw Error::invalidField("resource");
  }
}

// A backend and capability that do not fit together still pass here; evaluatePlacement reports
// them as unavailableRoute instead of malformed.
void KivoExecutionPlacement::validate() const {
  if (contractID != KivoExecutionPlacementContract::id || schemaVersion != KivoExecutionPlacementContract::version) {
    throw Error::invalidField("contract");
  }
  for (const std::string* identifier :
       {&taskID, &operationID, &executorHostID, &executorInstanceID, &environmentID, &grantID}) {
    if (!matchesPlacementIdentifierPattern(*identifier)) throw Error::invalidField("identity");
  }
  if (!support::hex::isLowercaseSHA256Hex(environmentSHA256) || !inSafeRange(grantRevision)) {
    throw Error::invalidField("grant/environment");
  }
  if (!validProtectionList(requiredProtections)) throw Error::invalidField("requiredProtections");
  // The nested records come last and throw under their own field names, such as "owner" or
  // "resource".
  owner.validate();
  source.validate();
  resourcePolicy.validate();
}

KIVO_STRICT_PLACEMENT_CODEC(KivoExecutionOwner);
KIVO_STRICT_PLACEMENT_CODEC(KivoBackendProtections);
KIVO_STRICT_PLACEMENT_CODEC(KivoExecutionHost);
KIVO_STRICT_PLACEMENT_CODEC(KivoWorkspaceResource);
KIVO_STRICT_PLACEMENT_CODEC(KivoExecutionPlacement);

}  // namespace kivo
