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
#include "Ostrel/records/app_group_probes.h"

namespace brannic {

// The app-group probes are the service's own, so both programs decide alike.
using ostrel::canUseAppGroup;
using ostrel::entitlementValueContainsGroup;
using ostrel::hasAppGroupEntitlement;
using ostrel::kApplicationGroupsEntitlement;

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
