/*
 * Turns a context into the storage directory and creates that directory, either in place or on a
 * serial queue. Resolution is a pure choice of path; creation is a separate step whose result is
 * dropped, so a returned path does not prove that the directory exists.
 */
#include "KivoProtocol/operator_storage/operator_storage_directory.h"

#include <string>
#include <utility>

#include "KivoProtocol/appgroup/app_group_identifier.h"
#include "KivoProtocol/operator_storage/app_group_probes.h"
#include "Platform/appgroup/test_harness.h"
#include "Platform/fs/directories.h"

namespace kivo::operator_storage {

namespace appgroup = platform::appgroup;

namespace {

constexpr const char* kOperatorSafety = "OperatorSafety";

void createNow(const std::filesystem::path& directory) {
  // The directory holds the approval key and the safety state: private to this user.
  (void)platform::fs::createPrivateDirectory(directory.string());
}

}  // namespace

OperatorStorageContext OperatorStorageContext::current() {
  OperatorStorageContext context;
  context.environment = appgroup::processEnvironment();
  // Built from the environment captured just above, so the directories and the app group check see
  // the same variables.
  context.directories = appgroup::StandardDirectories::fromEnvironment(context.environment);
  context.bundle = appgroup::mainBundle();
  context.facts = appgroup::signingFacts();
  context.underTestHarness = appgroup::isRunningUnderXCTest();
  return context;
}

std::filesystem::path resolveOperatorStorageDirectory(const OperatorStorageContext& context) {
  // Comes first so that a test run stays under the temporary directory even when the app group is
  // usable.
  if (context.underTestHarness) {
    return std::filesystem::path(context.directories.temporary) / "KorvaneNativeTests" / kOperatorSafety;
  }
  if (context.facts != nullptr &&
      canUseAppGroup(kivo::kAppGroupIdentifier, context.bundle, context.environment, *context.facts)) {
    // A usable group may still have no container; control then falls through to application
    // support.
    if (auto container = context.directories.groupContainer(kivo::kAppGroupIdentifier)) {
      return std::filesystem::path(*container) / kOperatorSafety;
    }
  }
  std::filesystem::path base;
  const auto supportDirectories = context.directories.applicationSupportDirectories();
  if (!supportDirectories.empty()) {
    base = supportDirectories.front();
  } else {
    // Without a known home this names a directory a user cannot create, so the stores fail
    // instead of writing somewhere relative to the working directory.
    const std::string& home = context.directories.home;
    // With no support directory listed and a home of /home/u, the result is
    // /home/u/Library/Application Support/KorvaneNative/Safety.
    base = std::filesystem::path(home.empty() ? std::string("/") : home) / "Library/Application Support";
  }
  return base / "KorvaneNative" / "Safety";
}

std::filesystem::path operatorStorageDirectory() { return operatorStorageDirectory(OperatorStorageContext::current()); }

std::filesystem::path operatorStorageDirectory(const OperatorStorageContext& context) {
  std::filesystem::path directory = resolveOperatorStorageDirectory(context);
  // On the main thread outside the harness this only queues the creation, so the directory may not
  // exist yet when the path is returned.
  createOperatorStorageDirectory(directory, DirectoryCreation::automatic);
  return directory;
}

bool createsAsynchronously(DirectoryCreation mode, bool onMainThread, bool underTestHarness) {
  switch (mode) {
    case DirectoryCreation::asynchronous: return true;
    case DirectoryCreation::immediate: return false;
    case DirectoryCreation::automatic: break;
  }
  // Reached only by automatic mode; the two explicit modes ignore the thread and the harness.
  return onMainThread && !underTestHarness;
}

platform::dispatch::Queue operatorStorageDirectoriesQueue() {
  // One queue for the whole process, made on first use, so a caller that syncs on it waits behind
  // creations already queued.
  static const platform::dispatch::Queue queue =
      platform::dispatch::makeSerialQueue("com.velmora.korvane.operator-storage-directories");
  return queue;
}

void createOperatorStorageDirectory(const std::filesystem::path& directory, DirectoryCreation mode) {
  if (createsAsynchronously(mode, platform::dispatch::isMainThread(), appgroup::isRunningUnderXCTest())) {
    // Captures the path by copy, since the caller's reference may be gone when the queue runs
    // this.
    operatorStorageDirectoriesQueue().async([directory] { createNow(directory); });
  } else {
    createNow(directory);
  }
}

}  // namespace kivo::operator_storage
