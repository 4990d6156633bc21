#include "KivoProtocol/operator_storage/approval_key.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "KivoProtocol/appgroup/app_group_identifier.h"
#include "KivoProtocol/operator_storage/app_group_probes.h"
#include "Platform/appgroup/standard_directories.h"
#include "Platform/crypto/secure_random.h"
#include "Platform/fs/atomic_file.h"
#include "Platform/fs/bounded_read.h"
#include "Platform/fs/descriptor_calls.h"
#include "Platform/fs/directories.h"
#include "Platform/fs/file_identity.h"

namespace kivo::operator_storage {

namespace fs = platform::fs;
namespace keychain = platform::keychain;

ApprovalKeychainStore::ApprovalKeychainStore(keychain::Keychain& chain, std::string service, std::string account,
                                             keychain::Accessibility accessible)
    : keychain_(chain), item_{std::move(service), std::move(account)}, accessible_(accessible) {}

ApprovalKeychainStore ApprovalKeychainStore::runnerApproval(keychain::Keychain& chain) {
  return ApprovalKeychainStore(chain, std::string(kApprovalKeychainService), std::string(kApprovalKeychainAccount),
                               keychain::Accessibility::afterFirstUnlockThisDeviceOnly);
}

std::optional<ApprovalKey> ApprovalKeychainStore::load() const {
  keychain::CopyResult found = keychain_.copyItem(item_);
  switch (found.status) {
    case keychain::errSecSuccess: return std::move(found.data);
    case keychain::errSecItemNotFound:
    case keychain::errSecInteractionNotAllowed:
    case keychain::errSecAuthFailed: return std::nullopt;
    default: throw ApprovalKeychainStoreError(found.status);
  }
}

void ApprovalKeychainStore::store(platform::crypto::ByteView key, bool replaceOnAuthenticationFailure) const {
  keychain::OSStatus status = keychain_.addItem(item_, key, accessible_);
  if (status == keychain::errSecSuccess) return;
  if (status == keychain::errSecAuthFailed || status == keychain::errSecInteractionNotAllowed) {
    if (!replaceOnAuthenticationFailure) throw ApprovalKeychainStoreError(status);
    (void)keychain_.deleteItem(item_);
    status = keychain_.addItem(item_, key, accessible_);
    if (status == keychain::errSecSuccess) return;
  }
  if (status == keychain::errSecDuplicateItem) {
    update(key);
    return;
  }
  throw ApprovalKeychainStoreError(status);
}

void ApprovalKeychainStore::update(platform::crypto::ByteView key) const {
  const keychain::OSStatus status = keychain_.updateItem(item_, key, accessible_);
  if (status != keychain::errSecSuccess) throw ApprovalKeychainStoreError(status);
}

std::optional<std::filesystem::path> resolveApprovalSecretURL(const OperatorStorageContext& context) {
  namespace appgroup = platform::appgroup;
  std::optional<std::filesystem::path> directory;
  if (context.facts != nullptr &&
      canUseAppGroup(kivo::kAppGroupIdentifier, context.bundle, context.environment, *context.facts)) {
    if (auto container = context.directories.groupContainer(kivo::kAppGroupIdentifier)) {
      directory = std::filesystem::path(*container) / "OperatorSafety";
    }
  }
  if (!directory && context.underTestHarness) directory = resolveOperatorStorageDirectory(context);
  if (!directory) return std::nullopt;
  return *directory / kApprovalKeyFileName;
}

std::optional<std::filesystem::path> approvalSecretURL(const OperatorStorageContext& context) {
  std::optional<std::filesystem::path> keyFile = resolveApprovalSecretURL(context);
  if (keyFile) createOperatorStorageDirectory(keyFile->parent_path(), DirectoryCreation::immediate);
  return keyFile;
}

std::optional<std::filesystem::path> approvalSecretURL() {
  return approvalSecretURL(OperatorStorageContext::current());
}

std::optional<ApprovalKey> readApprovalKeyFile(const std::filesystem::path& keyFile) {
  // A key is read only from a directory private to this user, reached with no link followed.
  auto directory = fs::openPrivateDirectory(keyFile.parent_path().string(), fs::WhenMissing::fail);
  if (!directory) return std::nullopt;
  auto bytes = fs::readRegularFile(directory->get(), keyFile.filename().string(), kApprovalKeyBytes);
  if (!bytes || bytes->size() != kApprovalKeyBytes) {
    if (bytes) platform::crypto::wipe(bytes->data(), bytes->size());
    return std::nullopt;
  }
  ApprovalKey key(bytes->begin(), bytes->end());
  platform::crypto::wipe(bytes->data(), bytes->size());
  return key;
}

namespace {

std::string_view textOf(platform::crypto::ByteView key) {
  return std::string_view(reinterpret_cast<const char*>(key.data()), key.size());
}

// Publishes `key` as `name` only if nothing has that name yet: the content is complete and synced
// in a temporary file before a hard link gives it its name, so no reader sees a partial key and
// two first writers cannot each keep their own key. A lost race leaves the winner in place.
void publishIfAbsent(int directoryFd, const std::string& name, platform::crypto::ByteView key) {
  auto writer = fs::AtomicFileWriter::begin(directoryFd, name, 0600);
  if (!writer) return;
  if (!writer->write(textOf(key)) || !fs::syncFile(writer->tempFd())) return;
  if (::linkat(directoryFd, writer->tempName().c_str(), directoryFd, name.c_str(), 0) == 0) {
    (void)fs::syncFile(directoryFd);
  }
  // The writer removes its temporary name when it goes out of scope.
}

}  // namespace

std::optional<ApprovalKey> persistSigningKey(platform::crypto::ByteView key,
                                             const std::optional<std::filesystem::path>& keyFile) {
  if (key.size() != kApprovalKeyBytes || !keyFile) return std::nullopt;
  if (auto existing = readApprovalKeyFile(*keyFile)) return existing;
  auto directoryFd = fs::openPrivateDirectory(keyFile->parent_path().string());
  if (!directoryFd) return std::nullopt;
  const std::string name = keyFile->filename().string();
  if (auto present = fs::statusAt(directoryFd->get(), name); !present && present.error().code == ENOENT) {
    publishIfAbsent(directoryFd->get(), name, key);
  } else {
    // A key published meanwhile is complete (published by a link), so a file that still does not
    // read as a key is damaged, and is replaced whole.
    if (auto published = readApprovalKeyFile(*keyFile)) return published;
    if (!fs::writeFileAtomically(directoryFd->get(), name, textOf(key), 0600)) return std::nullopt;
  }
  return readApprovalKeyFile(*keyFile);
}

std::optional<ApprovalKey> resolveApprovalKey(const ApprovalKeychainStore& keychain,
                                              const std::optional<std::filesystem::path>& keyFileIn) {
  // A key directory that is not private to this user is no storage: nothing is read from it
  // or written into it, and the key lives in the keychain alone.
  std::optional<std::filesystem::path> keyFile = keyFileIn;
  if (keyFile && !fs::createPrivateDirectory(keyFile->parent_path().string())) keyFile.reset();
  if (keyFile) {
    if (auto fromFile = readApprovalKeyFile(*keyFile)) return fromFile;
  }
  std::optional<ApprovalKey> stored;
  try {
    stored = keychain.load();
  } catch (const ApprovalKeychainStoreError&) {}
  if (stored) {
    // The keychain's bytes are used whatever their length; only a 32-byte key goes to the file.
    if (auto persisted = persistSigningKey(*stored, keyFile)) return persisted;
    return stored;
  }
  ApprovalKey fresh;
  try {
    fresh = platform::crypto::randomSecret(kApprovalKeyBytes);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  ApprovalKey key = persistSigningKey(fresh, keyFile).value_or(fresh);
  try {
    keychain.store(key, /*replaceOnAuthenticationFailure=*/true);
  } catch (const ApprovalKeychainStoreError&) {}
  return key;
}

}  // namespace kivo::operator_storage
