/*
 * Drives the Safari handler through whole requests in a scratch container, with a fake clock in
 * place of real waiting. The tests play the host application: they schedule a write of
 * response.json relative to the notification, call handle, and compare the reply and the files
 * left behind. handle also checks on each call that the context was completed once. The cases
 * cover what the handler decides itself: which message is sent, which is refused, and which
 * responses count as an answer.
 */
#include "bridges/Quenwick/safari_web_extension_handler.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "KivoProtocol/bridges/bridge_names.h"
#include "Platform/fs/directories.h"
#include "Platform/fs/test_scratch_dir.h"
#include "bridges/testing/fake_exchange.h"
#include "bridges/testing/test_extension_context.h"

namespace bridges::quenwick {
namespace {

using namespace std::chrono_literals;
using platform::webext::ExtensionItem;
using platform::webext::ExtensionValue;
using platform::webext::OpaqueObject;
using testing::TestExtensionContext;

std::optional<std::string> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  // The empty braces make a default iterator, which marks the end of the stream. An empty file
  // therefore gives "" and only a file that cannot be opened gives nothing.
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeFile(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Builds the whole error reply, so a comparison with it also fails on an extra key or an "ok" that
// is not false.
ExtensionValue error(std::string_view code) {
  return ExtensionValue::dictionary({{"ok", ExtensionValue(false)}, {"error", ExtensionValue(std::string(code))}});
}

class SafariHandlerTest : public ::testing::Test {
 protected:
  // The directory is made in advance because writeFile creates no directories and some tests put
  // files there before the handler runs.
  SafariHandlerTest() {
    fake_.container = scratch_ / "container";
    // Private, as the exchange makes it: one open to others is refused.
    EXPECT_TRUE(platform::fs::createPrivateDirectory(*fake_.container + "/safari-host"));
  }
  std::string file(std::string_view name) const { return *fake_.container + "/safari-host/" + std::string(name); }

  // beginRequest blocks until the context is completed, so the reply can be read as soon as it
  // returns.
  std::optional<ExtensionValue> handle(TestExtensionContext& context) {
    const SafariWebExtensionHandler handler(fake_.environment(), std::string("com.velmora.korvane.quenwick"));
    handler.beginRequest(context);
    EXPECT_EQ(context.completions.size(), 1u) << "completed exactly once";
    return context.reply();
  }

  platform::fs::testing::ScratchDir scratch_;
  testing::FakeExchange fake_;
};

TEST_F(SafariHandlerTest, FieldsFollowTheBundle) {
  const SafariWebExtensionHandler regular(fake_.environment(), std::string("com.velmora.korvane.quenwick"));
  EXPECT_EQ(regular.appGroupID, "group.com.velmora.korvane");
  EXPECT_EQ(regular.darwinRequestName, "com.velmora.korvane.safari.request");
  EXPECT_EQ(regular.darwinResponseName, "com.velmora.korvane.safari.response");
  EXPECT_EQ(regular.responseTimeoutSeconds, 10.0);
  EXPECT_EQ(
      SafariWebExtensionHandler(fake_.environment(), std::string("com.velmora.korvane.testflight.quenwick")).appGroupID,
      "group.com.velmora.korvane.testflight");
  // Here "testflight" is the last component and the regular group results; in the case above
  // another component follows it and the group keeps it.
  EXPECT_EQ(SafariWebExtensionHandler(fake_.environment(), std::string("com.velmora.korvane.testflight")).appGroupID,
            "group.com.velmora.korvane");
  EXPECT_EQ(SafariWebExtensionHandler(fake_.environment(), std::nullopt).appGroupID, "group.com.velmora.korvane");
}

TEST_F(SafariHandlerTest, WithoutAMessageTheEmptyObjectIsSent) {
  const struct {
    const char* what;
    std::vector<platform::webext::InputItem> items;
  } cases[] = {
      {"no input items", {}},
      {"an item of another kind", {OpaqueObject{"NSObject"}}},
      {"an item without user information", {ExtensionItem{}}},
      {"user information without a message",
       {ExtensionItem{ExtensionValue::dictionary({{"other", ExtensionValue(1)}})}}},
  };
  for (const auto& c : cases) {
    // Removed so that the "{}" found below was written by this case and not by the one before.
    std::filesystem::remove(file("request.json"));
    // The answer has to appear at the post: a response.json written before handle would be deleted
    // as stale.
    fake_.afterPost(0s, [this] { writeFile(file("response.json"), R"({"ok":true})"); });
    TestExtensionContext context(c.items);
    EXPECT_EQ(handle(context), ExtensionValue::dictionary({{"ok", ExtensionValue(true)}})) << c.what;
    EXPECT_EQ(readFile(file("request.json")), "{}") << c.what;
  }
}

TEST_F(SafariHandlerTest, AMessageJSONCannotCarryIsRefusedAndNothingIsSent) {
  // Stands for an earlier request, so the check at the end can tell "not written" from "written
  // and equal".
  writeFile(file("request.json"), R"({"previous":true})");
  const ExtensionValue refused[] = {
      ExtensionValue("a plain string"),
      ExtensionValue(42),
      ExtensionValue::dictionary({{"when", ExtensionValue(OpaqueObject{"NSDate"})}}),
  };
  for (const ExtensionValue& message : refused) {
    auto context = TestExtensionContext::withMessage(message);
    EXPECT_EQ(handle(context), error("message_serialization_failed"));
  }
  EXPECT_EQ(readFile(file("request.json")), R"({"previous":true})");
  EXPECT_TRUE(fake_.posts.empty());
}

TEST_F(SafariHandlerTest, TheMessageIsWrittenCompactWithSlashesEscaped) {
  fake_.afterPost(0s, [this] { writeFile(file("response.json"), R"([{"url":"https:\/\/b\/"}])"); });
  auto context = TestExtensionContext::withMessage(ExtensionValue::dictionary(
      {{"url", ExtensionValue("https://a/")}, {"tabs", ExtensionValue::array({ExtensionValue(1)})}}));
  EXPECT_EQ(handle(context),
            ExtensionValue::array({ExtensionValue::dictionary({{"url", ExtensionValue("https://b/")}})}));
  EXPECT_EQ(readFile(file("request.json")), R"({"url":"https:\/\/a\/","tabs":[1]})");
}

TEST_F(SafariHandlerTest, ResponsesThatNeverParseEndInATimeoutAndAreRemoved) {
  // The first three are complete JSON values but neither an object nor an array, and the last is
  // cut short. Each is refused at every poll, so the wait runs to its end.
  for (const char* response : {R"("text")", "7", "null", "{\"ok\":"}) {
    // A new fake starts with no earlier posts, callbacks or elapsed time, which the exact 10
    // seconds below depends on.
    fake_ = testing::FakeExchange();
    fake_.container = scratch_ / "container";
    fake_.afterPost(0s, [this, response] { writeFile(file("response.json"), response); });
    auto context = TestExtensionContext::withMessage(ExtensionValue::dictionary({}));
    EXPECT_EQ(handle(context), error("response_timeout")) << response;
    EXPECT_EQ(fake_.elapsedAfterPost(), std::chrono::duration_cast<testing::FakeExchange::Duration>(10s));
    EXPECT_FALSE(std::filesystem::exists(file("response.json"))) << response;
  }
}

TEST_F(SafariHandlerTest, AResponseAfterTheLastPollIsRemovedUnanswered) {
  // The last poll comes before 9970 ms and the next wake-up is no longer before the 10000 ms
  // deadline, so the file is never read. Only the removal after the wait deals with it.
  fake_.afterPost(9970ms, [this] { writeFile(file("response.json"), R"({"ok":true})"); });
  auto context = TestExtensionContext::withMessage(ExtensionValue::dictionary({}));
  EXPECT_EQ(handle(context), error("response_timeout"));
  EXPECT_FALSE(std::filesystem::exists(file("response.json")));
}

}  // namespace
}  // namespace bridges::quenwick
