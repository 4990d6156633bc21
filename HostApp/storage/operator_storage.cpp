/*
 * Locates, creates and reads the approval key and the safety state that the host application
 * shares with the runner service. Setup follows a fixed order: examine the paths, create the
 * directory, settle the key, then read the state under its lock, which also writes a missing file.
 * Status gathers the same facts through calls that write nothing. Signing uses a stricter key
 * lookup that never creates one. Epoch and panic changes go through the same state store, whose
 * results are checked here and turned into CommandError when locking or saving failed.
 */
#include "HostApp/storage/operator_storage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "HostApp/cli/command.h"
#include "KivoProtocol/operator_storage/app_group_probes.h"
#include "KivoProtocol/operator_storage/operator_defaults.h"
#include "Platform/fs/directories.h"
#include "Platform/keychain/file_keychain.h"

namespace korvane {

namespace {

using Store = kivo::operator_storage::AutomationSafetyStateStore;

// What is at `path`, following links as the runner programs do when they open it.
struct PathKind {
  // With all three flags false, `error` tells two cases apart: zero means nothing is there,
  // anything else means the look failed and existence is unknown.
  bool exists = false;
  bool directory = false;
  bool regular = false;
  int error = 0;  // of a failed look other than "nothing there"
};

// Without following, a symbolic link exists but is neither directory nor regular, so a caller that
// wants a regular file turns it down even when it dangles. With following, a dangling link gives
// ENOENT and counts as nothing there.
PathKind kindOf(const std::filesystem::path& path, bool followLinks) {
  struct stat status {};
  const int result = followLinks ? ::stat(path.c_str(), &status) : ::lstat(path.c_str(), &status);
  if (result != 0)
    return PathKind{.exists = false, .directory = false, .regular = false, .error = errno == ENOENT ? 0 : errno};
  return PathKind{.exists = true, .directory = S_ISDIR(status.st_mode), .regular = S_ISREG(status.st_mode), .error = 0};
}

std::string reason(int error) { return std::strerror(error); }

// Sizes are compared first because this form of std::equal reads as many bytes from `b` as `a`
// has.
bool sameKey(platform::crypto::ByteView a, platform::crypto::ByteView b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

// `fileExisted` must describe the file before the read that produced `fromMirror`, since a locked
// read may write the missing file.
StateSource stateSourceOf(bool fromMirror, bool fileExisted) {
  if (!fromMirror) return StateSource::file;
  return fileExisted ? StateSource::mirrorForDamagedFile : StateSource::mirrorForMissingFile;
}

CommandError lockFailure(const Store& store) {
  return CommandError("the safety state cannot be locked: " + store.lockURL().string() + " cannot be opened or locked");
}

CommandError writeFailure(const Store& store) {
  return CommandError("the safety state file " + store.stateURL().string() + " cannot be written");
}

}  // namespace

std::string textOf(KeyPresence presence) {
  switch (presence) {
    case KeyPresence::present: return "present";
    case KeyPresence::absent: return "absent";
    case KeyPresence::damagedKeyFile: return "key file unreadable or not 32 bytes";
    case KeyPresence::unreadableKeychainItem: return "keychain item unreadable";
  }
  // Reached only by a value outside the enumerators. Leaving out a default case lets compilers
  // warn when a new enumerator has no text; the other two overloads follow the same pattern.
  return "absent";
}

std::string textOf(KeySource source) {
  switch (source) {
    case KeySource::keyFile: return "key file";
    case KeySource::keychain: return "keychain";
    case KeySource::created: return "created";
  }
  return "created";
}

std::string textOf(StateSource source) {
  switch (source) {
    case StateSource::file: return "file";
    case StateSource::mirrorForMissingFile: return "defaults mirror (state file missing)";
    case StateSource::mirrorForDamagedFile: return "defaults mirror (state file damaged)";
  }
  return "file";
}

OperatorStoragePaths OperatorStoragePaths::resolve(const kivo::operator_storage::OperatorStorageContext& context) {
  OperatorStoragePaths paths;
  paths.directory = kivo::operator_storage::resolveOperatorStorageDirectory(context);
  paths.stateFile = paths.directory / Store::stateFileName;
  // The key file's rule differs from the directory's under the test harness: the group
  // container wins there when it may be used.
  paths.keyFile = kivo::operator_storage::resolveApprovalSecretURL(context);
  return paths;
}

OperatorStoragePaths OperatorStoragePaths::current() {
  return resolve(kivo::operator_storage::OperatorStorageContext::current());
}

// store_ is built from paths_.stateFile, which works because paths_ is declared before it in the
// class; the parameter has been moved from by then. The keychain is held by reference and must
// outlive this object.
OperatorStorage::OperatorStorage(OperatorStoragePaths paths, platform::keychain::Keychain& keychain,
                                 platform::defaults::UserDefaults& defaults)
    : paths_(std::move(paths)), keychain_(keychain), store_(defaults, paths_.stateFile) {}

// Built on the first call and kept until the program ends, so the paths are resolved once and
// later changes to the surroundings go unnoticed.
OperatorStorage& OperatorStorage::current() {
  static OperatorStorage storage(OperatorStoragePaths::current(), platform::keychain::defaultKeychain(),
                                 kivo::operator_storage::operatorUserDefaults());
  return storage;
}

// Only examines, and runs first in setup so that a refusal comes before anything is created.
// Something missing is accepted, since the later steps can make it. Directories may be reached
// through links; the key, state and lock files may not be links themselves.
void OperatorStorage::refuseUnusablePaths() const {
  std::vector<std::filesystem::path> directories{paths_.directory};
  // The key file can lie outside the storage directory, and then its own parent needs the same
  // check.
  if (paths_.keyFile && paths_.keyFile->parent_path() != paths_.directory)
    directories.push_back(paths_.keyFile->parent_path());
  for (const auto& directory : directories) {
    const PathKind kind = kindOf(directory, /*followLinks=*/true);
    if (kind.error != 0) {
      throw CommandError("the operator storage directory " + directory.string() +
                         " cannot be examined: " + reason(kind.error));
    }
    if (kind.exists && !kind.directory) {
      throw CommandError("the operator storage directory " + directory.string() + " is not a directory");
    }
  }
  if (paths_.keyFile) {
    const PathKind kind = kindOf(*paths_.keyFile, /*followLinks=*/false);
    if (kind.error != 0) {
      throw CommandError("the approval key file " + paths_.keyFile->string() +
                         " cannot be examined: " + reason(kind.error));
    }
    if (kind.exists && !kind.regular) {
      throw CommandError("the approval key file " + paths_.keyFile->string() + " is not a regular file");
    }
    if (kind.exists) {
      // Opening tries whether this process may read the file; its content is not looked at. Should
      // the file be swapped after the look above, O_NOFOLLOW refuses a link and O_NONBLOCK keeps a
      // FIFO from making the open wait.
      const int fd = ::open(paths_.keyFile->c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
      if (fd < 0) {
        throw CommandError("the approval key file " + paths_.keyFile->string() + " cannot be read: " + reason(errno));
      }
      ::close(fd);
    }
  }
  for (const auto& file : {store_.stateURL(), store_.lockURL()}) {
    const PathKind kind = kindOf(file, /*followLinks=*/false);
    if (kind.error != 0) {
      throw CommandError("the safety state file " + file.string() + " cannot be examined: " + reason(kind.error));
    }
    if (kind.exists && !kind.regular) {
      throw CommandError((file == store_.lockURL() ? "the safety state lock file " : "the safety state file ") +
                         file.string() + " is not a regular file");
    }
  }
}

// Works in three stages: note where a key already is, let the shared resolution pick or make one,
// then confirm that the key file and the keychain item both hold it. It throws if either cannot be
// brought to agree.
KeySource OperatorStorage::establishKey() {
  const auto keychain = kivo::operator_storage::ApprovalKeychainStore::runnerApproval(keychain_);
  // The source has to be found before the resolution below, because afterwards the key may be in
  // both places whatever its origin. "created" stands when neither place yields a key.
  KeySource source = KeySource::created;
  if (paths_.keyFile && kivo::operator_storage::readApprovalKeyFile(*paths_.keyFile)) {
    source = KeySource::keyFile;
  } else {
    try {
      // An unreadable item is no failure at this point: it only leaves the source as "created",
      // and the resolution below deals with the item itself.
      if (keychain.load()) source = KeySource::keychain;
    } catch (const kivo::operator_storage::ApprovalKeychainStoreError&) {}
  }
  // The service's own resolution, so that both programs settle on the same key.
  const std::optional<kivo::operator_storage::ApprovalKey> key =
      kivo::operator_storage::resolveApprovalKey(keychain, paths_.keyFile);
  if (!key) throw CommandError("no approval key could be made: the secure random generator failed");
  // A key of another length ends setup here, before the keychain copy is compared or replaced
  // below.
  if (key->size() != kivo::operator_storage::kApprovalKeyBytes) {
    throw CommandError("the approval key's keychain item holds " + std::to_string(key->size()) + " bytes, not " +
                       std::to_string(kivo::operator_storage::kApprovalKeyBytes));
  }
  if (paths_.keyFile) {
    // The resolution returns just a key, with no word on whether the file was written, so the file
    // is read back. A missing file and one with different bytes both count as not written.
    const auto written = kivo::operator_storage::readApprovalKeyFile(*paths_.keyFile);
    if (!written || !sameKey(*written, *key)) {
      throw CommandError("the approval key could not be written to " + paths_.keyFile->string());
    }
  }
  // The service leaves a differing keychain copy alone while the file is sound; making it agree
  // here means a key file lost later is repaired with this same key.
  std::optional<kivo::operator_storage::ApprovalKey> stored;
  try {
    // A failed load leaves `stored` empty, so an unreadable item is treated like a missing one and
    // stored anew.
    stored = keychain.load();
  } catch (const kivo::operator_storage::ApprovalKeychainStoreError&) {}
  if (!stored || !sameKey(*stored, *key)) {
    try {
      keychain.store(*key, /*replaceOnAuthenticationFailure=*/true);
    } catch (const kivo::operator_storage::ApprovalKeychainStoreError& error) {
      throw CommandError("the approval key could not be stored in the keychain (status " +
                         std::to_string(error.status) + ")");
    }
  }
  return source;
}

// A key file that exists decides the answer alone: if it is damaged, that is reported even when
// the keychain holds a key, just as signingKey refuses in that case.
KeyPresence OperatorStorage::keyPresence() const {
  if (paths_.keyFile && kindOf(*paths_.keyFile, /*followLinks=*/false).exists) {
    return kivo::operator_storage::readApprovalKeyFile(*paths_.keyFile) ? KeyPresence::present
                                                                        : KeyPresence::damagedKeyFile;
  }
  try {
    const auto stored = kivo::operator_storage::ApprovalKeychainStore::runnerApproval(keychain_).load();
    // An empty item counts as absent, in line with signingKey, which would not sign with it.
    return stored && !stored->empty() ? KeyPresence::present : KeyPresence::absent;
  } catch (const kivo::operator_storage::ApprovalKeychainStoreError&) {
    return KeyPresence::unreadableKeychainItem;
  }
}

// No result at all means the lock was not obtained; a result with `saved` false means the state
// was read but its file could not be written. The first must be ruled out before the second can be
// looked at.
Store::StateRead OperatorStorage::lockedRead() {
  auto read = store_.read();
  if (!read) throw lockFailure(store_);
  if (!read->saved) throw writeFailure(store_);
  return std::move(*read);
}

StorageFacts OperatorStorage::setup() {
  refuseUnusablePaths();
  if (auto created = platform::fs::createPrivateDirectory(paths_.directory.string()); !created) {
    throw CommandError("the operator storage directory " + paths_.directory.string() + " " + created.error().message());
  }
  StorageFacts facts;
  facts.paths = paths_;
  facts.directoryExists = true;
  facts.keySource = establishKey();
  facts.key = KeyPresence::present;
  // Must come before lockedRead, which writes a missing file. Asked afterwards, a missing file
  // would seem to have existed, and a state taken from the mirror would be reported as
  // mirrorForDamagedFile instead of mirrorForMissingFile.
  const bool stateExisted = kindOf(paths_.stateFile, /*followLinks=*/false).exists;
  const auto read = lockedRead();
  facts.epoch = read.state.approvalSessionEpoch;
  facts.panicLocked = read.state.panicLocked;
  facts.stateSource = stateSourceOf(read.fromMirror, stateExisted);
  return facts;
}

// keySource stays empty here, since nothing is adopted or made.
StorageFacts OperatorStorage::status() {
  StorageFacts facts;
  facts.paths = paths_;
  facts.directoryExists = kindOf(paths_.directory, /*followLinks=*/true).directory;
  facts.key = keyPresence();
  const auto inspection = store_.inspect();
  facts.epoch = inspection.state.approvalSessionEpoch;
  facts.panicLocked = inspection.state.panicLocked;
  // The inspection writes nothing and reports the file's existence itself, so no earlier look is
  // needed as in setup.
  facts.stateSource = stateSourceOf(inspection.fromMirror, inspection.fileExists);
  return facts;
}

// Returns only when the higher epoch has been saved. `raised` is tested before `saved` so that an
// epoch already at its limit is reported as such and not as a write failure.
Store::EpochRaise OperatorStorage::raiseEpoch() {
  auto raise = store_.raiseApprovalSessionEpoch();
  if (!raise) throw lockFailure(store_);
  if (!raise->raised) throw CommandError("the approval session epoch is at its largest value and cannot be raised");
  if (!raise->saved) throw writeFailure(store_);
  return *raise;
}

// Returns only once the change is saved, so a caller that gets a result can report the lock as set
// or cleared.
Store::PanicChange OperatorStorage::setPanicLocked(bool locked) {
  auto change = store_.setPanicLocked(locked);
  if (!change) throw lockFailure(store_);
  if (!change->saved) throw writeFailure(store_);
  return *change;
}

// Once a key file exists, the keychain is not consulted, even if the file is unusable: its copy
// might differ from the file's key, and signatures made with it would then not match.
kivo::operator_storage::ApprovalKey OperatorStorage::signingKey() const {
  if (paths_.keyFile && kindOf(*paths_.keyFile, /*followLinks=*/false).exists) {
    if (auto key = kivo::operator_storage::readApprovalKeyFile(*paths_.keyFile)) return std::move(*key);
    throw CommandError("the approval key file " + paths_.keyFile->string() +
                       " cannot be read or does not hold 32 bytes");
  }
  std::optional<kivo::operator_storage::ApprovalKey> stored;
  try {
    stored = kivo::operator_storage::ApprovalKeychainStore::runnerApproval(keychain_).load();
  } catch (const kivo::operator_storage::ApprovalKeychainStoreError& error) {
    throw CommandError("the approval key's keychain item cannot be read (status " + std::to_string(error.status) + ")");
  }
  // Reached only when there is no key file, so a missing or empty item means that there is no key
  // at all.
  if (!stored || stored->empty()) throw CommandError("no approval key: run `korvane storage setup` first");
  return std::move(*stored);
}

// Unlike lockedRead, this does not test `saved`: a state that was read under the lock is returned
// even if writing its file failed.
kivo::operator_storage::AutomationSafetyState OperatorStorage::lockedState() {
  auto read = store_.read();
  if (!read) throw lockFailure(store_);
  return read->state;
}

}  // namespace korvane
