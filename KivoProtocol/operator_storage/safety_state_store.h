// The state that makes a workspace-mutation approval single-use and revocable: the approval
// session epoch every proof must carry, the approval nonces already consumed (each with its
// proof's expiry), and the runner panic lock. It lives in ".automation-safety-state-v1.json" in
// the operator storage directory (0600, replaced atomically), guarded across processes by an
// exclusive advisory lock on the file beside it with ".lock" appended, and is mirrored into the
// operator defaults. Every call reads the state afresh under both locks. A consumed nonce is
// kept until its proof has expired, however many there are; a nonce recorded without an expiry
// (by an older writer) is pruned by the old rule (greatest 256 kept once the set exceeds 512).
// Keys of the file that this store does not know are written back unchanged.
// A consumed nonce is made durable by one flushed line appended to the nonce record beside the
// state file (its name with ".nonces" appended) before the consumption is reported; the state
// file and the mirror are then rewritten in full without waiting for the disk. When the record
// is new, empty or past a size it is replaced instead, fully flushed, by one line per unexpired
// nonce, so the record alone always holds every consumed nonce that still matters. The fields
// other than the nonces (the epoch, the panic lock, keys this store does not know) are kept,
// fully flushed, in a copy beside the state file (its name with ".fields" appended) that is
// rewritten only when they change, and every change of them also replaces the state file fully
// flushed. A state file that is missing, empty or unreadable (as a power loss can leave a file
// replaced without a flush) is rebuilt from that copy, the record and the mirror's nonces; the
// mirror alone stands in only when the copy is missing too. So a power loss never reverts a
// reported change, and never lets a consumed nonce be accepted again, on a file system that keeps
// nothing it was not told to flush. The storage directory is opened on every call and made
// (private) only when it is missing. A call waits for the two locks together at most the store's
// lock wait (5 s unless shortened); one that cannot have them by then has no result, so a
// stopped or hung holder of the lock file holds up no call for longer.
//
//   auto read = store.currentApprovalSessionEpoch();
//   bool current = read && read->epoch == proof.epoch;  // no lock, no current epoch
//   auto consumed = store.consumeApprovalNonce(proof.nonce, proof.epoch, proof.expiresAt);
//   bool authorized = consumed && consumed->accepted && consumed->saved;
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "Platform/defaults/user_defaults.h"
#include "Platform/fs/atomic_file.h"
#include "Support/json/value.h"
#include "Support/time/date.h"
#include "Support/uuid/uuid.h"

namespace kivo::operator_storage {

// The longest a call of the store waits for its locks.
inline constexpr std::chrono::milliseconds kSafetyStateLockWait{5000};
// Names a shorter wait in milliseconds for the process's shared store (tests of the service);
// a longer one, or anything but a number, is ignored.
inline constexpr const char* kSafetyStateLockWaitVariable = "KORVANE_SAFETY_STATE_LOCK_WAIT_MS";
// The wait a value of that variable names, or nothing.
std::optional<std::chrono::milliseconds> safetyStateLockWaitFrom(const char* value);

// The file operations of the store, all on names in the storage directory, so that a test can
// stand in a disk that loses whatever was not flushed.
class SafetyStateDisk {
 public:
  // What tells one content of a file from the next: its identity, size and change time.
  struct Version {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
    std::int64_t changeNanoseconds = 0;
    friend bool operator==(const Version&, const Version&) = default;
  };

  virtual ~SafetyStateDisk() = default;
  // Opens the directory (making it, private, only when it is missing) and takes the exclusive
  // lock on `lockName` in it, waiting at most `wait` for another holder; false when either
  // cannot be had. Held until unlock().
  virtual bool lock(const std::string& lockName, std::chrono::milliseconds wait) = 0;
  virtual void unlock() = 0;
  // The whole regular file, or nothing when it is missing, not a regular file, unreadable or
  // larger than `limit`. Works without the lock too (then nothing is created).
  virtual std::optional<std::string> read(const std::string& name, std::size_t limit) = 0;
  // Nothing when the file is missing.
  virtual std::optional<Version> version(const std::string& name) = 0;
  // Replaces the file atomically, mode 0600; `durable` flushes the file before the rename and
  // the directory after it.
  virtual bool replace(const std::string& name, std::string_view bytes, platform::fs::Flush flush) = 0;
  // Appends `line` and flushes the file's data, and the directory when the file was made here.
  // A last line left unfinished by a crash is closed first ("!\n"). `written` runs between the
  // write and the flush. The file's size after, or nothing on failure.
  virtual std::optional<std::uint64_t> append(const std::string& name, std::string_view line,
                                              const std::function<void()>& written) = 0;
};

// The disk itself: the directory of `stateURL`.
std::unique_ptr<SafetyStateDisk> makePosixSafetyStateDisk(const std::filesystem::path& directory);

// The state as read or to be written.
struct AutomationSafetyState {
  std::int64_t approvalSessionEpoch = 0;
  std::set<std::string> consumedApprovalNonces;        // upper-case UUID texts
  std::map<std::string, support::Date> nonceExpiries;  // for nonces of the set
  bool panicLocked = false;
  friend bool operator==(const AutomationSafetyState&, const AutomationSafetyState&) = default;
};

class AutomationSafetyStateStore {
 public:
  static constexpr const char* stateFileName = ".automation-safety-state-v1.json";
  // File keys, and their defaults mirror keys.
  static constexpr const char* epochKey = "approvalSessionEpoch";
  static constexpr const char* noncesKey = "consumedApprovalNonces";
  static constexpr const char* panicKey = "panicLocked";
  static constexpr const char* expiriesKey = "consumedApprovalNonceExpiries";
  static constexpr const char* epochDefaultsKey = "operator.approval_session_epoch";
  static constexpr const char* noncesDefaultsKey = "operator.consumed_approval_nonces";
  static constexpr const char* panicDefaultsKey = "operator.runner_panic_locked";
  static constexpr const char* expiriesDefaultsKey = "operator.consumed_approval_nonce_expiries";
  static constexpr std::size_t legacyPruneThreshold = 512;
  static constexpr std::size_t legacyKeepCount = 256;
  // A larger state file reads as damaged.
  static constexpr std::size_t maximumStateBytes = 32 * 1024 * 1024;
  static constexpr const char* nonceRecordSuffix = ".nonces";
  static constexpr const char* fieldsSuffix = ".fields";
  // Past this size, and past twice its size when it was last replaced, the record is replaced by
  // the lines of the unexpired nonces alone.
  static constexpr std::size_t nonceRecordCompactionBytes = 64 * 1024;

  // Without a state file path, the file is stateFileName in the operator storage directory.
  explicit AutomationSafetyStateStore(platform::defaults::UserDefaults& defaults,
                                      std::optional<std::filesystem::path> stateURL = std::nullopt,
                                      const support::Clock& clock = support::SystemClock::shared());
  // Over another disk (tests); `stateURL` names the files.
  AutomationSafetyStateStore(platform::defaults::UserDefaults& defaults, std::filesystem::path stateURL,
                             std::unique_ptr<SafetyStateDisk> disk, const support::Clock& clock);
  AutomationSafetyStateStore(const AutomationSafetyStateStore&) = delete;
  AutomationSafetyStateStore& operator=(const AutomationSafetyStateStore&) = delete;

  // The process's store: the operator defaults and the default file, and the lock wait
  // kSafetyStateLockWaitVariable names when it is shorter.
  static AutomationSafetyStateStore& shared();

  // The longest a call waits for the locks (kSafetyStateLockWait unless set; tests shorten it).
  // Set it before the store is used.
  void setLockWait(std::chrono::milliseconds wait) { lockWait_ = wait; }
  std::chrono::milliseconds lockWait() const noexcept { return lockWait_; }

  const std::filesystem::path& stateURL() const noexcept { return stateURL_; }
  const std::filesystem::path& lockURL() const noexcept { return lockURL_; }
  const std::filesystem::path& nonceRecordURL() const noexcept { return recordURL_; }
  const std::filesystem::path& fieldsURL() const noexcept { return fieldsURL_; }

  // The writes of a nonce's consumption, in order; a test stops the process at one of them.
  enum class NonceWriteStep { recordAppended, recordFlushed, stateWritten, mirrorWritten };
  void setNonceWriteHook(std::function<void(NonceWriteStep)> hook) { writeHook_ = std::move(hook); }

  struct EpochRead {
    std::int64_t epoch = 0;
    bool saved = false;  // the state is on disk as read (written back when it was not)
  };
  // Nothing when the state could not be locked.
  std::optional<EpochRead> currentApprovalSessionEpoch();

  struct NonceConsumption {
    bool accepted = false;  // the epoch matched and the nonce was new
    bool saved = false;     // the state, with the nonce, is on disk
  };
  // Nothing when the state could not be locked.
  std::optional<NonceConsumption> consumeApprovalNonce(const support::Uuid& nonce, std::int64_t epoch,
                                                       support::Date expiresAt);

  // The host application's side: it alone changes the epoch and the panic lock. Each call is one
  // locked read-modify-write like the calls above, with the same fallback to the mirror.
  struct StateRead {
    AutomationSafetyState state;
    bool saved = false;       // the state is on disk as read (written back when it was not)
    bool fromMirror = false;  // the file was missing or damaged; the mirror stood in
  };
  // Nothing when the state could not be locked.
  std::optional<StateRead> read();

  struct EpochRaise {
    std::int64_t previous = 0;
    std::int64_t current = 0;  // previous + 1, or previous when it cannot grow
    bool raised = false;       // false only at the largest epoch
    bool saved = false;        // the raised epoch is on disk (and mirrored)
    bool fromMirror = false;
  };
  // Raises the approval session epoch by one, so that every outstanding proof stops being
  // accepted. Nothing when the state could not be locked.
  std::optional<EpochRaise> raiseApprovalSessionEpoch();

  struct PanicChange {
    bool previous = false;
    bool current = false;
    bool saved = false;
    bool fromMirror = false;
  };
  // Sets the runner panic lock. Nothing when the state could not be locked.
  std::optional<PanicChange> setPanicLocked(bool locked);

  // The state as the next locked call would read it, without locking, writing or creating
  // anything: the file is only ever replaced whole, so an unlocked read sees a complete state.
  struct Inspection {
    AutomationSafetyState state;
    bool fileExists = false;  // something is at the state file's path
    bool fromMirror = false;  // the file was missing or damaged; the mirror stood in
  };
  Inspection inspect() const;

 private:
  struct Loaded {
    AutomationSafetyState state;
    support::json::Value::Object otherKeys;  // the file's keys this store does not know
    bool fromFile = false;                   // the file held every required key
  };

  struct RecordLine {
    std::string nonce;
    support::Date expiresAt;
  };

  // Runs `change` on the state read under both locks and writes back what needs writing;
  // nothing when the locks cannot be had within the lock wait. `change` returns whether it modified the state; when
  // it fills `*consumed`, that nonce is made durable through the record first.
  template <class Change>
  std::optional<bool> withLockedState(Change&& change, AutomationSafetyState* result, bool* fromMirror = nullptr,
                                      const std::optional<RecordLine>* consumed = nullptr);

  // The state file, or when it is missing or unreadable the fields copy with the mirror's
  // nonces, or the mirror alone; with the whole record merged whenever the file did not stand.
  Loaded load() const;
  AutomationSafetyState fromMirror() const;
  // What the mirror holds when it holds the state this store kept, as that state was before the
  // call changed it: its fields, and whether the nonces or their expiries may have changed since.
  struct MirrorBase {
    std::int64_t approvalSessionEpoch = 0;
    bool panicLocked = false;
    bool noncesChanged = false;
  };
  // Writes the fields copy (fully flushed, when its content changes), then the state file, then
  // the mirror.
  bool persist(const AutomationSafetyState& state, const support::json::Value::Object& otherKeys,
               platform::fs::Flush flush, const MirrorBase* base);
  bool persistFields(const AutomationSafetyState& state, const support::json::Value::Object& otherKeys);
  // Brings the mirror in step with `state`; `base`, when given, is what it holds already.
  void mirror(const AutomationSafetyState& state, platform::fs::Flush flush, const MirrorBase* base);
  void rememberMirror();
  // Adds the record's unexpired nonces missing from `state`; true when it added any.
  bool mergeRecord(AutomationSafetyState& state) const;
  // mergeRecord, when the record changed since this store last saw it.
  bool mergeChangedRecord(AutomationSafetyState& state);
  // Appends the nonce's line and flushes it; the record's size after, or nothing on failure.
  std::optional<std::uint64_t> appendRecord(const std::string& nonce, support::Date expiresAt);
  // Replaces the record, fully flushed, by one line per unexpired nonce of `state` (the record
  // merged first); the record's size after, or nothing on failure.
  std::optional<std::uint64_t> rewriteRecord(AutomationSafetyState& state);
  void reached(NonceWriteStep step) const {
    if (writeHook_) writeHook_(step);
  }

  platform::defaults::UserDefaults& defaults_;
  std::filesystem::path stateURL_;
  std::filesystem::path lockURL_;
  std::filesystem::path recordURL_;
  std::filesystem::path fieldsURL_;
  std::string stateName_, lockName_, recordName_, fieldsName_;
  std::unique_ptr<SafetyStateDisk> disk_;
  const support::Clock& clock_;
  std::timed_mutex mutex_;
  std::chrono::milliseconds lockWait_ = kSafetyStateLockWait;
  // The record's size when this store last merged or appended to it; another size means
  // another writer (or a crash) left lines to merge. Guarded by mutex_.
  std::optional<std::uint64_t> knownRecordSize_;
  // The record's size when this store last replaced it. Guarded by mutex_.
  std::uint64_t compactedRecordSize_ = 0;
  // The fields copy as this store last wrote or read it, and the version it had then; another
  // version means another writer. Guarded by mutex_.
  std::optional<std::string> knownFields_;
  std::optional<SafetyStateDisk::Version> knownFieldsVersion_;
  // The state as this store last read or wrote its file, and the file's version then: while the
  // file is that very one (device, inode, size, change time), it need not be read again.
  // Guarded by mutex_.
  std::optional<Loaded> knownState_;
  std::optional<SafetyStateDisk::Version> knownStateVersion_;
  // The defaults document's version when this store last wrote or checked the mirror, and
  // whether the mirror then held the state kept in knownState_ (so that the next call need
  // not compare the whole state with it). Guarded by mutex_.
  std::optional<SafetyStateDisk::Version> mirroredVersion_;
  bool mirrorHoldsKnownState_ = false;
  std::function<void(NonceWriteStep)> writeHook_;
};

}  // namespace kivo::operator_storage
