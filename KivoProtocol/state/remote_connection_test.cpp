#include "KivoProtocol/state/remote_connection.h"

#include <gtest/gtest.h>

#include "KivoProtocol/tasks/testing/task_record_test_support.h"

namespace kivo {
namespace {

using namespace kivo::testing;
using Kind = support::json::DecodingErrorKind;
using support::json::Value;

Value minimalConnection() { return Value(Value::Object{{"connectedClients", Value(0)}, {"sshSession", Value("")}}); }

TEST(RemoteConnectionState, MinimalObjectWritesTwoKeys) {
  const auto state = decodeStateCache<KivoPlatformRemoteConnectionState>(
      withMember(withMember(minimalConnection(), "queuedOfflineCommandCount", Value()), "extra", Value(true)));
  EXPECT_TRUE(state == KivoPlatformRemoteConnectionState{});
  EXPECT_EQ(jsonObjectOf(state), minimalConnection());
}

TEST(RemoteConnectionState, FalseDiffersFromAbsent) {
  KivoPlatformRemoteConnectionState withFalse;
  withFalse.pairedWakeAllowed = false;
  EXPECT_FALSE(withFalse == KivoPlatformRemoteConnectionState{});
  EXPECT_EQ(jsonObjectOf(withFalse), withMember(minimalConnection(), "pairedWakeAllowed", Value(false)));
}

TEST(RemoteConnectionState, EveryFieldRoundTrips) {
  const KivoPlatformRemoteConnectionState full{-2,
                                               "ssh mac",
                                               "relay",
                                               "connected",
                                               "mac.local",
                                               true,
                                               false,
                                               true,
                                               "waiting",
                                               3,
                                               support::Date::fromTimeIntervalSince1970(1746093600),
                                               "Open",
                                               "detail",
                                               "continuity",
                                               true,
                                               false,
                                               "rollback"};
  EXPECT_EQ(jsonObjectOf(full).asObject()->size(), 17u);
  expectRoundTrips(full);
}

TEST(RemoteConnectionState, DecodingFailures) {
  EXPECT_TRUE(failsToDecodeAt<KivoPlatformRemoteConnectionState>(withoutKey(minimalConnection(), "sshSession"),
                                                                 Kind::keyNotFound, "sshSession"));
  EXPECT_TRUE(failsToDecodeAt<KivoPlatformRemoteConnectionState>(
      withMember(minimalConnection(), "connectedClients", Value()), Kind::valueNotFound, "connectedClients"));
  EXPECT_TRUE(failsToDecodeAt<KivoPlatformRemoteConnectionState>(
      withMember(minimalConnection(), "rollbackAvailable", Value("yes")), Kind::typeMismatch, "rollbackAvailable"));
  EXPECT_TRUE(failsToDecodeAt<KivoPlatformRemoteConnectionState>(
      withMember(minimalConnection(), "lastReconnectAttemptAt", Value("yesterday")), Kind::dataCorrupted,
      "lastReconnectAttemptAt"));
}

}  // namespace
}  // namespace kivo
