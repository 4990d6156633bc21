// The operator storage as the host application keeps it: where the storage directory, the approval
// key file and the safety state file are (resolved by the runner programs' own rules, without
// creating anything), making or adopting the approval key shared with the runner service, and the
// safety state changes only the host application makes (approval epoch, panic lock). Every failure
// is a CommandError with one sentence naming the path; a refused setup changes nothing.
//
//   OperatorStorage& storage = OperatorStorage::current();
//   StorageFacts facts = storage.setup();
//   auto raise = storage.raiseEpoch();
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "KivoProtocol/operator_storage/approval_key.h"
#include "KivoProtocol/operator_storage/operator_storage_directory.h"
#include "KivoProtocol/operator_storage/safety_state_store.h"
#include "Platform/defaults/user_defaults.h"
#include "Platform/keychain/keychain.h"

namespace korvane {

struct OperatorStoragePaths {
  std::filesystem::path directory;               // the operator storage directory
  std::optional<std::filesystem::path> keyFile;  // none: the key lives in the keychain only
  std::filesystem::path stateFile;

  // The paths the runner service resolves for `context`; nothing is created.
  static OperatorStoragePaths resolve(const kivo::operator_storage::OperatorStorageContext& context);
  static OperatorStoragePaths current();
};

enum class KeyPresence { present, absent, damagedKeyFile, unreadableKeychainItem };
enum class KeySource { keyFile, keychain, created };
enum class StateSource { file, mirrorForMissingFile, mirrorForDamagedFile };

std::string textOf(KeyPresence presence);
std::string textOf(KeySource source);
std::string textOf(StateSource source);

// What setup and status report. Never the key itself.
struct StorageFacts {
  OperatorStoragePaths paths;
  bool directoryExists = false;
  KeyPresence key = KeyPresence::absent;
  std::optional<KeySource> keySource;  // setup only: where the key came from
  std::int64_t epoch = 0;
  bool panicLocked = false;
  StateSource stateSource = StateSource::file;  // what the state was read from (before any write)
};

class OperatorStorage {
 public:
  OperatorStorage(OperatorStoragePaths paths, platform::keychain::Keychain& keychain,
                  platform::defaults::UserDefaults& defaults);
  OperatorStorage(const OperatorStorage&) = delete;
  OperatorStorage& operator=(const OperatorStorage&) = delete;

  // The running program's storage: its resolved paths, keychain and operator defaults.
  static OperatorStorage& current();

  const OperatorStoragePaths& paths() const noexcept { return paths_; }

  // Creates the directory (0700), makes or adopts the approval key in the key file and the
  // keychain item as the runner service resolves it, leaving both holding it, and writes the
  // safety state file when it is missing or damaged.
  StorageFacts setup();
  // The same facts, creating and writing nothing.
  StorageFacts status();

  kivo::operator_storage::AutomationSafetyStateStore::EpochRaise raiseEpoch();
  kivo::operator_storage::AutomationSafetyStateStore::PanicChange setPanicLocked(bool locked);

  // The key to sign with: the key file's, else the keychain item's. Never creates one.
  kivo::operator_storage::ApprovalKey signingKey() const;
  // The state read under its lock (the state file is written when it was missing).
  kivo::operator_storage::AutomationSafetyState lockedState();
  // The state as it stands, read without locking or writing anything.
  bool panicLocked() const { return store_.inspect().state.panicLocked; }

 private:
  void refuseUnusablePaths() const;
  KeySource establishKey();
  KeyPresence keyPresence() const;
  kivo::operator_storage::AutomationSafetyStateStore::StateRead lockedRead();

  OperatorStoragePaths paths_;
  platform::keychain::Keychain& keychain_;
  kivo::operator_storage::AutomationSafetyStateStore store_;
};

}  // namespace korvane
