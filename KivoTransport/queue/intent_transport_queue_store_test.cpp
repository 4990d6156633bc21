#include "KivoTransport/queue/intent_transport_queue_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "Platform/fs/test_scratch_dir.h"
#include "Platform/log/process_log.h"
#include "Support/json/codec.h"

namespace kivo::transport {
namespace {

using platform::defaults::DefaultsValue;
using platform::defaults::UserDefaults;
using support::Date;
using support::Uuid;
using Store = KivoIntentTransportQueueStore;
using Source = KivoIntentTransportSource;
using Action = KivoIntentTransportAction;
using Arguments = std::map<std::string, std::string>;

constexpr Date kNow = Date::fromTimeIntervalSinceReferenceDate(790000000.5);  // 2026-01-13T12:26:40Z
constexpr std::string_view kGroup = "group.com.velmora.korvane";
const Uuid kID = *Uuid::parse("6F9619FF-8B86-D011-B42D-00C04FC964FF");
const Uuid kOtherID = *Uuid::parse("E621E1F8-C36C-495A-93FC-0C247A3E6E5F");

// A store on a suite in a scratch app-group container, outside the harness, so every operation
// takes the real lock file there.
class QueueStoreTest : public ::testing::Test {
 protected:
  platform::appgroup::StandardDirectories directories() const {
    platform::appgroup::StandardDirectories dirs;
    dirs.home = scratch.path();
    dirs.userData = scratch / "data";
    dirs.temporary = scratch / "tmp";
    return dirs;
  }
  std::string container() const { return *directories().groupContainer(kGroup); }
  KivoQueueLockPlace place(bool underHarness = false) const {
    return {std::string(kGroup), [underHarness] { return underHarness; }, [this] { return directories(); },
            [this] { return scratch / "runtime"; }};
  }
  std::unique_ptr<Store> makeStore(bool underHarness = false) {
    return std::make_unique<Store>(suite, Store::Environment{&clock, place(underHarness)});
  }
  std::vector<KivoIntentTransportEnvelope> stored() {
    const std::optional<support::Bytes> bytes = suite->data(Store::queueKey);
    if (!bytes) return {};
    const auto document = support::json::decode<support::json::Value>(bytes->view());
    EXPECT_EQ(*document.find("schemaVersion")->asInt64(), 2);
    return support::json::decode<std::vector<KivoIntentTransportEnvelope>>(
        support::json::encode(*document.find("entries")));
  }
  std::vector<std::string> archiveKeys() {
    std::vector<std::string> keys;
    for (const auto& entry : suite->dictionaryRepresentation()) {
      if (entry.first.starts_with("kivo_pending_intent_queue_v1_archived_")) keys.push_back(entry.first);
    }
    return keys;
  }
  void storeBytes(std::string_view key, std::string_view bytes) {
    ASSERT_TRUE(suite->set(key, DefaultsValue(support::Bytes::fromString(bytes))));
  }

  platform::fs::testing::ScratchDir scratch;
  support::ManualClock clock{kNow};
  std::shared_ptr<UserDefaults> suite = std::make_shared<UserDefaults>(
      *platform::defaults::DefaultsLocations{directories(), "test"}.suiteDocument(kGroup));
  std::unique_ptr<Store> store = makeStore();
  platform::log::ProcessLogCapture log;
};

TEST_F(QueueStoreTest, TypedEnqueuesTrimAndRefuseBlankText) {
  struct Case {
    std::string_view text;
    std::optional<std::string> queued;
  };
  const Case commands[] = {{" status \n", "/status"}, {"/help", "/help"}, {" //x ", "//x"}, {" \n\t", std::nullopt}};
  for (const Case& c : commands) {
    store->purge();
    store->enqueueCommand(c.text, Source::siri, kID);
    const auto entries = stored();
    ASSERT_EQ(entries.size(), c.queued ? 1u : 0u) << c.text;
    if (c.queued) {
      EXPECT_EQ(entries[0].arguments, (Arguments{{"command", *c.queued}}));
      EXPECT_EQ(entries[0].queuedAt, kNow);
    }
  }

  struct ChatCase {
    std::string_view text;
    std::optional<std::string> session;
    std::optional<Arguments> queued;
  };
  const ChatCase chats[] = {
      {"  hi\n", std::nullopt, Arguments{{"text", "hi"}}},
      {"hi", "not-a-uuid", Arguments{{"text", "hi"}}},
      {"hi", " e621e1f8-c36c-495a-93fc-0c247a3e6e5f ", Arguments{{"text", "hi"}}},
      {"hi", "e621e1f8-c36c-495a-93fc-0c247a3e6e5f",
       Arguments{{"text", "hi"}, {"sessionID", "e621e1f8-c36c-495a-93fc-0c247a3e6e5f"}}},
      {" \n ", "e621e1f8-c36c-495a-93fc-0c247a3e6e5f", std::nullopt},
  };
  for (const ChatCase& c : chats) {
    store->purge();
    EXPECT_EQ(store->enqueueChat(c.text, Source::iosWidget, kID, c.session), kID);
    const auto entries = stored();
    ASSERT_EQ(entries.size(), c.queued ? 1u : 0u) << c.text;
    if (c.queued) {
      EXPECT_EQ(entries[0].arguments, *c.queued);
    }
  }
}

TEST_F(QueueStoreTest, BrowserOpenQueuesOnlyValidatedAddresses) {
  const std::string longURL = "https://example.com/" + std::string(2030, 'a');
  struct Case {
    std::string url;
    std::optional<std::string> queuedURL;
  };
  const Case cases[] = {
      {"ftp://example.com/file", std::nullopt},
      {"https://", std::nullopt},
      {"https://user@example.com/", std::nullopt},
      {"https://user:secret@example.com/", std::nullopt},
      {longURL, std::nullopt},
      {" https://example.com/a ", "https://example.com/a"},
  };
  for (const Case& c : cases) {
    store->purge();
    store->enqueueBrowserOpen(c.url, Source::shareExtension, kID, Date::fromTimeIntervalSinceReferenceDate(61.7));
    const auto entries = stored();
    ASSERT_EQ(entries.size(), c.queuedURL ? 1u : 0u) << c.url;
    if (c.queuedURL) {
      EXPECT_EQ(entries[0].arguments, (Arguments{{"url", *c.queuedURL},
                                                 {"requestedAt", "2001-01-01T00:01:01Z"},
                                                 {"browserSource", "kivoHubShare"}}));
    }
  }
}

TEST_F(QueueStoreTest, EnqueueNormalisesWhatItCanRebuild) {
  const Date old = Date::fromTimeIntervalSinceReferenceDate(1000);
  const auto envelope = [&](std::int64_t version, Action action, Arguments arguments, Source source = Source::siri) {
    return KivoIntentTransportEnvelope{version, kID, action, source, std::move(arguments), old};
  };
  struct Case {
    const char* name;
    KivoIntentTransportEnvelope given;
    Arguments arguments;
    std::optional<Date> queuedAt;
  };
  const Case cases[] = {
      {"blank chat stays as given",
       envelope(2, Action::chat, {{"text", "  "}, {"x", "y"}}),
       {{"text", "  "}, {"x", "y"}},
       old},
      {"chat keeps only text and session",
       envelope(2, Action::chat, {{"text", " yo "}, {"sessionID", "e621e1f8-c36c-495a-93fc-0c247a3e6e5f"}, {"x", "1"}}),
       {{"text", "yo"}, {"sessionID", "e621e1f8-c36c-495a-93fc-0c247a3e6e5f"}},
       kNow},
      {"command gets its slash",
       envelope(2, Action::command, {{"command", " go "}, {"x", "1"}}),
       {{"command", "/go"}},
       kNow},
      {"command without its key", envelope(2, Action::command, {{"text", "go"}}), {{"text", "go"}}, old},
      {"browser open with an unreadable date and source",
       envelope(2, Action::browserOpen,
                {{"url", "https://example.com"}, {"requestedAt", "soon"}, {"browserSource", "x"}}, Source::siri),
       {{"url", "https://example.com"}, {"requestedAt", "2026-01-13T12:26:40Z"}, {"browserSource", "appIntent"}},
       kNow},
      {"ftp browser open stays as given",
       envelope(2, Action::browserOpen, {{"url", "ftp://example.com"}}),
       {{"url", "ftp://example.com"}},
       old},
      {"typed action without a readable envelope",
       envelope(2, Action::typedAction, {{"label", "L"}}),
       {{"label", "L"}},
       old},
      {"version 1 is restamped, arguments untouched",
       envelope(1, Action::chat, {{"text", "  "}}),
       {{"text", "  "}},
       kNow},
  };
  for (const Case& c : cases) {
    store->purge();
    store->enqueue(c.given);
    const auto entries = stored();
    ASSERT_EQ(entries.size(), 1u) << c.name;
    EXPECT_EQ(entries[0].schemaVersion, 2) << c.name;
    EXPECT_EQ(entries[0].arguments, c.arguments) << c.name;
    EXPECT_EQ(entries[0].queuedAt, c.queuedAt) << c.name;
    EXPECT_EQ(entries[0].intentID, kID) << c.name;
  }
}

TEST_F(QueueStoreTest, DuplicatesStayUntilRemovedTogether) {
  store->enqueueCommand("a", Source::siri, kID);
  store->enqueueCommand("b", Source::siri, kOtherID);
  store->enqueueCommand("c", Source::siri, kID);
  EXPECT_EQ(store->pendingCount(), 3);
  EXPECT_TRUE(store->remove(kID));
  ASSERT_EQ(stored().size(), 1u);
  EXPECT_EQ(stored()[0].arguments.at("command"), "/b");

  const std::optional<support::Bytes> before = suite->data(Store::queueKey);
  EXPECT_FALSE(store->remove(kID));
  EXPECT_EQ(suite->data(Store::queueKey), before);

  EXPECT_EQ(store->dequeue()->intentID, kOtherID);
  EXPECT_EQ(store->dequeue(), std::nullopt);
  EXPECT_TRUE(suite->data(Store::queueKey));  // an empty queue keeps its key
}

// A store keeps the queue it last wrote and appends to it while the suite's document is still
// the file it wrote; whatever else replaced the document in between (another store, another
// object on the suite, another key) is read again. The stored form is the whole snapshot
// encoding every time.
TEST_F(QueueStoreTest, AppendsAfterOtherWritersKeepEveryEntryInTheStoredForm) {
  const auto expectStoredForm = [&](std::vector<std::string> commands) {
    const std::vector<KivoIntentTransportEnvelope> entries = stored();
    std::vector<std::string> found;
    for (const auto& entry : entries) found.push_back(entry.arguments.at("command"));
    EXPECT_EQ(found, commands);
    EXPECT_EQ(suite->data(Store::queueKey)->view(),
              R"({"schemaVersion":2,"entries":)" + support::json::encode(entries) + "}");
  };
  std::unique_ptr<Store> other = makeStore();
  UserDefaults sameSuite(suite->documentPath());
  store->enqueueCommand("a", Source::siri, kID);
  store->enqueueCommand("b", Source::siri, kID);
  expectStoredForm({"/a", "/b"});
  other->enqueueCommand("c", Source::siri, kOtherID);
  store->enqueueCommand("d", Source::siri, kID);
  expectStoredForm({"/a", "/b", "/c", "/d"});
  ASSERT_TRUE(sameSuite.set("unrelated", DefaultsValue(1)));
  store->enqueueCommand("e", Source::siri, kID);
  EXPECT_TRUE(other->remove(kOtherID));
  store->enqueueCommand("f", Source::siri, kID);
  expectStoredForm({"/a", "/b", "/d", "/e", "/f"});
  EXPECT_EQ(sameSuite.integer("unrelated"), 1);
  EXPECT_EQ(store->dequeue()->arguments.at("command"), "/a");
  store->enqueueCommand("g", Source::siri, kID);
  EXPECT_EQ(other->pendingCount(), 5);
  store->purge();
  store->enqueueCommand("h", Source::siri, kID);
  expectStoredForm({"/h"});
  EXPECT_EQ(store->dequeue()->arguments.at("command"), "/h");
  expectStoredForm({});
  store->enqueueCommand("i", Source::siri, kID);  // onto the empty list the store holds
  expectStoredForm({"/i"});
}

TEST_F(QueueStoreTest, AChangeThatWouldOutgrowTheSuiteIsNotWritten) {
  store->enqueueCommand("kept", Source::siri, kID);
  store->enqueueChat(std::string(Store::maximumSnapshotBytes, 'x'), Source::siri, kOtherID);
  ASSERT_EQ(stored().size(), 1u);
  EXPECT_EQ(stored()[0].intentID, kID);
  store->enqueueCommand("next", Source::siri, kOtherID);
  EXPECT_EQ(store->pendingCount(), 2);
}

TEST_F(QueueStoreTest, DequeueFallsBackToTheLegacyCommandWithoutQueuingIt) {
  ASSERT_TRUE(suite->set(Store::legacyRawCommandKey, DefaultsValue(" help ")));
  const auto legacy = store->dequeue();
  ASSERT_TRUE(legacy);
  EXPECT_EQ(legacy->action, Action::command);
  EXPECT_EQ(legacy->source, Source::iosWidget);
  EXPECT_EQ(legacy->commandText(), "/help");
  EXPECT_NE(legacy->intentID, Uuid());
  EXPECT_FALSE(suite->string(Store::legacyRawCommandKey));
  EXPECT_FALSE(suite->dictionary(Store::legacyMigrationMarkerKey));
  EXPECT_EQ(store->dequeue(), std::nullopt);

  ASSERT_TRUE(suite->set(Store::legacyRawCommandKey, DefaultsValue("  ")));
  EXPECT_EQ(store->pendingCount(), 0);
  EXPECT_EQ(store->dequeue(), std::nullopt);
  EXPECT_FALSE(suite->string(Store::legacyRawCommandKey));
}

TEST_F(QueueStoreTest, LegacyCommandMovesIntoTheQueueOnce) {
  store->enqueueCommand("first", Source::siri, kOtherID);
  ASSERT_TRUE(suite->set(Store::legacyRawCommandKey, DefaultsValue("status")));
  EXPECT_EQ(store->pendingCount(), 2);
  const auto pending = store->pendingEnvelopes();
  ASSERT_EQ(pending.size(), 2u);
  EXPECT_EQ(pending[1].commandText(), "/status");
  EXPECT_FALSE(suite->string(Store::legacyRawCommandKey));
  EXPECT_FALSE(suite->dictionary(Store::legacyMigrationMarkerKey));
  EXPECT_EQ(store->pendingEnvelopes(), pending);
  EXPECT_EQ(store->pendingCount(), 2);
}

TEST_F(QueueStoreTest, AMigrationCutOffAfterItsMarkerIsQueuedOnceUnderTheMarkersID) {
  ASSERT_TRUE(suite->set(Store::legacyRawCommandKey, DefaultsValue(" deploy ")));
  ASSERT_TRUE(suite->set(Store::legacyMigrationMarkerKey,
                         DefaultsValue(DefaultsValue::Dictionary{{"raw", DefaultsValue(" deploy ")},
                                                                 {"id", DefaultsValue(kID.string())}})));
  const auto first = store->pendingEnvelopes();
  const auto second = store->pendingEnvelopes();
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].intentID, kID);
  EXPECT_EQ(first[0].commandText(), "/deploy");
  EXPECT_EQ(second, first);
  EXPECT_EQ(stored().size(), 1u);

  // A marker for another text is not reused.
  ASSERT_TRUE(suite->set(Store::legacyRawCommandKey, DefaultsValue("other")));
  ASSERT_TRUE(suite->set(Store::legacyMigrationMarkerKey,
                         DefaultsValue(DefaultsValue::Dictionary{{"raw", DefaultsValue("different")},
                                                                 {"id", DefaultsValue(kID.string())}})));
  const auto third = store->pendingEnvelopes();
  ASSERT_EQ(third.size(), 2u);
  EXPECT_NE(third[1].intentID, kID);
}

TEST_F(QueueStoreTest, UnreadableBytesMoveToACorruptArchive) {
  const std::string_view unreadable[] = {
      "",
      "not json",
      R"({"schemaVersion":2})",
      R"({"schemaVersion":2,"entries":[{"intentID":"6F9619FF-8B86-D011-B42D-00C04FC964FF","action":"fly","source":"siri"}]})",
  };
  for (std::string_view bytes : unreadable) {
    SCOPED_TRACE(bytes);
    for (const std::string& key : archiveKeys()) suite->remove(key);
    platform::log::ProcessLogCapture capture;
    storeBytes(Store::queueKey, bytes);
    store->enqueueCommand("after", Source::siri, kID);
    const std::vector<std::string> keys = archiveKeys();
    ASSERT_EQ(keys.size(), 1u);
    const std::string prefix = "kivo_pending_intent_queue_v1_archived_corrupt_";
    ASSERT_EQ(keys[0].size(), prefix.size() + 36);
    EXPECT_EQ(Uuid::parse(keys[0].substr(prefix.size()))->string(), keys[0].substr(prefix.size()));
    EXPECT_EQ(suite->data(keys[0])->view(), bytes);
    EXPECT_EQ(capture.messages(),
              std::vector<std::string>{"KivoIntentTransportQueueStore preserved unreadable queue under " + keys[0]});
    ASSERT_EQ(stored().size(), 1u);
    EXPECT_TRUE(store->hasArchivedCommands());
  }
}

std::string snapshotJSON(std::int64_t version, int entries) {
  std::string json = R"({"schemaVersion":)" + std::to_string(version) + R"(,"entries":[)";
  for (int i = 0; i < entries; ++i) {
    if (i > 0) json += ",";
    json += R"({"intentID":")" + Uuid::random().string() +
            R"(","action":"command","source":"siri","arguments":{"command":"/x"}})";
  }
  return json + "]}";
}

TEST_F(QueueStoreTest, StaleSnapshotsMoveToTheirVersionArchiveAndNeitherIsLost) {
  ASSERT_TRUE(suite->set(Store::legacyRawCommandKey, DefaultsValue("legacy")));
  storeBytes(Store::queueKey, snapshotJSON(1, 3));
  store->enqueueCommand("new", Source::siri, kID);
  const std::string key = "kivo_pending_intent_queue_v1_archived_1_1768307200";
  EXPECT_EQ(archiveKeys(), std::vector<std::string>{key});
  EXPECT_EQ(log.messages(),
            std::vector<std::string>{"KivoIntentTransportQueueStore archived 3 stale commands under " + key});
  EXPECT_FALSE(suite->string(Store::legacyRawCommandKey));
  ASSERT_EQ(stored().size(), 1u);
  EXPECT_EQ(stored()[0].intentID, kID);
  const auto archived = support::json::decode<support::json::Value>(suite->data(key)->view());
  EXPECT_EQ(*archived.find("schemaVersion")->asInt64(), 1);
  EXPECT_EQ(archived.find("entries")->asArray()->size(), 3u);

  // Two more in the same second take the first free numbered keys.
  clock.advance(0.4);
  storeBytes(Store::queueKey, snapshotJSON(1, 2));
  EXPECT_EQ(store->pendingCount(), 0);
  storeBytes(Store::queueKey, snapshotJSON(1, 1));
  EXPECT_EQ(store->pendingCount(), 0);
  EXPECT_EQ(archiveKeys(), (std::vector<std::string>{key, key + "_2", key + "_3"}));
  EXPECT_EQ(log.messages().back(), "KivoIntentTransportQueueStore archived 1 stale commands under " + key + "_3");
  EXPECT_TRUE(store->hasArchivedCommands());
}

TEST_F(QueueStoreTest, ReplaceChatTextTouchesOnlyAFirstChatEntry) {
  store->enqueueCommand("go", Source::siri, kID);
  store->enqueueChat("hello", Source::iosWidget, kID);
  EXPECT_FALSE(store->replaceChatText(kID, "changed"));

  store->enqueueChat("hello", Source::iosWidget, kOtherID, "e621e1f8-c36c-495a-93fc-0c247a3e6e5f");
  clock.advance(30);
  EXPECT_FALSE(store->replaceChatText(kOtherID, " \n"));
  EXPECT_TRUE(store->replaceChatText(kOtherID, " changed "));
  const auto entries = stored();
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[2].intentID, kOtherID);
  EXPECT_EQ(entries[2].source, Source::iosWidget);
  EXPECT_EQ(entries[2].arguments,
            (Arguments{{"text", "changed"}, {"sessionID", "e621e1f8-c36c-495a-93fc-0c247a3e6e5f"}}));
  EXPECT_EQ(entries[2].queuedAt, kNow.addingTimeInterval(30));
  EXPECT_FALSE(store->replaceChatText(Uuid::random(), "x"));
}

TEST_F(QueueStoreTest, PurgeKeepsArchivesAndTheMarker) {
  storeBytes(Store::queueKey, "junk");
  EXPECT_EQ(store->pendingCount(), 0);
  store->enqueueCommand("x", Source::siri, kID);
  ASSERT_TRUE(suite->set(Store::legacyRawCommandKey, DefaultsValue("y")));
  ASSERT_TRUE(suite->set(Store::legacyMigrationMarkerKey, DefaultsValue(DefaultsValue::Dictionary{})));
  store->purge();
  EXPECT_FALSE(suite->data(Store::queueKey));
  EXPECT_FALSE(suite->string(Store::legacyRawCommandKey));
  EXPECT_TRUE(suite->dictionary(Store::legacyMigrationMarkerKey));
  EXPECT_TRUE(store->hasArchivedCommands());
}

TEST_F(QueueStoreTest, TheLockFileIsPrivateAndUntouchedUnderTheHarness) {
  const std::string lockPath = container() + "/kivo-intent-queue.lock";
  {
    auto harnessed = makeStore(true);
    harnessed->enqueueCommand("x", Source::siri, kID);
    struct stat info {};
    EXPECT_NE(::stat(lockPath.c_str(), &info), 0);
  }
  store->enqueueCommand("y", Source::siri, kID);
  struct stat info {};
  ASSERT_EQ(::stat(lockPath.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  ASSERT_EQ(::stat(container().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0700u);

  // Without a data directory there is no container: the lock file goes to the private
  // fallback directory instead.
  KivoQueueLockPlace noContainer{std::string(kGroup), [] { return false; },
                                 [] { return platform::appgroup::StandardDirectories{}; },
                                 [this] { return scratch / "runtime"; }};
  bool ran = false;
  withQueueFileLock(noContainer, [&] { ran = true; });
  EXPECT_TRUE(ran);
  ASSERT_EQ(::stat((scratch / "runtime/kivo-intent-queue.lock").c_str(), &info), 0);
  ASSERT_EQ(::stat((scratch / "runtime").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0700u);

  // A fallback directory that is not private is not used; the body still runs.
  ASSERT_EQ(::mkdir((scratch / "open").c_str(), 0755), 0);
  ::chmod((scratch / "open").c_str(), 0755);
  noContainer.fallbackDirectory = [this] { return scratch / "open"; };
  ran = false;
  withQueueFileLock(noContainer, [&] { ran = true; });
  EXPECT_TRUE(ran);
  EXPECT_NE(::stat((scratch / "open/kivo-intent-queue.lock").c_str(), &info), 0);
}

TEST(IntentQueueAppGroup, FollowsTheBundleIdentifier) {
  struct Case {
    std::optional<std::string_view> bundle;
    std::string_view group;
  };
  const Case cases[] = {
      {"com.velmora.korvane.testflight", "group.com.velmora.korvane.testflight"},
      {"com.velmora.korvane.testflight.widget", "group.com.velmora.korvane.testflight"},
      {"com.velmora.korvane.testflightx", "group.com.velmora.korvane"},
      {"com.velmora.korvane", "group.com.velmora.korvane"},
      {std::nullopt, "group.com.velmora.korvane"},
  };
  for (const Case& c : cases) EXPECT_EQ(kivoIntentQueueAppGroupID(c.bundle), c.group) << c.bundle.value_or("(none)");
}

TEST(IntentQueueAppGroup, UnderTheHarnessTheSuiteIsPrivateToTheProcess) {
  EXPECT_TRUE(Store::isRunningUnderXCTest());
  EXPECT_EQ(Store::defaultSuiteName("group.x", true, 42), "group.x.test.42");
  EXPECT_EQ(Store::defaultSuiteName("group.x", false, 42), "group.x");
  platform::fs::testing::ScratchDir scratch;
  platform::appgroup::StandardDirectories dirs;
  dirs.home = scratch.path();
  dirs.userData = scratch / "data";
  const auto suite = Store::defaultDefaults(platform::defaults::DefaultsLocations{dirs, "test"});
  const std::string name = Store::appGroupID() + ".test." + std::to_string(::getpid()) + ".json";
  EXPECT_TRUE(suite->documentPath().ends_with("/" + name)) << suite->documentPath();
}

}  // namespace
}  // namespace kivo::transport
