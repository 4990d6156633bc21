// Where the runner programs keep their shared files (the journals among them): the operator
// storage directory, by the one rule both programs follow. Under the test harness it is
// <temporary>/KorvaneNativeTests/OperatorSafety; for a program that may use the app group it
// is <group container>/OperatorSafety; otherwise <Application Support>/KorvaneNative/Safety.
// The runner host only compares an invocation's journal directory with `journals` in it.
//
//   std::string journals = operatorStorageDirectory() + "/journals";
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "Platform/appgroup/bundle.h"
#include "Platform/appgroup/process_environment.h"
#include "Platform/appgroup/signing_facts.h"
#include "Platform/appgroup/standard_directories.h"
#include "Platform/codesign/entitlements.h"

namespace brannic {

inline constexpr std::string_view kApplicationGroupsEntitlement = "com.apple.security.application-groups";

// The application-groups entitlement value lists `group` as one of its texts (an array; any
// other shape, a single text included, lists nothing).
bool entitlementValueContainsGroup(const platform::codesign::EntitlementValue& value, std::string_view group);

// The program's signed entitlement lists the app group (no profile or test check).
bool hasAppGroupEntitlement(const platform::appgroup::SigningFacts& facts);

// The entitlement lists `group`, and the program is provisioned (a profile embedded in its
// bundle) or runs in a test environment.
bool canUseAppGroup(std::string_view group, const std::optional<platform::appgroup::Bundle>& bundle,
                    const platform::appgroup::Environment& environment,
                    const platform::appgroup::SigningFacts& facts);

// What the rule looks at.
struct OperatorStorageFacts {
  bool underTest = false;
  bool appGroupUsable = false;
  platform::appgroup::StandardDirectories directories;
};

// The directory by the rule above; no file system access.
std::string operatorStorageDirectory(const OperatorStorageFacts& facts);

// The directory of this process (its environment and bundle, `facts` of its signature),
// created (0700, with its parents) when missing; a failed creation is not reported.
std::string operatorStorageDirectory(const platform::appgroup::SigningFacts& facts);

}  // namespace brannic
