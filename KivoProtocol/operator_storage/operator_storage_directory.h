// The one directory where the runner programs keep their files (safety state, approval key,
// journals, audit log, grants), resolved by one rule for the service and the runner host:
//   under the test harness   <temporary>/KorvaneNativeTests/OperatorSafety
//   app group usable          <group container>/OperatorSafety
//   otherwise                 <application support>/KorvaneNative/Safety
// Resolving always gives a path and asks for the directory's creation (0700, parents included;
// an existing directory is used as it is). A creation that fails is not reported: it surfaces
// when a store uses the directory.
//
//   std::filesystem::path journals = operatorStorageDirectory() / "journals";
#pragma once

#include <filesystem>
#include <memory>
#include <optional>

#include "Platform/appgroup/bundle.h"
#include "Platform/appgroup/process_environment.h"
#include "Platform/appgroup/signing_facts.h"
#include "Platform/appgroup/standard_directories.h"
#include "Platform/dispatch/queue.h"

namespace kivo::operator_storage {

// What the directory rule reads of the running program; tests build their own.
struct OperatorStorageContext {
  platform::appgroup::StandardDirectories directories;
  platform::appgroup::Environment environment;
  std::optional<platform::appgroup::Bundle> bundle;
  std::shared_ptr<const platform::appgroup::SigningFacts> facts;
  bool underTestHarness = false;

  // The running program: process environment, main bundle, installed signing facts and
  // isRunningUnderXCTest().
  static OperatorStorageContext current();
};

// How createOperatorStorageDirectory creates: `automatic` is asynchronous on the main thread
// outside the test harness (the main thread must not wait on the disk) and immediate otherwise.
enum class DirectoryCreation { automatic, asynchronous, immediate };

// The directory for `context`, without creating anything.
std::filesystem::path resolveOperatorStorageDirectory(const OperatorStorageContext& context);

// Resolves the directory of the running program and asks for its creation (automatic mode).
std::filesystem::path operatorStorageDirectory();
std::filesystem::path operatorStorageDirectory(const OperatorStorageContext& context);

// Creates `directory` (0700, with parents) at once or on the creation queue; failures are
// ignored.
void createOperatorStorageDirectory(const std::filesystem::path& directory,
                                    DirectoryCreation mode = DirectoryCreation::automatic);

// Whether a creation in `mode` is deferred to the queue.
bool createsAsynchronously(DirectoryCreation mode, bool onMainThread, bool underTestHarness);

// The serial queue on which deferred creations run in the order they were asked for; callers
// that must see a deferred directory exist can `sync` on it.
platform::dispatch::Queue operatorStorageDirectoriesQueue();

}  // namespace kivo::operator_storage
