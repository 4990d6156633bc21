/*
 * Turns a virtual machine result and two approved hashes into a flat record ready for JSON. The
 * version keeps its default of 1.
 */
#include "KivoProtocol/runner_host/runner_host_linux_evidence.h"

#include "KivoProtocol/runner_host/utf8_replacement.h"
#include "Support/json/codec.h"

namespace kivo::runner_host {

RunnerHostLinuxEvidence RunnerHostLinuxEvidence::from(const LinuxVirtualMachineResult& result, std::string sourceSHA256,
                                                      std::string manifestSHA256) {
  RunnerHostLinuxEvidence evidence;
  evidence.sourceSHA256 = std::move(sourceSHA256);
  evidence.manifestSHA256 = std::move(manifestSHA256);
  evidence.termination = std::string(rawValue(result.termination));
  evidence.workerStopped = result.workerStopped;
  evidence.networkDeviceCount = result.networkDeviceCount;
  evidence.sharedDirectoryCount = result.sharedDirectoryCount;
  // JSON strings must be valid Unicode while a task may print arbitrary bytes, so ill-formed
  // sequences are replaced and the original bytes cannot be recovered from the evidence.
  evidence.stdout = decodeUTF8Replacing(result.stdout);
  evidence.stderr = decodeUTF8Replacing(result.stderr);
  return evidence;
}

SUPPORT_JSON_DEFINE(RunnerHostLinuxEvidence);

}  // namespace kivo::runner_host
