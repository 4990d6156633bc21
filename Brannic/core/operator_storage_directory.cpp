#include "Brannic/core/operator_storage_directory.h"

#include <algorithm>

#include "Platform/appgroup/test_harness.h"
#include "Platform/fs/directories.h"

namespace brannic {
namespace {

namespace appgroup = platform::appgroup;

void createDirectory(const std::string& directory) {
  (void)platform::fs::createPrivateDirectory(directory);  // a failure surfaces when the directory is used
}

}  // namespace

bool entitlementValueContainsGroup(const platform::codesign::EntitlementValue& value, std::string_view group) {
  const platform::codesign::EntitlementValue::Array* elements = value.array();
  if (elements == nullptr) return false;
  return std::any_of(elements->begin(), elements->end(), [group](const platform::codesign::EntitlementValue& element) {
    const std::string* text = element.string();
    return text != nullptr && *text == group;
  });
}

bool hasAppGroupEntitlement(const appgroup::SigningFacts& facts) {
  const auto value = facts.entitlementValue(kApplicationGroupsEntitlement);
  return value && entitlementValueContainsGroup(*value, appgroup::kAppGroupIdentifier);
}

bool canUseAppGroup(std::string_view group, const std::optional<appgroup::Bundle>& bundle,
                    const appgroup::Environment& environment, const appgroup::SigningFacts& facts) {
  const auto value = facts.entitlementValue(kApplicationGroupsEntitlement);
  if (!value || !entitlementValueContainsGroup(*value, group)) return false;
  if (appgroup::isTestEnvironment(environment)) return true;
  return bundle && facts.hasEmbeddedProvisioningProfile(bundle->path);
}

std::string operatorStorageDirectory(const OperatorStorageFacts& facts) {
  if (facts.underTest) return facts.directories.temporary + "/KorvaneNativeTests/OperatorSafety";
  if (facts.appGroupUsable) {
    if (auto container = facts.directories.groupContainer(appgroup::kAppGroupIdentifier)) {
      return *container + "/OperatorSafety";
    }
  }
  const std::vector<std::string> supportDirectories = facts.directories.applicationSupportDirectories();
  const std::string base = supportDirectories.empty() ? facts.directories.home + "/Library/Application Support"
                                                      : supportDirectories.front();
  return base + "/KorvaneNative/Safety";
}

std::string operatorStorageDirectory(const appgroup::SigningFacts& signing) {
  const appgroup::Environment environment = appgroup::processEnvironment();
  OperatorStorageFacts facts;
  facts.underTest = appgroup::isRunningUnderXCTest();
  facts.directories = appgroup::StandardDirectories::fromEnvironment(environment);
  facts.appGroupUsable = canUseAppGroup(appgroup::kAppGroupIdentifier, appgroup::mainBundle(), environment,
                                        signing);
  std::string directory = operatorStorageDirectory(facts);
  // Created at once: the runner host lives for one command, and a queue for the creation
  // would start worker threads for an mkdir of a directory that normally exists.
  createDirectory(directory);
  return directory;
}

}  // namespace brannic
