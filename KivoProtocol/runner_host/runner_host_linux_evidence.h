// The outcome record of one Linux run, carried as JSON text in the runner host result's
// stdout: the approved identities, how the run ended, whether the machine was shown stopped,
// its device counts and the task's two outputs as text. Every key is always written, in
// declaration order; decoding requires all nine.
//
//   auto evidence = RunnerHostLinuxEvidence::from(result, invocation.sourceSHA256, invocation.manifestSHA256);
//   std::string json = support::json::encode(evidence);
#pragma once

#include <boost/describe/class.hpp>
#include <cstdint>
#include <string>

#include "KivoProtocol/runner_host/linux_virtual_machine_result.h"
#include "Support/json/declare.h"

namespace kivo::runner_host {

struct RunnerHostLinuxEvidence {
  std::int64_t version = 1;
  std::string sourceSHA256;
  std::string manifestSHA256;
  std::string termination;  // the termination's raw value
  bool workerStopped = false;
  std::int64_t networkDeviceCount = 0;
  std::int64_t sharedDirectoryCount = 0;
  std::string stdout;  // the task's output, UTF-8 with U+FFFD for every ill-formed sequence
  std::string stderr;

  // Version 1 evidence of a worker result, its outputs decoded with replacement.
  static RunnerHostLinuxEvidence from(const LinuxVirtualMachineResult& result, std::string sourceSHA256,
                                      std::string manifestSHA256);

  friend bool operator==(const RunnerHostLinuxEvidence&, const RunnerHostLinuxEvidence&) = default;
};

BOOST_DESCRIBE_STRUCT(RunnerHostLinuxEvidence, (),
                      (version, sourceSHA256, manifestSHA256, termination, workerStopped, networkDeviceCount,
                       sharedDirectoryCount, stdout, stderr))
SUPPORT_JSON_DECLARE(RunnerHostLinuxEvidence);

}  // namespace kivo::runner_host
