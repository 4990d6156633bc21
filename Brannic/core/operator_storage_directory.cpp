#include "Brannic/core/operator_storage_directory.h"

#include "Platform/appgroup/test_harness.h"
#include "Platform/fs/directories.h"

namespace brannic {
namespace {

namespace appgroup = platform::appgroup;

void createDirectory(const std::string& directory) {
  (void)platform::fs::createPrivateDirectory(directory);  // a failure surfaces when the directory is used
}

}  // namespace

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
