/*
 * Drives an AutomationSafetyStateStore through its public calls and checks the result from
 * outside: the JSON state file, the record beside it, the defaults mirror, or a second store over
 * the same files that plays another process or a restart. The fixture gives each test its own
 * scratch directory, hand-moved clock and store, and tests damage or rewrite the files between
 * calls to see what the next call makes of them. Consumptions name the epoch they were approved
 * under, so a test that raises the epoch must use the new one afterwards. The last tests kill a
 * child process between writes, then swap the real disk for one in memory that forgets whatever
 * was not flushed and cut its power after each step in turn.
 */
#include "KivoProtocol/operator_storage/safety_state_store.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <thread>
#include <vector>

#include "Platform/defaults/defaults_value.h"
#include "Platform/fs/advisory_lock.h"
#include "Platform/fs/directories.h"
#include "Platform/fs/test_scratch_dir.h"

namespace kivo::operator_storage {
namespace {

using platform::defaults::DefaultsValue;
using support::json::Value;
using Store = AutomationSafetyStateStore;

// The store holds references to the defaults and the clock, so both are declared before it and
// outlive it. Building the store touches no file, which lets a test prepare or damage the
// directory first.
class SafetyStateStoreTest : public ::testing::Test {
 protected:
  // A missing file gives an empty string, so a comparison of the text fails with a readable
  // message.
  std::string stateText() const {
    std::ifstream in(statePath);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
  }
  // Parsed anew at each call; a Value kept in a variable is a snapshot that later store calls do
  // not change.
  Value stateFile() const { return support::json::parse(stateText()); }
  // Makes the directory first, because the store makes it only when it takes its lock. The file is
  // written in place and closed at the end of the statement, so the next store call finds the
  // whole text.
  void writeState(std::string_view text) const {
    ASSERT_TRUE(platform::fs::createPrivateDirectory(std::filesystem::path(statePath).parent_path().string()));
    std::ofstream(statePath, std::ios::trunc) << text;
  }
  // A state file holding nonces 0..count-1, each with the expiry `expiry(n)` when it gives one.
  void seedNonces(int count, const std::function<std::optional<double>(int)>& expiry) const {
    // The JSON is put together by hand so that a test can seed states the store itself would not
    // write, such as hundreds of nonces without an expiry.
    std::string nonces, expiries;
    for (int n = 0; n < count; ++n) {
      const std::string text = "\"" + nonce(n).string() + "\"";
      nonces += (n ? "," : "") + text;
      if (auto seconds = expiry(n)) {
        // The comma depends on the text so far and not on n, since the first nonces may have no
        // expiry: with 400 such nonces, number 400 opens the object.
        expiries += (expiries.empty() ? "" : ",") + text + ":" + std::to_string(*seconds);
      }
    }
    writeState(R"({"approvalSessionEpoch":0,"consumedApprovalNonces":[)" + nonces +
               R"(],"consumedApprovalNonceExpiries":{)" + expiries + R"(},"panicLocked":false})");
  }
  // Gives the nonces in file order. The store writes them sorted, so a test can compare the result
  // with a plain vector. The file must hold the array, as every pointer here is followed
  // unchecked.
  std::vector<std::string> fileNonces() const {
    std::vector<std::string> nonces;
    // Kept in a variable because the loop walks an array that lives inside it.
    const Value file = stateFile();
    for (const Value& nonce : *file.find(Store::noncesKey)->asArray()) nonces.push_back(*nonce.asString());
    return nonces;
  }
  // The mask drops the file type bits, leaving permissions that compare directly with 0600. When
  // stat fails the expectation fails and the zeroed struct gives 0.
  static mode_t modeOf(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0);
    return info.st_mode & 07777;
  }
  // The number goes into the first two bytes, high byte first, so the texts sort like the numbers
  // and "the greatest 256" can be worked out by n. Number 1 is
  // 00010000-0000-0000-0000-000000000000 and 4000 (0x0FA0) starts with 0FA0. Distinct up to 65535.
  support::Uuid nonce(int n) const {
    support::Uuid::Bytes bytes{};
    bytes[0] = static_cast<std::uint8_t>(n >> 8);
    bytes[1] = static_cast<std::uint8_t>(n);
    return support::Uuid(bytes);
  }
  // Counts from the clock's present time, so the same argument means a later date once a test has
  // advanced the clock.
  support::Date later(double seconds) const { return clock.now().addingTimeInterval(seconds); }

  platform::fs::testing::ScratchDir scratch;
  // The "safety" directory does not exist yet, so a test also sees whether the store makes it.
  std::string statePath = scratch / "safety/.automation-safety-state-v1.json";
  // Expiries written out in the JSON texts below are read against this start: 760000060 is 60
  // seconds after it.
  support::ManualClock clock{support::Date::fromTimeIntervalSinceReferenceDate(760'000'000)};
  platform::defaults::UserDefaults defaults{scratch / "defaults/operator.json"};
  Store store{defaults, std::filesystem::path(statePath), clock};
};

TEST_F(SafetyStateStoreTest, AFreshSystemReadsEpochZeroAndWritesThePrivateFile) {
  const auto read = store.currentApprovalSessionEpoch();
  ASSERT_TRUE(read);
  EXPECT_EQ(read->epoch, 0);
  EXPECT_TRUE(read->saved);
  // The whole text is pinned, with empty members present and keys in byte order: the expiries key
  // comes before the nonces key because "E" sorts before "s".
  EXPECT_EQ(
      stateText(),
      R"({"approvalSessionEpoch":0,"consumedApprovalNonceExpiries":{},"consumedApprovalNonces":[],"panicLocked":false})");
  EXPECT_EQ(modeOf(statePath), 0600u);
  EXPECT_EQ(modeOf(statePath + ".lock"), 0600u);
  EXPECT_EQ(store.lockURL().string(), statePath + ".lock");
  // A plain read fills the mirror too. The getters give an optional, so an unwritten key would
  // differ from 0, an empty list or false.
  EXPECT_EQ(defaults.integer(Store::epochDefaultsKey), 0);
  EXPECT_EQ(defaults.stringArray(Store::noncesDefaultsKey), std::vector<std::string>{});
  EXPECT_EQ(defaults.boolean(Store::panicDefaultsKey), false);
}

TEST_F(SafetyStateStoreTest, ANonceIsAcceptedOnceAndOnlyUnderTheStoredEpoch) {
  // The expiries key is left out and the file still counts as whole; the epoch, the nonces and the
  // panic lock are the required ones.
  writeState(R"({"approvalSessionEpoch":2,"consumedApprovalNonces":[],"panicLocked":true})");
  auto mismatched = store.consumeApprovalNonce(nonce(1), 3, later(60));
  ASSERT_TRUE(mismatched);
  EXPECT_FALSE(mismatched->accepted);
  // "saved" speaks of the state on disk, not of the proof, so it is true for a refused proof as
  // well. A caller needs both flags.
  EXPECT_TRUE(mismatched->saved);
  EXPECT_TRUE(fileNonces().empty());

  // Both calls carry the stored epoch, so the second refusal can come only from the nonce. That
  // the first is accepted also shows that the mismatched call did not use the nonce up.
  auto first = store.consumeApprovalNonce(nonce(1), 2, later(60));
  auto second = store.consumeApprovalNonce(nonce(1), 2, later(60));
  ASSERT_TRUE(first && second);
  EXPECT_TRUE(first->accepted && first->saved);
  EXPECT_FALSE(second->accepted);
  EXPECT_TRUE(second->saved);
  EXPECT_EQ(fileNonces(), std::vector<std::string>{nonce(1).string()});
  // The epoch and panic lock are carried forward, never changed here.
  EXPECT_EQ(*stateFile().find(Store::epochKey)->asInt64(), 2);
  EXPECT_EQ(*stateFile().find(Store::panicKey)->asBool(), true);
  EXPECT_EQ(defaults.boolean(Store::panicDefaultsKey), true);
  EXPECT_EQ(defaults.stringArray(Store::noncesDefaultsKey), std::vector<std::string>{nonce(1).string()});
}

TEST_F(SafetyStateStoreTest, UnexpiredNoncesAreNeverDroppedExpiredOnesAre) {
  const double now = clock.now().timeIntervalSinceReferenceDate();
  // 600 consumed nonces: the first 300 of proofs expiring in 10 s, the rest in 1000 s.
  seedNonces(600, [now](int n) { return std::optional<double>(now + (n < 300 ? 10 : 1000)); });
  // This makes 601 nonces, past the threshold of 512, but that rule drops only nonces without an
  // expiry and all of these have one.
  ASSERT_TRUE(store.consumeApprovalNonce(nonce(600), 0, later(1000))->accepted);
  EXPECT_EQ(fileNonces().size(), 601u) << "more than 512, none dropped";
  // The ends of both groups. These replays name a later expiry than the stored one for 0 and 299;
  // were it taken over, those two would outlive the clock change below and the count would be 304.
  for (int n : {0, 299, 300, 599}) EXPECT_FALSE(store.consumeApprovalNonce(nonce(n), 0, later(1000))->accepted) << n;

  // The clock now stands exactly on the expiry of the first 300, so a nonce may go at the very
  // second its proof expires, not one later.
  clock.advance(10);  // the first 300 proofs have expired
  ASSERT_TRUE(store.consumeApprovalNonce(nonce(1000), 0, later(1000))->accepted);
  const auto nonces = fileNonces();
  // 300 to 599, then 600 and 1000, make 302. The expiries must shrink with the nonces, in the file
  // and in the mirror alike.
  EXPECT_EQ(nonces.size(), 302u);
  EXPECT_EQ(std::count(nonces.begin(), nonces.end(), nonce(0).string()), 0);
  EXPECT_EQ(std::count(nonces.begin(), nonces.end(), nonce(599).string()), 1);
  const Value file = stateFile();
  EXPECT_EQ(file.find(Store::expiriesKey)->asObject()->size(), 302u);
  EXPECT_EQ(defaults.dictionary(Store::expiriesDefaultsKey)->size(), 302u);
  EXPECT_EQ(defaults.stringArray(Store::noncesDefaultsKey)->size(), 302u);
}

TEST_F(SafetyStateStoreTest, NoncesWithoutAnExpiryFollowTheOldRule) {
  const double now = clock.now().timeIntervalSinceReferenceDate();
  // 400 old nonces without an expiry, and 112 with one.
  seedNonces(512, [now](int n) { return n < 400 ? std::nullopt : std::optional<double>(now + 60); });
  // The threshold counts the whole set: 512 plus this one is 513, which sets off the pruning
  // although only 400 nonces lack an expiry.
  ASSERT_TRUE(store.consumeApprovalNonce(nonce(4000), 0, later(60))->accepted);
  auto nonces = fileNonces();
  // The 256 greatest old ones, the 112 with an expiry, and the new one.
  EXPECT_EQ(nonces.size(), 369u);
  // 400 less the 256 kept leaves 144 to drop, numbers 0 to 143, so 144 is the smallest survivor.
  EXPECT_EQ(std::count(nonces.begin(), nonces.end(), nonce(143).string()), 0);
  EXPECT_EQ(std::count(nonces.begin(), nonces.end(), nonce(144).string()), 1);
  EXPECT_EQ(std::count(nonces.begin(), nonces.end(), nonce(400).string()), 1);
  EXPECT_EQ(std::count(nonces.begin(), nonces.end(), nonce(4000).string()), 1);

  // Old nonces between ones with an expiry: every third has one (200), the other 400 are old.
  seedNonces(600, [now](int n) { return n % 3 == 0 ? std::optional<double>(now + 60) : std::nullopt; });
  // Nonce 4000 is new again: the reseeded file does not hold it, and a file that reads whole
  // stands without the record, which has not changed since this store last saw it.
  ASSERT_TRUE(store.consumeApprovalNonce(nonce(4000), 0, later(60))->accepted);
  nonces = fileNonces();
  // 200 with an expiry, 256 old ones and the new one.
  EXPECT_EQ(nonces.size(), 457u);
  // The 144 least old ones go: the last of them is 215, and 216 has an expiry.
  const std::pair<int, bool> interleaved[] = {{0, true},    {1, false},   {213, true}, {214, false},
                                               {215, false}, {216, true},  {217, true}, {599, true}};
  // Of the numbers 0 to 215, 72 divide by three and have an expiry, which leaves the 144 old ones
  // that go. So 213 stays between dropped neighbours, and 217 is the first old nonce kept.
  for (const auto& [n, kept] : interleaved) {
    EXPECT_EQ(std::count(nonces.begin(), nonces.end(), nonce(n).string()), kept ? 1 : 0) << n;
  }

  // Under the threshold the old ones stay.
  seedNonces(300, [](int) { return std::nullopt; });
  // 301 is under 512, so nothing is pruned although there are more than 256 old nonces; the keep
  // count matters only past the threshold.
  ASSERT_TRUE(store.consumeApprovalNonce(nonce(4001), 0, later(60))->accepted);
  nonces = fileNonces();
  EXPECT_EQ(nonces.size(), 301u);
}

TEST_F(SafetyStateStoreTest, KeysItDoesNotKnowAreKeptAndADamagedFileIsRebuiltFromTheMirror) {
  writeState(R"({"approvalSessionEpoch":5,"consumedApprovalNonces":[],"panicLocked":false,"futureKey":{"a":[1,2]}})");
  ASSERT_TRUE(store.consumeApprovalNonce(nonce(1), 5, later(60))->accepted);
  EXPECT_EQ(*stateFile().find("futureKey"), support::json::parse(R"({"a":[1,2]})"));

  writeState("not json");
  // A plain epoch read is enough to repair the file: the nonces are read back from the rewritten
  // file on the next line.
  EXPECT_EQ(store.currentApprovalSessionEpoch()->epoch, 5);
  EXPECT_EQ(fileNonces(), std::vector<std::string>{nonce(1).string()});
  EXPECT_FALSE(store.consumeApprovalNonce(nonce(1), 5, later(60))->accepted) << "the mirror kept the nonce";
  const Value rebuilt = stateFile();
  // The expiry has to survive with the nonce, since a nonce without one would fall under the
  // pruning by count.
  ASSERT_NE(rebuilt.find(Store::expiriesKey)->find(nonce(1).string()), nullptr) << "and its expiry";

  // A file missing a required key is read from the mirror too, and rewritten complete.
  writeState(R"({"approvalSessionEpoch":9,"consumedApprovalNonces":[]})");
  // An incomplete file is set aside as a whole. Its epoch 9 is not mixed with the other members
  // taken from elsewhere.
  EXPECT_EQ(store.currentApprovalSessionEpoch()->epoch, 5);
  EXPECT_NE(stateFile().find(Store::panicKey), nullptr);
}

TEST_F(SafetyStateStoreTest, TheFileIsItsMembersWithEveryObjectsKeysSorted) {
  // Keys it does not know before, between and after its own; a nested object out of order;
  // a nonce without an expiry; nonces beyond ASCII, in two and three and four bytes.
  writeState(R"({"zzz":{"b":1,"a":2},"approvalSessionEpoch":3,)"
             R"("consumedApprovalNonces":["é","！","😀","LEGACY"],)"
             R"("consumedApprovalNonceExpiries":{"é":760000100,"！":760000100.5,"😀":760000100},)"
             R"("panicLocked":false,"aaa":true,"consumedApprovalNoncesX":null})");
  // A consumption rewrites the whole file, so the hand-written order of the members is gone
  // afterwards.
  ASSERT_TRUE(store.consumeApprovalNonce(nonce(1), 3, later(60))->accepted);
  // Sorting goes by UTF-8 bytes: digits, then "LEGACY", then é (C3), ！ (EF) and 😀 (F0). By UTF-16
  // units the emoji would come before ！. Whole seconds are written without a fraction, 760000100.5
  // keeps its own, and LEGACY gains no expiry.
  EXPECT_EQ(stateText(),
            R"({"aaa":true,"approvalSessionEpoch":3,"consumedApprovalNonceExpiries":{)"
            R"("00010000-0000-0000-0000-000000000000":760000060,"é":760000100,"！":760000100.5,"😀":760000100},)"
            R"("consumedApprovalNonces":["00010000-0000-0000-0000-000000000000","LEGACY","é","！","😀"],)"
            R"("consumedApprovalNoncesX":null,"panicLocked":false,"zzz":{"a":2,"b":1}})");
}

TEST_F(SafetyStateStoreTest, ARecordOfManyLiveNoncesIsAppendedToAndCompactedOnceItHasDoubled) {
  // More live nonces than the compaction size holds in lines.
  seedNonces(1500, [&](int) { return later(3600).timeIntervalSinceReferenceDate(); });
  // The inode tells the two ways of writing apart: an append keeps the file, while a replacement
  // renames a new one into its place.
  const auto recordFile = [&] {
    struct stat info {};
    EXPECT_EQ(::stat(store.nonceRecordURL().c_str(), &info), 0);
    return std::pair{info.st_ino, static_cast<std::uint64_t>(info.st_size)};
  };
  // There is no record yet, so it is written whole. A line is a 36-character nonce, a space, nine
  // digits and a newline, 47 bytes, and 1501 of them make about 70,500, over the 65,536 of the
  // compaction size.
  ASSERT_TRUE(store.consumeApprovalNonce(nonce(5000), 0, later(3600))->accepted);
  const auto [compacted, compactedSize] = recordFile();
  ASSERT_GT(compactedSize, Store::nonceRecordCompactionBytes) << "written whole, with every live nonce";

  ASSERT_TRUE(store.consumeApprovalNonce(nonce(5001), 0, later(3600))->accepted);
  // The record is past the compaction size but not past twice its size when last replaced. Without
  // that second condition, each consumption would rewrite a large record of live nonces.
  EXPECT_EQ(recordFile().first, compacted) << "appended to, not rewritten whole";
  EXPECT_GT(recordFile().second, compactedSize);

  // Lines of proofs long expired, as a crashed writer could leave them, double the record.
  {
    std::ofstream record(store.nonceRecordURL(), std::ios::app);
    // 39 bytes a line, 117,000 in all, which brings the record to about 187,600 bytes, past twice
    // the 70,500. Their expiry, second 1, lies far before the clock.
    for (int n = 6000; n < 9000; ++n) record << nonce(n).string() << " 1\n";
  }
  ASSERT_TRUE(store.consumeApprovalNonce(nonce(5002), 0, later(3600))->accepted);
  const auto [rewritten, rewrittenSize] = recordFile();
  EXPECT_NE(rewritten, compacted) << "compacted";
  // The 200 bytes leave room for the two lines added since, 94 bytes, and for no noticeable part
  // of the expired ones.
  EXPECT_LT(rewrittenSize, compactedSize + 200) << "to the live nonces' lines";
  // A new store remembers nothing, so these refusals come from what is on disk after the
  // compaction.
  Store restarted(defaults, std::filesystem::path(statePath), clock);
  for (int n : {0, 1499, 5000, 5001, 5002})
    EXPECT_FALSE(restarted.consumeApprovalNonce(nonce(n), 0, later(60))->accepted);
}

TEST_F(SafetyStateStoreTest, AStateThatCannotBeSavedIsNotAuthorization) {
  ASSERT_TRUE(platform::fs::createPrivateDirectory(std::filesystem::path(statePath).parent_path().string()));
  // A file cannot be renamed over a directory, so the state file cannot be replaced, while the
  // lock and the record beside it still work.
  std::filesystem::create_directory(statePath);  // a directory where the file belongs
  const auto consumed = store.consumeApprovalNonce(nonce(1), 0, later(60));
  ASSERT_TRUE(consumed);
  // The nonce was new and the epoch matched, but the state did not reach its file. A caller that
  // looked at "accepted" alone would let the mutation through.
  EXPECT_TRUE(consumed->accepted);
  EXPECT_FALSE(consumed->saved);
  EXPECT_FALSE(defaults.stringArray(Store::noncesDefaultsKey).has_value()) << "the mirror never runs ahead of the file";

  Store blocked(defaults, scratch / "file/state.json", clock);
  // A regular file where the directory should be, so it can be neither opened nor made. It may
  // appear after the store is built because the directory is opened at each call.
  std::ofstream(scratch / "file") << "in the way";
  EXPECT_FALSE(blocked.currentApprovalSessionEpoch()) << "no lock, no answer";
  EXPECT_FALSE(blocked.consumeApprovalNonce(nonce(2), 0, later(60)));
}

// A holder of the lock file that never lets go (a stopped process, say) holds up no call past
// the lock wait, also calls of this process queued behind one another; each then has no result,
// which the mutation broker takes as no authorization. Nothing was consumed meanwhile.
TEST_F(SafetyStateStoreTest, ALockFileHeldElsewhereIsWaitedForOnlyWithinTheLockWait) {
  EXPECT_EQ(store.lockWait(), kSafetyStateLockWait);
  ASSERT_TRUE(store.currentApprovalSessionEpoch());  // makes the directory and the lock file
  // Set after the default was checked and before the lock is taken; with the full 5 s, the five
  // calls in turn below would need 25 s.
  store.setLockWait(std::chrono::milliseconds(50));
  // Optional, so that the lock can be let go in the middle of the test.
  std::optional<platform::fs::AdvisoryLock> held;
  {
    // The holder is in this same process, so the test relies on locks that conflict between two
    // openings of a file; a lock owned by the whole process would not keep the store out.
    auto taken = platform::fs::lockFile(AT_FDCWD, store.lockURL().string(), platform::fs::LockMode::exclusive);
    ASSERT_TRUE(taken.ok());
    held.emplace(std::move(taken.value()));
  }
  // Each entry reports whether there was a result at all: a refusal with a value would count as an
  // answer and fail. inspect() is not listed because it takes no lock.
  const std::vector<std::pair<const char*, std::function<bool()>>> calls = {
      {"consumption", [&] { return store.consumeApprovalNonce(nonce(1), 0, later(60)).has_value(); }},
      {"epoch read", [&] { return store.currentApprovalSessionEpoch().has_value(); }},
      {"state read", [&] { return store.read().has_value(); }},
      {"epoch raise", [&] { return store.raiseApprovalSessionEpoch().has_value(); }},
      {"panic lock", [&] { return store.setPanicLocked(true).has_value(); }},
  };
  for (const auto& [name, call] : calls) EXPECT_FALSE(call()) << name;
  std::vector<std::thread> queued;
  std::atomic<int> answered{0};
  for (int t = 0; t < 4; ++t) {
    // These threads also queue for the store's own mutex. The wait covers both locks together, so
    // a thread that spent its time on the mutex gets no second 50 ms for the file. Each has its
    // own nonce, and t is copied because the loop goes on changing it.
    queued.emplace_back([&, t] {
      if (store.consumeApprovalNonce(nonce(10 + t), 0, later(60))) ++answered;
    });
  }
  for (auto& thread : queued) thread.join();
  EXPECT_EQ(answered.load(), 0);

  // From here the store can lock again. Nonce 1 was tried above without a result, so its
  // acceptance now shows that the attempt left no line in the record.
  held.reset();
  const auto consumed = store.consumeApprovalNonce(nonce(1), 0, later(60));
  ASSERT_TRUE(consumed);
  EXPECT_TRUE(consumed->accepted && consumed->saved) << "the refused calls consumed nothing";
  // The epoch raise and the panic lock that had no result changed nothing either.
  EXPECT_EQ(*stateFile().find(Store::epochKey)->asInt64(), 0);
  EXPECT_FALSE(*stateFile().find(Store::panicKey)->asBool());
}

TEST(SafetyStateLockWait, TheVariableOnlyShortensTheWait) {
  // The limit is strict: 4999 is taken, 5000 equals the built-in wait and is ignored. Zero is a
  // valid wait. A number followed by other text is refused whole, and null is what getenv gives
  // for an unset variable.
  const struct {
    const char* value;
    std::optional<std::chrono::milliseconds> wait;
  } cases[] = {
      {"50", std::chrono::milliseconds(50)},
      {"0", std::chrono::milliseconds(0)},
      {"4999", std::chrono::milliseconds(4999)},
      {"5000", std::nullopt},
      {"86400000", std::nullopt},
      {"-1", std::nullopt},
      {"50ms", std::nullopt},
      {"", std::nullopt},
      {nullptr, std::nullopt},
  };
  for (const auto& entry : cases) {
    // The message replaces a null value by words, since a null pointer must not be streamed as
    // text.
    EXPECT_EQ(safetyStateLockWaitFrom(entry.value), entry.wait) << (entry.value ? entry.value : "(unset)");
  }
}

TEST_F(SafetyStateStoreTest, TheHostsChangesKeepNoncesAndUnknownKeysAndTheMirrorInStep) {
  const std::string kept = nonce(1).string();
  writeState(R"({"approvalSessionEpoch":2,"consumedApprovalNonces":[")" + kept +
             R"("],"consumedApprovalNonceExpiries":{")" + kept +
             R"(":760000060},"futureKey":[1,2],"panicLocked":false})");

  const auto raise = store.raiseApprovalSessionEpoch();
  ASSERT_TRUE(raise);
  EXPECT_EQ(raise->previous, 2);
  EXPECT_EQ(raise->current, 3);
  EXPECT_TRUE(raise->raised && raise->saved);
  EXPECT_FALSE(raise->fromMirror);
  // Nonce 2 is new, so the refusal rests on the epoch alone. It is not stored either: the file
  // below still lists just the first nonce.
  EXPECT_FALSE(store.consumeApprovalNonce(nonce(2), 2, later(60))->accepted) << "a proof of the old epoch";

  const auto locked = store.setPanicLocked(true);
  ASSERT_TRUE(locked);
  EXPECT_FALSE(locked->previous);
  EXPECT_TRUE(locked->current && locked->saved);
  // The second call changes nothing, yet reports the state as saved because the file already holds
  // it.
  const auto again = store.setPanicLocked(true);
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->previous && again->current && again->saved) << "setting it twice is no error";

  const Value file = stateFile();
  EXPECT_EQ(*file.find(Store::epochKey)->asInt64(), 3);
  EXPECT_TRUE(*file.find(Store::panicKey)->asBool());
  EXPECT_EQ(fileNonces(), std::vector<std::string>{kept});
  EXPECT_NE(file.find(Store::expiriesKey)->find(kept), nullptr);
  EXPECT_EQ(support::json::serialize(*file.find("futureKey")), "[1,2]");
  EXPECT_EQ(modeOf(statePath), 0600u);
  EXPECT_EQ(defaults.integer(Store::epochDefaultsKey), 3);
  EXPECT_EQ(defaults.boolean(Store::panicDefaultsKey), true);

  const auto cleared = store.setPanicLocked(false);
  ASSERT_TRUE(cleared);
  // The previous value comes from the state read under the lock, so it tells what this very call
  // changed.
  EXPECT_TRUE(cleared->previous);
  EXPECT_FALSE(cleared->current);
  const auto read = store.read();
  ASSERT_TRUE(read);
  EXPECT_EQ(read->state.approvalSessionEpoch, 3);
  EXPECT_FALSE(read->state.panicLocked);
  EXPECT_TRUE(read->saved);
  EXPECT_FALSE(read->fromMirror);
}

// After every kind of call the mirror, read from disk by another reader, holds what the state
// file holds, whichever way the call changed it (or did not).
TEST_F(SafetyStateStoreTest, TheMirrorHoldsTheStateAfterEveryKindOfCall) {
  const auto expectMirrored = [&](const std::string& after) {
    SCOPED_TRACE(after);
    // A new reader for each check, so the values come from the document on disk and not from what
    // the shared defaults object holds in memory.
    const platform::defaults::UserDefaults reader(defaults.documentPath());
    const Value file = stateFile();
    EXPECT_EQ(reader.integer(Store::epochDefaultsKey), *file.find(Store::epochKey)->asInt64());
    EXPECT_EQ(reader.boolean(Store::panicDefaultsKey), *file.find(Store::panicKey)->asBool());
    EXPECT_EQ(reader.stringArray(Store::noncesDefaultsKey), fileNonces());
    // A time may be stored as a whole or a real number, and the file and the mirror need not agree
    // on which. Both sides become double before they are compared.
    std::map<std::string, double> fileExpiries, mirroredExpiries;
    for (const auto& [nonce, seconds] : *file.find(Store::expiriesKey)->asObject()) {
      fileExpiries[nonce] = seconds.asDouble() ? *seconds.asDouble() : static_cast<double>(*seconds.asInt64());
    }
    for (const auto& [nonce, seconds] :
         reader.dictionary(Store::expiriesDefaultsKey).value_or(DefaultsValue::Dictionary{})) {
      mirroredExpiries[nonce] = seconds.real() ? *seconds.real() : static_cast<double>(*seconds.integer());
    }
    EXPECT_EQ(mirroredExpiries, fileExpiries);
  };
  ASSERT_TRUE(store.consumeApprovalNonce(nonce(1), 0, later(10))->accepted);
  ASSERT_TRUE(store.consumeApprovalNonce(nonce(2), 0, later(60))->accepted);
  expectMirrored("two consumptions");
  // Nonce 1, good for 10 s, has now expired, and nonce 2 has 30 s left.
  clock.advance(30);
  // One nonce goes and one comes, so the count stays at two. A mirror update that looked at the
  // number of nonces alone would miss the change.
  ASSERT_TRUE(store.consumeApprovalNonce(nonce(3), 0, later(60))->accepted);
  expectMirrored("one nonce pruned as one is added: as many nonces as before");
  EXPECT_FALSE(store.consumeApprovalNonce(nonce(3), 0, later(60))->accepted);
  expectMirrored("a replay");
  ASSERT_TRUE(store.raiseApprovalSessionEpoch()->raised);
  ASSERT_TRUE(store.setPanicLocked(true)->saved);
  expectMirrored("the host's changes");
  ASSERT_TRUE(store.setPanicLocked(false)->saved);
  EXPECT_FALSE(store.consumeApprovalNonce(nonce(4), 0, later(60))->accepted) << "a proof of the old epoch";
  expectMirrored("a refused proof");
  Store other(defaults, std::filesystem::path(statePath), clock);
  // This store writes the mirror and the file behind the first one's back, so what the first
  // remembers of both is out of date at its next call.
  ASSERT_TRUE(other.consumeApprovalNonce(nonce(5), 1, later(60))->accepted);
  ASSERT_TRUE(store.consumeApprovalNonce(nonce(6), 1, later(60))->accepted);
  expectMirrored("after another store's consumption");
  // A nonce only the record holds, as a writer that stopped after its flushed line leaves it.
  std::ofstream(store.nonceRecordURL(), std::ios::app) << nonce(7).string() << " 760000100\n";
  // The line expires at 100 s and the clock stands at 30 s, so the nonce still counts. Even an
  // epoch read merges it into the file and the mirror.
  EXPECT_EQ(store.currentApprovalSessionEpoch()->epoch, 1);
  expectMirrored("a nonce merged from the record");
  // Written through a separate defaults object, so the store can learn of it only from the
  // document on disk.
  ASSERT_TRUE(platform::defaults::UserDefaults(defaults.documentPath())
                  .set(Store::noncesDefaultsKey, DefaultsValue::strings({"stray"})));
  // The store has to write the full list here. Adding nonce 8 to what it believes the mirror holds
  // would leave "stray" in place of the earlier nonces.
  ASSERT_TRUE(store.consumeApprovalNonce(nonce(8), 1, later(60))->accepted);
  expectMirrored("a mirror another writer changed");
}

// A store keeps what it last read or wrote while the state file is that very file; every change
// another store (another process) or a hand makes to the file is seen at the next call.
TEST_F(SafetyStateStoreTest, ChangesByAnotherWriterAreSeenAtTheNextCall) {
  Store other{defaults, std::filesystem::path(statePath), clock};
  ASSERT_TRUE(store.consumeApprovalNonce(nonce(1), 0, later(60))->accepted);
  // Leaves the state in this store's memory, which the other store's changes below then make
  // outdated.
  EXPECT_EQ(store.currentApprovalSessionEpoch()->epoch, 0);

  EXPECT_FALSE(other.consumeApprovalNonce(nonce(1), 0, later(60))->accepted);
  ASSERT_TRUE(other.raiseApprovalSessionEpoch()->raised);
  // The raise replaced the file, so its inode differs from the remembered version and the store
  // reads it again.
  EXPECT_EQ(store.currentApprovalSessionEpoch()->epoch, 1);
  ASSERT_TRUE(other.consumeApprovalNonce(nonce(2), 1, later(60))->accepted);
  EXPECT_FALSE(store.consumeApprovalNonce(nonce(2), 1, later(60))->accepted) << "consumed by the other";
  ASSERT_TRUE(other.setPanicLocked(true)->saved);
  EXPECT_TRUE(store.read()->state.panicLocked);

  // Rewritten in place by hand (the same file, another size).
  std::string rewritten = stateText();
  const std::size_t epoch = rewritten.find("\"approvalSessionEpoch\":1");
  // Inserting at npos would throw, so the test stops here when the text is not found.
  ASSERT_NE(epoch, std::string::npos);
  // Puts a digit between the colon and the 1, which makes the epoch 11 and the file one byte
  // longer. The inode stays the same, so the size and the change time must give the edit away.
  rewritten.insert(epoch + std::string_view("\"approvalSessionEpoch\":").size(), "1");
  std::ofstream(statePath, std::ios::trunc | std::ios::binary) << rewritten;
  EXPECT_EQ(store.currentApprovalSessionEpoch()->epoch, 11);
  ASSERT_TRUE(store.consumeApprovalNonce(nonce(3), 11, later(60))->accepted);
  // Nonces 1 and 2 came through the hand edit, and 3 is new.
  EXPECT_EQ(fileNonces().size(), 3u);
}

TEST_F(SafetyStateStoreTest, TheHostsChangesFollowTheStoresRulesForDamagedAndUnwritableState) {
  ASSERT_TRUE(store.raiseApprovalSessionEpoch()->saved);  // epoch 1, in file and mirror
  writeState("not json");
  // The raise starts from the recovered epoch 1. Starting from an empty state would give 1 again,
  // and proofs of that epoch would still match.
  const auto raise = store.raiseApprovalSessionEpoch();
  ASSERT_TRUE(raise);
  EXPECT_TRUE(raise->fromMirror);
  EXPECT_EQ(raise->current, 2) << "the mirror stands in for the damaged file";
  EXPECT_EQ(*stateFile().find(Store::epochKey)->asInt64(), 2);

  writeState(R"({"approvalSessionEpoch":9223372036854775807,"consumedApprovalNonces":[],"panicLocked":true})");
  const std::string largest = stateText();
  const auto capped = store.raiseApprovalSessionEpoch();
  ASSERT_TRUE(capped);
  EXPECT_FALSE(capped->raised);
  EXPECT_EQ(capped->current, capped->previous);
  // The seeded text lacks the expiries key that the store would write, so equal text shows that
  // the file was not rewritten even in an equivalent form.
  EXPECT_EQ(stateText(), largest) << "no overflow, nothing written";

  std::filesystem::remove(statePath);
  ASSERT_TRUE(platform::fs::createPrivateDirectory(std::filesystem::path(statePath).parent_path().string()));
  std::filesystem::create_directory(statePath);  // a directory where the file belongs
  const auto unsaved = store.setPanicLocked(false);
  ASSERT_TRUE(unsaved);
  EXPECT_FALSE(unsaved->saved);
  // The mirror took true from the hand-written file, and the false that could not be saved must
  // not replace it.
  EXPECT_EQ(defaults.boolean(Store::panicDefaultsKey), true) << "the mirror never runs ahead of the file";
  EXPECT_FALSE(store.raiseApprovalSessionEpoch()->saved);
}

TEST_F(SafetyStateStoreTest, InspectionReadsWithoutCreatingOrRepairingAnything) {
  const auto fresh = store.inspect();
  EXPECT_FALSE(fresh.fileExists);
  // With neither a file nor a mirror, the state is the default one and still counts as taken from
  // the mirror.
  EXPECT_TRUE(fresh.fromMirror);
  EXPECT_EQ(fresh.state, AutomationSafetyState{});
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(statePath).parent_path())) << "no directory, no lock file";

  writeState(R"({"approvalSessionEpoch":4,"consumedApprovalNonces":[],"panicLocked":true})");
  const auto sound = store.inspect();
  EXPECT_TRUE(sound.fileExists && !sound.fromMirror);
  EXPECT_EQ(sound.state.approvalSessionEpoch, 4);
  EXPECT_TRUE(sound.state.panicLocked);

  writeState("{damaged");
  const auto damaged = store.inspect();
  EXPECT_TRUE(damaged.fileExists && damaged.fromMirror);
  EXPECT_EQ(stateText(), "{damaged") << "left for a locked write to repair";
  // Neither of the two inspections of an existing directory made the lock file, which a locked
  // call would have done.
  EXPECT_FALSE(std::filesystem::exists(store.lockURL()));
}

// The directory is made again when it was removed while the store runs, and the mirror is put
// right when another writer changed it, although the store writes it from what it last left.
TEST_F(SafetyStateStoreTest, ARemovedDirectoryIsMadeAgainAndAMirrorChangedByAnotherWriterIsPutRight) {
  ASSERT_TRUE(store.raiseApprovalSessionEpoch()->saved);
  ASSERT_TRUE(store.consumeApprovalNonce(nonce(1), 1, later(60))->saved);

  {
    platform::defaults::UserDefaults other(scratch / "defaults/operator.json");
    // The mirror now names another epoch and has lost its nonce, while the store still remembers
    // having written it correctly.
    ASSERT_TRUE(other.set(Store::epochDefaultsKey, DefaultsValue(std::int64_t{99})));
    ASSERT_TRUE(other.set(Store::noncesDefaultsKey, DefaultsValue::strings({})));
  }
  // The state file wins over the mirror, and this read puts the mirror right. The removal below
  // depends on that, because the mirror is then all that is left.
  EXPECT_EQ(store.currentApprovalSessionEpoch()->epoch, 1);
  platform::defaults::UserDefaults reader(scratch / "defaults/operator.json");
  EXPECT_EQ(reader.integer(Store::epochDefaultsKey), 1);
  EXPECT_EQ(reader.stringArray(Store::noncesDefaultsKey), std::vector<std::string>{nonce(1).string()});

  // Takes the state file, the lock file, the record and the fields copy together.
  std::filesystem::remove_all(std::filesystem::path(statePath).parent_path());
  const auto consumed = store.consumeApprovalNonce(nonce(2), 1, later(60));
  ASSERT_TRUE(consumed) << "the directory is made again";
  EXPECT_TRUE(consumed->accepted && consumed->saved);
  EXPECT_EQ(modeOf(std::filesystem::path(statePath).parent_path()), 0700u);
  EXPECT_EQ(*stateFile().find(Store::epochKey)->asInt64(), 1) << "the mirror stood in for the lost file";
  // Nonce 1 survives through the mirror alone; with the emptied list from above it would be
  // accepted again.
  EXPECT_FALSE(store.consumeApprovalNonce(nonce(1), 1, later(60))->accepted);
}

TEST_F(SafetyStateStoreTest, ConcurrentConsumersOfOneNonceAcceptItOnce) {
  // Each store has its own mutex, so threads of one store meet there and threads of different
  // stores meet at the lock file. Half of the threads take each way.
  Store other(defaults, std::filesystem::path(statePath), clock);  // as another process would
  std::atomic<int> accepted{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 32; ++t) {
    threads.emplace_back([&, t] {
      auto consumed = (t % 2 ? store : other).consumeApprovalNonce(nonce(7), 0, later(60));
      // Counts what a caller would take as authorization. A call without a result, or one that is
      // not saved, does not count.
      if (consumed && consumed->accepted && consumed->saved) ++accepted;
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(accepted.load(), 1);
}

// The service killed after each write of a consumption in turn: started again over the same
// files, it refuses the replayed proof, and the state file and the defaults read whole.
TEST_F(SafetyStateStoreTest, AServiceKilledAfterAnyWriteOfAConsumptionRefusesTheReplayedProof) {
  using Step = Store::NonceWriteStep;
  for (Step step : {Step::recordAppended, Step::recordFlushed, Step::stateWritten, Step::mirrorWritten}) {
    const std::string name = "step " + std::to_string(static_cast<int>(step));
    // A new directory for each step, so no round profits from files repaired in the round before.
    platform::fs::testing::ScratchDir place;
    const std::filesystem::path state = place / "safety/.automation-safety-state-v1.json";
    const std::string defaultsPath = place / "defaults/operator.json";
    {
      platform::defaults::UserDefaults earlierDefaults(defaultsPath);
      Store earlier(earlierDefaults, state, clock);
      // This first consumption leaves a record behind. The child's consumption then appends to it
      // instead of writing it whole, and so passes through the append and flush steps in turn.
      ASSERT_TRUE(earlier.consumeApprovalNonce(nonce(1), 0, later(60))->accepted) << name;
    }
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The child builds its own defaults and store from the paths, as a separately started
      // service would, and uses nothing the parent had open.
      platform::defaults::UserDefaults childDefaults(defaultsPath);
      Store service(childDefaults, state, clock);
      service.setNonceWriteHook([step](Step reached) {
        // SIGKILL runs no destructors and no exit handlers, so the files stay as the last write
        // left them. The kernel keeps unflushed writes, so this is the death of a process and not
        // a power loss.
        if (reached == step) ::raise(SIGKILL);
      });
      (void)service.consumeApprovalNonce(nonce(2), 0, later(60));
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A child that did not reach the step exits with 0 and fails here, so a hook that is no longer
    // called cannot pass unnoticed.
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << name;

    platform::defaults::UserDefaults restartedDefaults(defaultsPath);
    Store restarted(restartedDefaults, state, clock);
    // Inspected before any locked call, because that call could repair the file and hide what the
    // kill left.
    const auto inspected = restarted.inspect();
    EXPECT_FALSE(inspected.fromMirror) << name << ": the state file reads whole";
    EXPECT_FALSE(std::filesystem::exists(defaultsPath + ".damaged")) << name;
    EXPECT_TRUE(restartedDefaults.stringArray(Store::noncesDefaultsKey).has_value()) << name;
    // Holds for the earliest step too: the line was written though not flushed, and the restarted
    // store merges it from the record.
    const auto replay = restarted.consumeApprovalNonce(nonce(2), 0, later(60));
    ASSERT_TRUE(replay) << name;
    EXPECT_FALSE(replay->accepted) << name << ": the consumed nonce is accepted again";
    EXPECT_FALSE(restarted.consumeApprovalNonce(nonce(1), 0, later(60))->accepted) << name;
    // The repaired state is in the file and the mirror.
    const auto read = restarted.read();
    ASSERT_TRUE(read);
    EXPECT_TRUE(read->state.consumedApprovalNonces.contains(nonce(2).string())) << name;
    const auto mirrored = restartedDefaults.stringArray(Store::noncesDefaultsKey);
    ASSERT_TRUE(mirrored) << name;
    EXPECT_EQ(std::count(mirrored->begin(), mirrored->end(), nonce(2).string()), 1) << name;
  }
}

TEST_F(SafetyStateStoreTest, ALineACrashCutShortNeitherCountsNorSwallowsTheNext) {
  ASSERT_TRUE(store.consumeApprovalNonce(nonce(1), 0, later(60))->accepted);
  // A torn line, as a write cut short leaves it: its nonce was never reported consumed.
  std::ofstream(store.nonceRecordURL(), std::ios::app) << nonce(3).string() << " 7600000000";
  // A new store, so it has no remembered size of the record and has to deal with the torn line
  // itself.
  Store other(defaults, std::filesystem::path(statePath), clock);
  // The append closes the torn line with "!" and a newline first. Without that, nonce 2 would run
  // on from the digits of nonce 3 and neither line would read.
  ASSERT_TRUE(other.consumeApprovalNonce(nonce(2), 0, later(60))->accepted);
  Store restarted(defaults, std::filesystem::path(statePath), clock);
  const auto inspected = restarted.inspect();
  EXPECT_TRUE(inspected.state.consumedApprovalNonces.contains(nonce(2).string()));
  // The cut-off seconds still make a date far ahead of the clock, so the nonce is left out because
  // its line is malformed and not because it expired.
  EXPECT_FALSE(inspected.state.consumedApprovalNonces.contains(nonce(3).string()));
  EXPECT_FALSE(restarted.consumeApprovalNonce(nonce(2), 0, later(60))->accepted);
  EXPECT_TRUE(restarted.consumeApprovalNonce(nonce(3), 0, later(60))->accepted);
}

// A disk that keeps, for every file and for the directory, what was last flushed, and after a
// power loss only that: a write not yet flushed is lost, and so is a rename or a new name whose
// directory was not flushed (or, in the other kind of loss, the name is kept but its content is
// only what was flushed). After `powerCutAt` steps nothing more reaches it.
struct DiskModel {
  // "current" is what reads see, "durable" what a power loss leaves. "changes" counts appends and
  // stands in for the change time of a version.
  struct File {
    std::string current, durable;
    std::int64_t changes = 0;
  };
  // Files are kept by inode and stay here after their name is gone, so a directory that falls back
  // to older names still finds the old content.
  std::map<std::uint64_t, File> files;
  std::map<std::string, std::uint64_t> names, durableNames;
  std::uint64_t nextInode = 1;
  int steps = 0;
  int powerCutAt = -1;
  bool cut = false;

  // Whether the next step still reaches the disk.
  bool step() {
    // Records the cut and gives false in one expression. With powerCutAt 2 the first two steps
    // succeed and the third fails; every later one fails as well because "cut" stays set.
    if (cut || (powerCutAt >= 0 && steps >= powerCutAt)) return !(cut = true);
    ++steps;
    return true;
  }
  // The pointer stays valid while other files are made, since inserting into a std::map moves
  // nothing.
  File* find(const std::string& name) {
    const auto found = names.find(name);
    return found == names.end() ? nullptr : &files[found->second];
  }
  // A name that exists already is pointed at the new empty file; its former file keeps its inode
  // and content.
  std::uint64_t make(const std::string& name) {
    const std::uint64_t inode = nextInode++;
    files[inode];
    names[name] = inode;
    return inode;
  }
  // Keeps all names at once, so a flushed replacement of one file also makes earlier unflushed
  // renames of others durable.
  void syncDirectory() { durableNames = names; }
  // With the names lost, they fall back to the last directory flush. With them kept, a file
  // renamed into place without a flush is there but empty, as its durable content was never set.
  // The power is on again afterwards.
  void powerLoss(bool namesKept) {
    if (!namesKept) names = durableNames;
    durableNames = names;
    for (auto& [inode, file] : files) file.current = file.durable;
    powerCutAt = -1;
    cut = false;
  }
};

class ModelDisk : public SafetyStateDisk {
 public:
  // Only refers to the model, so the model survives the store that owns this disk and can be
  // handed to the next one.
  explicit ModelDisk(DiskModel& model) : model_(model) {}
  // One store runs at a time over a model, so there is nothing to wait for, and locking costs no
  // step.
  bool lock(const std::string&, std::chrono::milliseconds) override { return true; }
  void unlock() override {}
  std::optional<std::string> read(const std::string& name, std::size_t limit) override {
    const DiskModel::File* file = model_.find(name);
    if (file == nullptr || file->current.size() > limit) return std::nullopt;
    return file->current;
  }
  std::optional<Version> version(const std::string& name) override {
    const auto found = model_.names.find(name);
    if (found == model_.names.end()) return std::nullopt;
    const DiskModel::File& file = model_.files[found->second];
    // A replaced file differs by its inode, and one appended to by its size and its count of
    // changes.
    return Version{1, found->second, file.current.size(), file.changes};
  }
  // A durable replacement takes four steps: create, flush, rename, flush the directory. One
  // without a flush takes two, and a cut can fall before each.
  bool replace(const std::string& name, std::string_view bytes, platform::fs::Flush flush) override {
    const bool durable = flush == platform::fs::Flush::durable;
    if (!model_.step()) return false;
    const std::uint64_t inode = model_.make("." + name + ".tmp");
    model_.files[inode].current = std::string(bytes);
    if (durable) {
      if (!model_.step()) return false;
      model_.files[inode].durable = std::string(bytes);
    }
    if (!model_.step()) return false;
    model_.names.erase("." + name + ".tmp");
    model_.names[name] = inode;
    if (durable) {
      // A cut here reports failure although the new file already has its name. Whether it survives
      // depends on the kind of loss, so a caller may find a change it was told had failed.
      if (!model_.step()) return false;
      model_.syncDirectory();
    }
    return true;
  }
  std::optional<std::uint64_t> append(const std::string& name, std::string_view line,
                                      const std::function<void()>& written) override {
    DiskModel::File* file = model_.find(name);
    const bool created = file == nullptr;
    // Making the file is a step of its own, so a cut can leave an empty record behind.
    if (created) {
      if (!model_.step()) return std::nullopt;
      file = &model_.files[model_.make(name)];
    }
    if (!model_.step()) return std::nullopt;
    if (!file->current.empty() && file->current.back() != '\n') file->current += "!\n";
    file->current += line;
    ++file->changes;
    if (written) written();
    // A cut here leaves the line readable now but gone after the loss, which is why the
    // consumption may not be reported before this step.
    if (!model_.step()) return std::nullopt;
    file->durable = file->current;
    // A new file's name is lost with the directory unless that is flushed too, however well its
    // content was.
    if (created) {
      if (!model_.step()) return std::nullopt;
      model_.syncDirectory();
    }
    return file->current.size();
  }

 private:
  DiskModel& model_;
};

// A power loss at every step of a consumption, an epoch raise and a change of the panic lock,
// losing either the renames not flushed or the contents not flushed, with the defaults mirror
// left stale or lost as well: started again, the store has every change it reported (the epoch,
// the panic lock, a key it does not know) and accepts no consumed nonce again.
TEST_F(SafetyStateStoreTest, APowerLossAtAnyStepRevertsNothingReportedAndAcceptsNoConsumedNonceAgain) {
  const std::string mirrorPath = scratch / "mirror/operator.json";
  // No such directory is needed: the model works on file names alone, and only the mirror is a
  // real file.
  const std::filesystem::path state = "/model/.automation-safety-state-v1.json";
  DiskModel history;
  {
    // What was reported before: a key of another writer, two epochs, the panic lock, nonces.
    history.make(state.filename().string());
    // Inode 1 is the file just made, since numbering starts at 1. Both contents are set so that it
    // counts as flushed.
    history.files[1].current = history.files[1].durable =
        R"({"approvalSessionEpoch":0,"consumedApprovalNonces":[],"futureKey":"kept","panicLocked":false})";
    history.syncDirectory();
    platform::defaults::UserDefaults mirror(mirrorPath);
    Store before(mirror, state, std::make_unique<ModelDisk>(history), clock);
    // Nonce 1 belongs to epoch 0, and 2 and 3 to epoch 1 after the raise. The history ends at
    // epoch 1 with the panic lock set.
    ASSERT_TRUE(before.consumeApprovalNonce(nonce(1), 0, later(600))->saved);
    ASSERT_TRUE(before.raiseApprovalSessionEpoch()->saved);
    ASSERT_TRUE(before.consumeApprovalNonce(nonce(2), 1, later(600))->saved);
    ASSERT_TRUE(before.setPanicLocked(true)->saved);
    ASSERT_TRUE(before.consumeApprovalNonce(nonce(3), 1, later(600))->saved);
  }
  // Read after the store and its defaults are gone, so it is the mirror as finally left. Each
  // round starts from this text.
  std::string mirrorBefore;
  {
    std::ifstream in(mirrorPath);
    std::stringstream bytes;
    bytes << in.rdbuf();
    mirrorBefore = bytes.str();
  }

  enum class Kind { consumption, consumptionOverEmptiedRecord, raise, lift };
  struct Case {
    const char* name;
    Kind kind;
    std::function<bool(Store&)> run;  // whether the change was reported
  };
  const std::vector<Case> cases = {
      {"consumption", Kind::consumption,
       [&](Store& store) { return store.consumeApprovalNonce(nonce(4), 1, later(600))->saved; }},
      // As an older store left it: the record emptied once its nonces were in the state file.
      {"consumption over an emptied record", Kind::consumptionOverEmptiedRecord,
       [&](Store& store) { return store.consumeApprovalNonce(nonce(4), 1, later(600))->saved; }},
      {"epoch raise", Kind::raise, [](Store& store) { return store.raiseApprovalSessionEpoch()->saved; }},
      {"panic lock lifted", Kind::lift, [](Store& store) { return store.setPanicLocked(false)->saved; }},
  };
  for (const Case& change : cases) {
    for (const bool namesKept : {false, true}) {
      bool completed = false;
      // Moves the cut one step later each round until a run ends without meeting it, so the number
      // of steps a change takes is not written down here.
      for (int cutAt = 0; !completed; ++cutAt) {
        const std::string name = std::string(change.name) + (namesKept ? ", names kept" : ", renames lost") +
                                 ", power lost after step " + std::to_string(cutAt);
        // Ends the loop should a change go on taking steps without end.
        ASSERT_LT(cutAt, 40) << name;
        DiskModel model = history;
        // The history counted its own steps, and the cut is counted from the start of this change.
        model.steps = 0;
        model.powerCutAt = cutAt;
        if (change.kind == Kind::consumptionOverEmptiedRecord) {
          // It emptied the record only once the state file holding every nonce was flushed.
          for (auto& [inode, file] : model.files) file.durable = file.current;
          model.syncDirectory();
          DiskModel::File* record = model.find(state.filename().string() + Store::nonceRecordSuffix);
          ASSERT_NE(record, nullptr);
          record->current.clear();
          record->durable.clear();
        }
        std::filesystem::remove(mirrorPath);
        std::ofstream(mirrorPath) << mirrorBefore;
        bool reported = false;
        {
          platform::defaults::UserDefaults mirror(mirrorPath);
          Store service(mirror, state, std::make_unique<ModelDisk>(model), clock);
          reported = change.run(service);
        }
        // True when no step was refused, which also ends the loop after this round's checks. A
        // report from a run that met the cut is not counted below.
        completed = !model.cut;
        reported = reported && completed;
        model.powerLoss(namesKept);
        // Pairs the losses: names kept goes with a mirror lost altogether, renames lost with a
        // mirror that missed the change.
        if (namesKept) {
          std::filesystem::remove(mirrorPath);
        } else {
          std::ofstream(mirrorPath, std::ios::trunc) << mirrorBefore;
        }

        platform::defaults::UserDefaults mirror(mirrorPath);
        Store restarted(mirror, state, std::make_unique<ModelDisk>(model), clock);
        const auto read = restarted.read();
        ASSERT_TRUE(read) << name;
        // A raise cut short may have taken hold or not, so 1 and 2 are both right; what may not
        // happen is a return to epoch 0.
        EXPECT_GE(read->state.approvalSessionEpoch, 1) << name;
        if (change.kind == Kind::raise && reported) {
          EXPECT_EQ(read->state.approvalSessionEpoch, 2) << name;
        }
        if (change.kind != Kind::lift) {
          // A lift cut short may leave the lock either way, but no other change may clear it.
          EXPECT_TRUE(read->state.panicLocked) << name;
        } else if (reported) {
          EXPECT_FALSE(read->state.panicLocked) << name;
        }
        // The read above has written the recovered state back by now, so the unknown key is looked
        // for in the file itself.
        EXPECT_NE(model.find(state.filename().string())->current.find("\"futureKey\":\"kept\""), std::string::npos)
            << name;
        // The replays carry the recovered epoch, so that a refusal comes from the nonce and not
        // from an epoch that no longer matches.
        const std::int64_t epoch = read->state.approvalSessionEpoch;
        for (int consumed : {2, 3}) {
          EXPECT_FALSE(restarted.consumeApprovalNonce(nonce(consumed), epoch, later(600))->accepted)
              << name << ": nonce " << consumed << " accepted again";
        }
        if (change.kind != Kind::raise && change.kind != Kind::lift && reported) {
          EXPECT_FALSE(restarted.consumeApprovalNonce(nonce(4), 1, later(600))->accepted) << name;
        }
      }
    }
  }
}

}  // namespace
}  // namespace kivo::operator_storage
