/*
 * Runs the proxy against a small service over a real socket pair, and checks the text of the
 * client requirement. serveCalls works on its own thread at one end with ostrelXPCInterface(),
 * while the proxy makes blocking calls from the test thread at the other. A call thus passes
 * through the proxy, the socket, handleCall and the service method, and its answer comes back the
 * same way.
 */
#include "KivoProtocol/runner/runner_service.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <thread>

#include "Platform/codesign/requirement.h"
#include "Platform/xpc/call_server.h"

namespace kivo::runner {
namespace {

namespace xpc = platform::xpc;

// Answers each method in its own recognisable way, and never answers the plan cancellation.
class ShapeService : public OstrelXPCProtocol {
 public:
  void executeApprovedActionPlan(Bytes, DataReply reply) override { reply(std::nullopt, "plan refused"); }
  void executeWorkspaceMutation(Bytes payload, DataReply reply) override {
    reply(Bytes::fromString(std::to_string(payload.size())), std::nullopt);
  }
  void cancelWorkspaceMutation(Bytes payload, DataReply reply) override {
    reply(std::move(payload), std::nullopt);
    reply(std::nullopt, "a second answer is ignored");
  }
  // The callback is destroyed on return without being called, which releases the last hold on the
  // sender and leads to replyDropped in the client.
  void cancelApprovedActionPlan(Bytes, DataReply) override {}
  void ping(BoolReply reply) override { reply(true); }
  void probeCodexRuntime(OptionalDataReply reply) override {
    reply(Bytes::fromString("{\"path\":\"/usr/bin/codex\"}"));
  }
};

TEST(OstrelXPCProxy, EachMethodReachesItsSelectorAndAnswersInItsReplyShape) {
  int ends[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
  auto writer = std::make_shared<xpc::detail::ConnectionWriter>(ends[0]);
  auto service = std::make_shared<ShapeService>();
  // The lambda holds both shared pointers by value, so writer and service live as long as the
  // thread's work.
  std::thread server([writer, service] { xpc::serveCalls(writer, ostrelXPCInterface(), *service); });
  {
    // The proxy owns the second end. The inner block has to close before the join: destroying the
    // proxy closes its socket, serveCalls then returns, and the join can finish. Joining while the
    // proxy is alive would wait for ever.
    OstrelXPCProxy proxy(Connection::adopt(platform::fs::UniqueFd(ends[1])));
    Result<bool> pong = proxy.ping();
    ASSERT_TRUE(pong.ok());
    EXPECT_TRUE(*pong);

    Result<std::optional<Bytes>> probe = proxy.probeCodexRuntime(std::chrono::seconds(30));
    ASSERT_TRUE(probe.ok());
    ASSERT_TRUE(probe->has_value());
    EXPECT_EQ((*probe)->view(), "{\"path\":\"/usr/bin/codex\"}");

    Result<OstrelXPCProxy::DataAnswer> plan = proxy.executeApprovedActionPlan(Bytes::fromString("{}"));
    ASSERT_TRUE(plan.ok());
    EXPECT_FALSE(plan->data);
    EXPECT_EQ(plan->message, "plan refused");

    // An empty payload is still a payload.
    Result<OstrelXPCProxy::DataAnswer> empty = proxy.executeWorkspaceMutation(Bytes{}, std::chrono::seconds(30));
    ASSERT_TRUE(empty.ok());
    EXPECT_EQ(empty->data->view(), "0");

    Result<OstrelXPCProxy::DataAnswer> cancel = proxy.cancelWorkspaceMutation(Bytes::fromString("{\"a\":1}"));
    ASSERT_TRUE(cancel.ok());
    EXPECT_EQ(cancel->data->view(), "{\"a\":1}");
    EXPECT_FALSE(cancel->message);

    // A call the service never answers is answered for it, and the connection goes on.
    Result<OstrelXPCProxy::DataAnswer> dropped = proxy.cancelApprovedActionPlan(Bytes::fromString("{}"));
    ASSERT_FALSE(dropped.ok());
    EXPECT_EQ(dropped.error(), xpc::XPCError::replyDropped);
    EXPECT_TRUE(proxy.ping().ok());
  }
  server.join();
}

TEST(OstrelClientRequirement, NamesTeamSortedIdentifiersAndGroupAndFailsClosedWithoutTeam) {
  EXPECT_EQ(
      *ostrelClientRequirement("TEAM123456", {"com.velmora.korvane"}),
      R"(anchor apple generic and certificate leaf[subject.OU] = "TEAM123456" and (identifier "com.velmora.korvane") and )"
      R"(entitlement["com.apple.security.application-groups"] = "group.com.velmora.korvane")");
  // The set sorts the identifiers, so com.b before com.a in the call still gives com.a first in
  // the text.
  EXPECT_EQ(
      *ostrelClientRequirement("T", {"com.b", "com.a"}),
      R"(anchor apple generic and certificate leaf[subject.OU] = "T" and (identifier "com.a" or identifier "com.b") and )"
      R"(entitlement["com.apple.security.application-groups"] = "group.com.velmora.korvane")");
  EXPECT_FALSE(ostrelClientRequirement(std::nullopt, {"com.velmora.korvane"}));
  EXPECT_FALSE(ostrelClientRequirement(std::string(), {"com.velmora.korvane"}));
  // Checks that the requirement parser accepts the text, which a comparison with a literal cannot
  // show.
  EXPECT_TRUE(platform::codesign::Requirement::parse(*ostrelClientRequirement("T", {"com.b", "com.a"})).ok());
}

}  // namespace
}  // namespace kivo::runner
