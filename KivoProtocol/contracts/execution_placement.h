// The execution placement contract ("korvane.execution.placement", version 1):
// where one operation runs, the host that would run it, its owner and its
// workspace source; plus the portable workspace path rule that the runner host
// and the build-tool policy apply to relative workspace paths.
#pragma once

#include <boost/describe/class.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "KivoProtocol/contracts/execution_checkpoint_state.h"
#include "KivoProtocol/contracts/execution_environment_policy.h"
#include "KivoProtocol/contracts/strict_contract.h"
#include "Support/json/declare.h"
#include "Support/json/enum.h"

namespace kivo {

// Adding a backend also means extending supports(), the JSON table below and the limit of 4 in
// KivoExecutionHost::validate().
enum class KivoExecutionBackend { inlineWeb, linuxVM, nativeApple, headlessLocal };
// supports() assigns each capability to one backend. KivoExecutionHost::validate() caps its list
// at 6, the number of values here.
enum class KivoHostCapability { webInline, linuxExec, swiftpm, macApp, xcodeSimulator, headlessTasks };
// Used both for what a placement requires and for what a host lists per backend.
// validProtectionList() caps either list at 6, the number of values here.
enum class KivoExecutionProtection {
  guestIsolation,
  networkDenied,
  hostFilesDenied,
  processGroupCleanup,
  sourceSnapshot,
  exclusiveControl,
};
// evaluatePlacement reads the platform just for nativeApple, which needs macos.
enum class KivoExecutionHostPlatform { macos, linux, windows };
enum class KivoExecutionHostArchitecture { arm64, x86_64 };

// The argument's value is unused; its type picks the overload. The strings are the JSON spelling,
// so changing one breaks data already written with it.
constexpr auto jsonEnumValues(KivoExecutionBackend) {
  using B = KivoExecutionBackend;
  return support::json::enumTable<B>("KivoExecutionBackend", {{B::inlineWeb, "inline_web"},
                                                              {B::linuxVM, "linux_vm"},
                                                              {B::nativeApple, "native_apple"},
                                                              {B::headlessLocal, "headless_local"}});
}

constexpr auto jsonEnumValues(KivoHostCapability) {
  using C = KivoHostCapability;
  return support::json::enumTable<C>("KivoHostCapability", {{C::webInline, "web_inline"},
                                                            {C::linuxExec, "linux_exec"},
                                                            {C::swiftpm, "swiftpm"},
                                                            {C::macApp, "mac_app"},
                                                            {C::xcodeSimulator, "xcode_simulator"},
                                                            {C::headlessTasks, "headless_tasks"}});
}

constexpr auto jsonEnumValues(KivoExecutionProtection) {
  using P = KivoExecutionProtection;
  return support::json::enumTable<P>("KivoExecutionProtection", {{P::guestIsolation, "guest_isolation"},
                                                                 {P::networkDenied, "network_denied"},
                                                                 {P::hostFilesDenied, "host_files_denied"},
                                                                 {P::processGroupCleanup, "process_group_cleanup"},
                                                                 {P::sourceSnapshot, "source_snapshot"},
                                                                 {P::exclusiveControl, "exclusive_control"}});
}

constexpr auto jsonEnumValues(KivoExecutionHostPlatform) {
  using P = KivoExecutionHostPlatform;
  return support::json::enumTable<P>("KivoExecutionHostPlatform",
                                     {{P::macos, "macos"}, {P::linux, "linux"}, {P::windows, "windows"}});
}

constexpr auto jsonEnumValues(KivoExecutionHostArchitecture) {
  using A = KivoExecutionHostArchitecture;
  return support::json::enumTable<A>("KivoExecutionHostArchitecture", {{A::arm64, "arm64"}, {A::x86_64, "x86_64"}});
}

// inline_web: web_inline; linux_vm: linux_exec; native_apple: swiftpm, mac_app,
// xcode_simulator; headless_local: headless_tasks.
bool supports(KivoExecutionBackend backend, KivoHostCapability capability) noexcept;

// "^[A-Za-z0-9][A-Za-z0-9._:-]{0,255}\z": ASCII, no "/", 1 to 256 characters.
bool matchesPlacementIdentifierPattern(std::string_view text) noexcept;

struct KivoExecutionPlacementContract {
  KivoExecutionPlacementContract() = delete;

  static constexpr std::string_view id = "korvane.execution.placement";
  // negotiate(), KivoExecutionPlacement::validate(), routeAvailable() and evaluatePlacement all
  // look for exactly this value, so raising it drops version 1 in all of them at once.
  static constexpr std::int64_t version = 1;

  // 1 when both sides speak version 1, otherwise nothing.
  static std::optional<std::int64_t> negotiate(const std::vector<std::int64_t>& localVersions,
                                               const std::vector<std::int64_t>& peerVersions);

  // The portable workspace path rule: a relative path of 1 to 4,096 UTF-8
  // bytes, already in NFC, without backslash, colon or control character,
  // whose every "/"-separated component is non-empty, not "." or "..", does
  // not end in "." or " ", is not .git or .kivo-data in any case, and is not a
  // device name (con, prn, aux, nul, com1-9, lpt1-9, alone or before a ".").
  // Ill-formed UTF-8 is refused. Never throws.
  static bool isPortableWorkspacePath(std::string_view path) noexcept;
};

// Every placement record refuses unknown keys; all fields are required.
struct KivoExecutionOwner {
  static constexpr support::json::ReadingRules jsonRules = strictPlacementRules();

  // Both ids must pass matchesPlacementIdentifierPattern, which refuses empty text, so a
  // default-built owner is not valid.
  std::string hostID;
  std::string processInstanceID;
  // From 0 to 2^53 - 1. evaluatePlacement compares it for equality, so a live owner at generation
  // 5 makes a placement that names another generation stale.
  std::int64_t generation = 0;

  void validate() const;  // invalidField("owner")
  bool operator==(const KivoExecutionOwner&) const = default;
};
// The members are listed by hand: a new field joins the defaulted operator== by itself, but is
// left out of this description until it is named here. The same goes for the descriptions below.
BOOST_DESCRIBE_STRUCT(KivoExecutionOwner, (), (hostID, processInstanceID, generation))
SUPPORT_JSON_DECLARE(KivoExecutionOwner);

struct KivoBackendProtections {
  static constexpr support::json::ReadingRules jsonRules = strictPlacementRules();

  KivoExecutionBackend backend = KivoExecutionBackend::inlineWeb;
  // No duplicates. An empty list is valid and satisfies only placements that require nothing.
  // Order does not matter for the lookup in protectionsEnforced().
  std::vector<KivoExecutionProtection> protections;

  void validate() const;  // invalidField("protections")
  bool operator==(const KivoBackendProtections&) const = default;
};
BOOST_DESCRIBE_STRUCT(KivoBackendProtections, (), (backend, protections))
SUPPORT_JSON_DECLARE(KivoBackendProtections);

struct KivoExecutionHost {
  static constexpr support::json::ReadingRules jsonRules = strictPlacementRules();

  // Matched together with processInstanceID against the placement's executorHostID and
  // executorInstanceID, so the same host under another instance id gives wrongExecutor.
  std::string hostID;
  std::string processInstanceID;
  KivoExecutionHostPlatform platform = KivoExecutionHostPlatform::macos;
  KivoExecutionHostArchitecture architecture = KivoExecutionHostArchitecture::arm64;
  // Up to 16 values from 1 to 65535. An empty list is valid, yet leaves the host without a route.
  std::vector<std::int64_t> placementVersions;
  std::vector<KivoHostCapability> capabilities;
  std::vector<KivoExecutionBackend> backends;
  // At most one entry per backend. A backend without one counts as enforcing nothing.
  std::vector<KivoBackendProtections> protectionsByBackend;

  void validate() const;
  bool operator==(const KivoExecutionHost&) const = default;
};
BOOST_DESCRIBE_STRUCT(KivoExecutionHost, (),
                      (hostID, processInstanceID, platform, architecture, placementVersions, capabilities, backends,
                       protectionsByBackend))
SUPPORT_JSON_DECLARE(KivoExecutionHost);

struct KivoWorkspaceResource {
  static constexpr support::json::ReadingRules jsonRules = strictPlacementRules();

  std::string ownerHostID;
  std::string workspaceID;
  std::string relativePath;  // passes isPortableWorkspacePath
  std::string sha256;        // lower-case hex

  void validate() const;  // invalidField("resource")
  bool operator==(const KivoWorkspaceResource&) const = default;
};
BOOST_DESCRIBE_STRUCT(KivoWorkspaceResource, (), (ownerHostID, workspaceID, relativePath, sha256))
SUPPORT_JSON_DECLARE(KivoWorkspaceResource);

// The unit a grant covers. The ids start out empty, so a default-built placement fails validate()
// until they are filled in.
struct KivoExecutionPlacement {
  static constexpr support::json::ReadingRules jsonRules = strictPlacementRules();

  std::string contractID = std::string(KivoExecutionPlacementContract::id);
  std::int64_t schemaVersion = KivoExecutionPlacementContract::version;
  std::string taskID;
  std::string operationID;
  KivoExecutionOwner owner;
  std::string executorHostID;
  std::string executorInstanceID;
  KivoExecutionBackend backend = KivoExecutionBackend::inlineWeb;
  // Must suit the backend, as linuxExec suits linuxVM. evaluatePlacement tests the pair,
  // validate() does not.
  KivoHostCapability capability = KivoHostCapability::webInline;
  KivoWorkspaceResource source;
  std::string environmentID;
  // Lower-case SHA-256 hex, 64 digits; upper case is refused.
  std::string environmentSHA256;
  std::string grantID;
  // Has to equal the grant's own revision; the range is 0 to 2^53 - 1.
  std::int64_t grantRevision = 0;
  // Order counts: the grant holds its own copy, and two lists with the same values in another
  // order compare unequal, which gives staleGrant.
  std::vector<KivoExecutionProtection> requiredProtections;
  // Its deadlineAt also limits the placement: the verdict is staleGrant once now reaches it.
  KivoExecutionResourcePolicy resourcePolicy;

  void validate() const;
  // grantCurrent() relies on this covering all fields: a grant is good for one exact placement,
  // and a new field tightens that match.
  bool operator==(const KivoExecutionPlacement&) const = default;
};
BOOST_DESCRIBE_STRUCT(KivoExecutionPlacement, (),
                      (contractID, schemaVersion, taskID, operationID, owner, executorHostID, executorInstanceID,
                       backend, capability, source, environmentID, environmentSHA256, grantID, grantRevision,
                       requiredProtections, resourcePolicy))
SUPPORT_JSON_DECLARE(KivoExecutionPlacement);

}  // namespace kivo
