// The durable first-in-first-out queue of intents that the processes of one app group share:
// one JSON snapshot under one key of the app-group defaults suite, rewritten by every operation
// under an in-process lock and the cross-process queue file lock, and reread unless the suite's
// document is still the very file this store last read or wrote. Envelopes are
// normalised on their way in; data the store cannot read, or of another snapshot version, is
// moved to archive keys, never dropped; the older widget's raw command is taken over. Nothing
// here reports an error: unreadable data reads as an empty queue.
//
//   auto& queue = KivoIntentTransportQueueStore::shared();
//   queue.enqueueCommand("status", KivoIntentTransportSource::siri, support::Uuid::random());
//   for (const auto& intent : KivoIntentTransportQueueStore::drain()) deliver(intent);
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "KivoProtocol/queue/intent_transport_envelope.h"
#include "KivoTransport/queue/queue_file_lock.h"
#include "Platform/defaults/defaults_locations.h"
#include "Platform/defaults/user_defaults.h"
#include "Support/time/date.h"
#include "Support/uuid/uuid.h"

namespace kivo::transport {

class KivoIntentTransportQueueStore {
 public:
  static constexpr std::string_view queueKey = "kivo_pending_intent_queue_v1";
  static constexpr std::string_view legacyRawCommandKey = "PendingWidgetCommand";
  static constexpr std::string_view legacyMigrationMarkerKey = "kivo_legacy_widget_command_migration";
  static constexpr std::string_view notificationName = "com.velmora.korvane.intentPayloadQueued";
  static constexpr std::int64_t snapshotSchemaVersion = 2;
  // The largest snapshot written. The suite's whole document must stay readable (the queue is
  // stored base64-encoded beside every other key of the app group), so a change that would
  // grow the queue beyond this is not written, like one that cannot be encoded.
  static constexpr std::size_t maximumSnapshotBytes = 8 * 1024 * 1024;

  // What a store works with besides its suite; the defaults are the process's own.
  struct Environment {
    const support::Clock* clock = &support::SystemClock::shared();
    KivoQueueLockPlace lockPlace = KivoQueueLockPlace::process(appGroupID());
  };

  // The app group of this process's bundle (kivoIntentQueueAppGroupID), computed once.
  static const std::string& appGroupID();
  // Whether the unit-test harness is present; asked anew at every call.
  static bool isRunningUnderXCTest();
  // The suite `shared` uses: `appGroupID`, or under the harness `appGroupID` + ".test." + pid.
  static std::string defaultSuiteName(std::string_view appGroupID, bool underHarness, pid_t pid);
  // That suite opened at `locations`; the standard defaults when it cannot be opened.
  static std::shared_ptr<platform::defaults::UserDefaults> defaultDefaults(
      const platform::defaults::DefaultsLocations& locations = platform::defaults::DefaultsLocations::current());
  // The process-wide store on defaultDefaults(), made on first use.
  static KivoIntentTransportQueueStore& shared();

  explicit KivoIntentTransportQueueStore(std::shared_ptr<platform::defaults::UserDefaults> defaults);
  KivoIntentTransportQueueStore(std::shared_ptr<platform::defaults::UserDefaults> defaults, Environment environment);
  KivoIntentTransportQueueStore(const KivoIntentTransportQueueStore&) = delete;
  KivoIntentTransportQueueStore& operator=(const KivoIntentTransportQueueStore&) = delete;

  // Appends the normalised envelope; duplicates are kept.
  void enqueue(const KivoIntentTransportEnvelope& envelope);
  // The oldest entry, else the older widget's raw command (taken, not queued), else nothing.
  std::optional<KivoIntentTransportEnvelope> dequeue();
  // Blank text queues nothing.
  void enqueueCommand(std::string_view text, KivoIntentTransportSource source, support::Uuid intentID);
  support::Uuid enqueueChat(std::string_view text, KivoIntentTransportSource source, support::Uuid intentID,
                            std::optional<std::string> sessionID = std::nullopt);
  void enqueueAction(const KivoActionEnvelope& action, KivoIntentTransportSource source, support::Uuid intentID);
  // `url` is the address's absolute text; an address without a validated form queues nothing.
  void enqueueBrowserOpen(std::string_view url, KivoIntentTransportSource source, support::Uuid intentID,
                          support::Date requestedAt,
                          std::optional<KivoBrowserHandoffSource> browserSource = std::nullopt);
  // Entries plus one for a non-blank legacy command; moves nothing.
  std::int64_t pendingCount();
  // The queue, after moving a legacy command into it (once, under the migration marker's id).
  std::vector<KivoIntentTransportEnvelope> pendingEnvelopes();
  // Removes every entry with the id; true when one was removed.
  bool remove(const support::Uuid& intentID);
  // Replaces the text of the first entry with the id when it is a chat; blank text changes nothing.
  bool replaceChatText(const support::Uuid& intentID, std::string_view text);
  // Drops the queue and the legacy command; archives and the migration marker stay.
  void purge();
  // Whether some archive key holds data.
  bool hasArchivedCommands();

  // Dequeues from `shared` until nothing is left, each under its own locks.
  static std::vector<KivoIntentTransportEnvelope> drain();

  // The form an envelope takes in the queue at `clock`'s now.
  static KivoIntentTransportEnvelope normalizedForQueue(const KivoIntentTransportEnvelope& envelope,
                                                        const support::Clock& clock);

 private:
  struct Loaded;
  // What this store last read or wrote, and the document that held it: while the suite's
  // document is still that very file, the queue need not be read and decoded again, and an
  // append adds its entry to the text the suite holds.
  struct Held {
    platform::fs::FileIdentity document;
    std::vector<KivoIntentTransportEnvelope> entries;
  };

  template <class Body>
  auto locked(Body&& body);
  Loaded loadSnapshot();
  void saveSnapshot(const std::vector<KivoIntentTransportEnvelope>& entries);
  bool holdsCurrentQueue() const;
  bool saveHeld(support::Bytes text);
  bool appendHeld(KivoIntentTransportEnvelope entry);
  void preserveUnreadableQueue(const support::Bytes& bytes);
  void archiveStaleSnapshot(std::int64_t version, const std::vector<KivoIntentTransportEnvelope>& entries);
  std::optional<KivoIntentTransportEnvelope> takeLegacyCommand();
  std::vector<KivoIntentTransportEnvelope> migrateLegacyCommand();
  KivoIntentTransportEnvelope legacyCommandEnvelope(std::string_view trimmed, support::Uuid intentID) const;
  void enqueueUnlocked(const KivoIntentTransportEnvelope& envelope);

  std::shared_ptr<platform::defaults::UserDefaults> defaults_;
  Environment environment_;
  std::mutex lock_;
  std::optional<Held> held_;  // under lock_
};

}  // namespace kivo::transport
