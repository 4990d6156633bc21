// The runner host's standard-input document: one RunnerHostInvocation naming the plan, lease
// and helper instance it belongs to, the digests it was approved under, and the one command
// (RunnerHostCommandDescriptor) to run, optionally bounded by a RunnerHostExecutionEnvironment.
// Reading: keys are the field names; a missing, null or mistyped required field fails the whole
// document; optional fields read null as absent; unknown keys are ignored. Writing leaves absent
// optionals out. The checks of these records live in invocation_validation.h and
// descriptor_validation.h.
//
//   auto invocation = support::json::decode<RunnerHostInvocation>(bytes);   // throws DecodingError
#pragma once

#include <boost/describe/class.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Support/base64/base64.h"
#include "Support/json/declare.h"
#include "Support/uuid/uuid.h"

namespace kivo::runner_host {

struct RunnerHostExecutionEnvironment {
  std::string environmentID;
  std::string environmentHash;
  std::string taskRoot;
  std::optional<std::string> workspaceRoot;
  std::optional<std::string> stagingRoot;
  std::optional<std::string> scratchRoot;
  std::vector<std::string> readOnlyRoots;
  std::string cancellationHandleID;
  std::int64_t maxDeadlineMilliseconds = 0;
  std::int64_t maxOutputBytes = 0;
  std::int64_t maxProcessCount = 0;
  std::string networkMode;

  friend bool operator==(const RunnerHostExecutionEnvironment&, const RunnerHostExecutionEnvironment&) = default;
};
BOOST_DESCRIBE_STRUCT(RunnerHostExecutionEnvironment, (),
                      (environmentID, environmentHash, taskRoot, workspaceRoot, stagingRoot, scratchRoot, readOnlyRoots,
                       cancellationHandleID, maxDeadlineMilliseconds, maxOutputBytes, maxProcessCount, networkMode))
SUPPORT_JSON_DECLARE(RunnerHostExecutionEnvironment);

struct RunnerHostCommandDescriptor {
  std::string commandID;
  std::vector<std::string> argv;
  std::string workingRoot;
  std::string cwd;
  std::optional<support::Bytes> stdin;
  std::int64_t deadlineMilliseconds = 0;
  std::int64_t outputLimitBytes = 0;
  std::optional<RunnerHostExecutionEnvironment> environment;

  friend bool operator==(const RunnerHostCommandDescriptor&, const RunnerHostCommandDescriptor&) = default;
};
BOOST_DESCRIBE_STRUCT(RunnerHostCommandDescriptor, (),
                      (commandID, argv, workingRoot, cwd, stdin, deadlineMilliseconds, outputLimitBytes, environment))
SUPPORT_JSON_DECLARE(RunnerHostCommandDescriptor);

struct RunnerHostInvocation {
  support::Uuid planID;
  support::Uuid leaseID;
  std::uint64_t generation = 0;
  support::Uuid helperInstanceID;
  support::Uuid launchNonce;
  std::string journalDirectory;
  std::string planDigest;
  std::string authorizationDigest;
  std::string descriptorDigest;
  RunnerHostCommandDescriptor descriptor;

  friend bool operator==(const RunnerHostInvocation&, const RunnerHostInvocation&) = default;
};
BOOST_DESCRIBE_STRUCT(RunnerHostInvocation, (),
                      (planID, leaseID, generation, helperInstanceID, launchNonce, journalDirectory, planDigest,
                       authorizationDigest, descriptorDigest, descriptor))
SUPPORT_JSON_DECLARE(RunnerHostInvocation);

}  // namespace kivo::runner_host
