/*
 * Builds one evidence record from a result with awkward output bytes, then checks its exact JSON
 * text, its round trip and the refusal of a document that lacks a key.
 */
#include "KivoProtocol/runner_host/runner_host_linux_evidence.h"

#include <gtest/gtest.h>

#include "Support/json/codec.h"

namespace kivo::runner_host {
namespace {

RunnerHostLinuxEvidence sample() {
  LinuxVirtualMachineResult result;
  result.termination = LinuxVirtualMachineResult::Termination::outputLimit;
  result.workerStopped = true;
  // 0xFF never occurs in valid UTF-8, so it forces a replacement; the slash exercises the
  // encoder's escaping.
  result.stdout = support::Bytes::fromString("ok\xFF/");
  result.stderr = support::Bytes::fromString("");
  return RunnerHostLinuxEvidence::from(result, std::string(64, 'a'), std::string(64, 'b'));
}

TEST(RunnerHostLinuxEvidence, EncodesAllNineKeysCompactlyInOrder) {
  const std::string json = support::json::encode(sample());
  // The bad byte appears as EF BF BD, the UTF-8 form of U+FFFD, and the slash as "\/".
  EXPECT_EQ(json, "{\"version\":1,\"sourceSHA256\":\"" + std::string(64, 'a') + "\",\"manifestSHA256\":\"" +
                      std::string(64, 'b') +
                      "\",\"termination\":\"output_limit\",\"workerStopped\":true,\"networkDeviceCount\":0,"
                      "\"sharedDirectoryCount\":0,\"stdout\":\"ok\xEF\xBF\xBD\\/\",\"stderr\":\"\"}");
}

TEST(RunnerHostLinuxEvidence, RoundTripsAndRequiresEveryKey) {
  const RunnerHostLinuxEvidence evidence = sample();
  const std::string json = support::json::encode(evidence);
  EXPECT_EQ(support::json::decode<RunnerHostLinuxEvidence>(json), evidence);
  // stderr is the last key, so cutting there and closing the brace leaves well-formed JSON with
  // eight keys.
  const std::string withoutStderr = json.substr(0, json.find(",\"stderr\"")) + "}";
  EXPECT_THROW(support::json::decode<RunnerHostLinuxEvidence>(withoutStderr), support::json::DecodingError);
}

}  // namespace
}  // namespace kivo::runner_host
