// For tests only: sample surfaces records with every field set, and a check that a record comes
// back unchanged through both the companion wire's coder settings and the plain ones.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "KivoProtocol/contracts/testing/workspace_mutation_test_support.h"
#include "KivoProtocol/surfaces/ssh_host_profile.h"
#include "KivoProtocol/wire/envelope.h"
#include "Support/json/codec.h"

namespace kivo::testing {

// Whole seconds, so that the wire's ISO-8601 form keeps them exactly.
inline support::Date at(double secondsSince2001) {
  return support::Date::fromTimeIntervalSinceReferenceDate(secondsSince2001);
}

template <class T>
void expectRoundTrips(const T& value) {
  const std::string wire = encodeWire(value);
  EXPECT_EQ(decodeWire<T>(wire), value) << wire;
  const std::string plain = support::json::encode(value);
  EXPECT_EQ(support::json::decode<T>(plain), value) << plain;
}

inline SSHHostProfile sampleProfile() {
  return {.id = uuid("6F1C2A3B-4D5E-4F60-8172-93A4B5C6D7E8"),
          .displayName = "Build box",
          .host = "build.example.net",
          .port = 2222,
          .username = "kim",
          .authMethod = SSHHostProfile::KeychainKey{"ssh-key/build"},
          .terminal = {.preferredTERM = "xterm-256color",
                       .ghosttyCompatibleTERM = "xterm-ghostty",
                       .fallbackTERM = "xterm"},
          .preflight = {.ensureTerminfo = true,
                        .installScope = SSHHostProfile::InstallScope::userHomeOnly,
                        .allowedRemoteCommandsPolicy = SSHHostProfile::AllowedRemoteCommandsPolicy::modelPreflight},
          .status = {.lastPreflightAt = at(760'000'000),
                     .lastResult = SSHHostProfile::PreflightResult::needsTerminfo,
                     .cachedRemoteHasTerminfo = false,
                     .lastError = "infocmp: couldn't open terminfo file"},
          .modelEndpoint = SSHHostProfile::ModelEndpoint{
              .displayName = "Ollama",
              .providerID = "ollama",
              .baseURL = "http://localhost:11434/",
              .defaultModel = "llama3",
              .transport = SSHHostProfile::ModelEndpoint::Transport::sshForwardedOpenAICompatible,
              .localForwardPort = 11435,
              .requiresExplicitApproval = true}};
}

}  // namespace kivo::testing
