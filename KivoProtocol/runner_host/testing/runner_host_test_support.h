// For tests only: well-formed invocations, leases bound to them and journals holding them, so a
// test changes the one field it is about.
//
//   RunnerHostInvocation invocation = test::invocation(test::descriptor("git.status", root), journals);
//   kivo::runner::RunnerLeaseRecord lease = test::leaseFor(invocation, *RunnerHostProcessIdentity::of(getpid()));
//   test::writeJournal(journals, invocation.planID, lease);
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "KivoProtocol/runner/runner_lease.h"
#include "KivoProtocol/runner_host/invocation_validation.h"
#include "KivoProtocol/runner_host/runner_host_invocation.h"
#include "KivoProtocol/runner_host/runner_host_process_identity.h"
#include "Support/json/codec.h"

namespace kivo::runner_host::test {

inline support::Uuid uuid(const char* text) { return *support::Uuid::parse(text); }

inline RunnerHostExecutionEnvironment environment(const std::string& root) {
  RunnerHostExecutionEnvironment e;
  e.environmentID = "env-test";
  e.environmentHash = std::string(64, 'e');
  e.taskRoot = root;
  e.scratchRoot = root + "/scratch";
  e.cancellationHandleID = "cancel-test";
  e.maxDeadlineMilliseconds = 60'000;
  e.maxOutputBytes = 65'536;
  e.maxProcessCount = 8;
  e.networkMode = "deny_by_default";
  return e;
}

// A descriptor for `commandID` working at `root`, with an environment rooted there.
inline RunnerHostCommandDescriptor descriptor(const std::string& commandID, const std::string& root,
                                              std::vector<std::string> argv = {}) {
  RunnerHostCommandDescriptor d;
  d.commandID = commandID;
  d.argv = std::move(argv);
  d.workingRoot = root;
  d.cwd = ".";
  d.deadlineMilliseconds = 30'000;
  d.outputLimitBytes = 65'536;
  d.environment = environment(root);
  return d;
}

inline RunnerHostInvocation invocation(RunnerHostCommandDescriptor descriptor, const std::string& journalDirectory) {
  RunnerHostInvocation i;
  i.planID = uuid("6F9619FF-8B86-D011-B42D-00C04FC964FF");
  i.leaseID = uuid("11111111-2222-4333-8444-555555555555");
  i.generation = 3;
  i.helperInstanceID = uuid("AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE");
  i.launchNonce = support::Uuid::random();
  i.journalDirectory = journalDirectory;
  i.planDigest = std::string(64, '1');
  i.authorizationDigest = std::string(64, '2');
  i.descriptor = std::move(descriptor);
  i.descriptorDigest = descriptorDigest(i.descriptor);
  return i;
}

// The lease the host application records for `invocation` run by `process`.
inline kivo::runner::RunnerLeaseRecord leaseFor(const RunnerHostInvocation& invocation,
                                                const RunnerHostProcessIdentity& process,
                                                const std::string& bundleRevision = "1") {
  kivo::runner::RunnerLeaseRecord lease;
  lease.planID = invocation.planID;
  lease.leaseID = invocation.leaseID;
  lease.generation = invocation.generation;
  lease.revision = 7;
  lease.cancellationID = uuid("99999999-8888-4777-8666-555555555555");
  lease.planDigest = invocation.planDigest;
  lease.authorizationDigest = invocation.authorizationDigest;
  lease.state = kivo::runner::RunnerLeaseState::running;
  lease.currentCommandID = invocation.descriptor.commandID;
  lease.currentCommandDigest = descriptorDigest(invocation.descriptor);
  kivo::runner::RunnerHelperIdentity helper;
  helper.helperInstanceID = invocation.helperInstanceID;
  helper.bundleID = std::string(kRunnerHostIdentifier);
  helper.bundleRevision = bundleRevision;
  helper.pid = process.pid;
  helper.startTimeSeconds = process.startTimeSeconds;
  helper.startTimeMicroseconds = process.startTimeMicroseconds;
  helper.launchNonceDigest = launchNonceDigest(invocation.launchNonce);
  helper.directChild = true;
  lease.helper = helper;
  lease.effect.verification = "pending";
  lease.startedAt = support::Date::fromTimeIntervalSinceReferenceDate(700'000'000);
  lease.updatedAt = lease.startedAt;
  return lease;
}

// <journals>/<PLANID>.json holding `lease` (and a key the reader must ignore).
inline void writeJournal(const std::string& journals, const support::Uuid& planID,
                         const kivo::runner::RunnerLeaseRecord& lease) {
  std::filesystem::create_directories(journals);
  std::ofstream(journals + "/" + planID.string() + ".json", std::ios::trunc)
      << "{\"planID\":\"" << planID.string()
      << "\",\"status\":\"running\",\"stepResults\":[],\"runnerLease\":" << support::json::encode(lease) << "}";
}

}  // namespace kivo::runner_host::test
