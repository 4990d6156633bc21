/*
 * Keeps each keychain item in its own file, named by a digest of its key, inside one private
 * directory. Every operation opens that directory afresh; a change also takes the exclusive lock
 * and holds it until it returns. Items travel through readItem and writeItem, which join the file
 * calls to decodeItem and encodeItem and turn file errors into keychain statuses. Nothing is
 * cached between calls, so the directory path is the only state an object has.
 */
#include "Platform/keychain/file_keychain.h"

#include <fcntl.h>

#include "Platform/appgroup/standard_directories.h"
#include "Platform/fs/advisory_lock.h"
#include "Platform/fs/atomic_file.h"
#include "Platform/fs/bounded_read.h"
#include "Platform/fs/descriptor_calls.h"
#include "Platform/fs/directories.h"
#include "Platform/fs/file_identity.h"
#include "Support/hex/sha256_hex.h"

namespace platform::keychain {
namespace {

// Item file: the magic line, one accessibility byte, then service, account and data, each
// as a 32-bit little-endian length followed by its bytes.
constexpr std::string_view kMagic = "korvane-keychain-item-1\n";
constexpr std::string_view kLockName = ".lock";
constexpr std::size_t kMaximumKeyTextBytes = 64 * 1024;
// The largest file encodeItem makes from an accepted item: 24 magic bytes, 1 accessibility byte,
// 12 length bytes, two texts of 65536 and 1048576 data bytes, 1179685 in all. A change to the
// format has to change this sum too, or the largest items could be written but not read back.
constexpr std::size_t kMaximumFileBytes =
    kMagic.size() + 1 + 3 * 4 + 2 * kMaximumKeyTextBytes + Keychain::maximumDataBytes;

struct StoredItem {
  std::string service;
  std::string account;
  Accessibility accessibility = Accessibility::afterFirstUnlockThisDeviceOnly;
  crypto::SecretBytes data;
};

// Wipes a buffer that held item data when it goes out of scope.
class WipedText {
 public:
  WipedText() = default;
  explicit WipedText(std::string text) : text_(std::move(text)) {}
  WipedText(const WipedText&) = delete;
  WipedText& operator=(const WipedText&) = delete;
  ~WipedText() { crypto::wipe(text_.data(), text_.size()); }
  std::string& text() { return text_; }

 private:
  std::string text_;
};

// The service length goes in front so that the boundary between the two texts is part of the
// digest: {"ab", "c"} hashes 02 00 00 00 "abc" and {"a", "bc"} hashes 01 00 00 00 "abc". Changing
// this input in any way makes items already on disk unfindable.
std::string itemFileName(const ItemKey& key) {
  std::string identity;
  const auto length = static_cast<std::uint32_t>(key.service.size());
  for (int shift = 0; shift < 32; shift += 8) identity.push_back(static_cast<char>((length >> shift) & 0xFF));
  identity += key.service;
  identity += key.account;
  return support::hex::sha256Hex(identity) + ".item";
}

void appendField(std::string& out, std::string_view bytes) {
  const auto length = static_cast<std::uint32_t>(bytes.size());
  // Lowest byte first: a length of 300 (0x12C) is written as 2C 01 00 00.
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>((length >> shift) & 0xFF));
  out.append(bytes);
}

void encodeItem(const StoredItem& item, std::string& out) {
  // Reserving the full size keeps the appends from reallocating; a reallocation would free a
  // buffer with item data in it that WipedText could no longer reach. The 12 is three 4-byte
  // length prefixes.
  out.reserve(kMagic.size() + 1 + 12 + item.service.size() + item.account.size() + item.data.size());
  out.append(kMagic);
  out.push_back(item.accessibility == Accessibility::whenUnlockedThisDeviceOnly ? '\1' : '\0');
  appendField(out, item.service);
  appendField(out, item.account);
  appendField(out, std::string_view(reinterpret_cast<const char*>(item.data.data()), item.data.size()));
}

class Reader {
 public:
  explicit Reader(std::string_view bytes) : rest_(bytes) {}
  // On failure neither `out` nor the position changes. The view handed out points into the
  // caller's bytes and lives only as long as they do.
  bool take(std::size_t count, std::string_view& out) {
    if (rest_.size() < count) return false;
    out = rest_.substr(0, count);
    rest_.remove_prefix(count);
    return true;
  }
  bool field(std::string_view& out) {
    std::string_view prefix;
    if (!take(4, prefix)) return false;
    std::uint32_t length = 0;
    // Starts at the highest byte, undoing appendField: 2C 01 00 00 gives 0x12C, 300. A length
    // larger than the bytes left is refused by take().
    for (int index = 3; index >= 0; --index) length = (length << 8) | static_cast<unsigned char>(prefix[index]);
    return take(length, out);
  }
  bool finished() const { return rest_.empty(); }

 private:
  std::string_view rest_;
};

std::optional<StoredItem> decodeItem(std::string_view bytes) {
  Reader reader(bytes);
  std::string_view magic, accessibility, service, account, data;
  if (!reader.take(kMagic.size(), magic) || magic != kMagic) return std::nullopt;
  if (!reader.take(1, accessibility) || static_cast<unsigned char>(accessibility[0]) > 1) return std::nullopt;
  // Trailing bytes are refused as well, so a file that decodes is exactly what encodeItem would
  // write for that item.
  if (!reader.field(service) || !reader.field(account) || !reader.field(data) || !reader.finished()) {
    return std::nullopt;
  }
  StoredItem item;
  item.service = service;
  item.account = account;
  item.accessibility = accessibility[0] == '\1' ? Accessibility::whenUnlockedThisDeviceOnly
                                                : Accessibility::afterFirstUnlockThisDeviceOnly;
  item.data.assign(data.begin(), data.end());
  return item;
}

struct ReadOutcome {
  OSStatus status;
  std::optional<StoredItem> item;
};

// Fills `item` only together with errSecSuccess, which is what lets copyItem dereference it after
// checking the status alone.
ReadOutcome readItem(int directoryFd, const ItemKey& key) {
  auto bytes = fs::readRegularFile(directoryFd, itemFileName(key), kMaximumFileBytes);
  if (!bytes) {
    if (bytes.error().code == ENOENT) return {errSecItemNotFound, std::nullopt};
    // The split decides what updateItem does: it overwrites an item reported as errSecDecode but
    // stops at errSecIO, where an intact item may still be present.
    const bool damaged = bytes.error().code == EFBIG || fs::isNotRegularFile(bytes.error());
    return {damaged ? errSecDecode : errSecIO, std::nullopt};
  }
  WipedText content(std::move(bytes.value()));
  auto item = decodeItem(content.text());
  // An item whose recorded key differs was not written under this name: damaged.
  if (!item || item->service != key.service || item->account != key.account) return {errSecDecode, std::nullopt};
  return {errSecSuccess, std::move(item)};
}

OSStatus writeItem(int directoryFd, const StoredItem& item) {
  WipedText encoded;
  encodeItem(item, encoded.text());
  // Derived from the item itself, so the file name and the recorded texts agree, as readItem
  // demands.
  const ItemKey key{item.service, item.account};
  return fs::writeFileAtomically(directoryFd, itemFileName(key), encoded.text(), 0600) ? errSecSuccess : errSecIO;
}

// The limits are inclusive and keep an accepted item within both kMaximumFileBytes and the 32-bit
// length prefixes.
bool acceptable(const ItemKey& key, crypto::ByteView data) {
  return key.service.size() <= kMaximumKeyTextBytes && key.account.size() <= kMaximumKeyTextBytes &&
         data.size() <= Keychain::maximumDataBytes;
}

}  // namespace

FileKeychain::FileKeychain(std::string directory) : directory_(std::move(directory)) {}

namespace {

// The item directory opened for a change, created private when missing, with the store's
// write lock held.
struct WriteAccess {
  // Members are destroyed in reverse order, so the lock goes before the directory descriptor is
  // closed.
  fs::UniqueFd directory;
  std::optional<fs::AdvisoryLock> lock;
};

std::optional<WriteAccess> openForWriting(const std::string& path) {
  if (path.empty()) return std::nullopt;
  auto directory = fs::openPrivateDirectory(path);
  if (!directory) return std::nullopt;
  // The lock file lives inside the directory, so the directory has to be opened, and if need be
  // created, first.
  auto lock = fs::lockFile(directory->get(), kLockName, fs::LockMode::exclusive);
  if (!lock) return std::nullopt;
  WriteAccess access;
  access.directory = std::move(directory.value());
  access.lock.emplace(std::move(lock.value()));
  return access;
}

// The item directory opened for reading or removing, made nowhere: a missing directory (or a
// missing level above it) holds no item; one that is not private to this user is not read.
struct ExistingDirectory {
  OSStatus status = errSecSuccess;
  fs::UniqueFd fd;
};

ExistingDirectory openExisting(const std::string& path) {
  if (path.empty()) return {errSecIO, {}};
  auto directory = fs::openPrivateDirectory(path, fs::WhenMissing::fail);
  if (!directory) return {directory.error().missing() ? errSecItemNotFound : errSecIO, {}};
  return {errSecSuccess, std::move(directory.value())};
}

}  // namespace

OSStatus FileKeychain::addItem(const ItemKey& key, crypto::ByteView data, Accessibility accessibility) {
  if (!acceptable(key, data)) return errSecParam;
  // `access` lives to the end of the function, so the lock covers both the existence check and the
  // write; otherwise two processes could both find the name free.
  auto access = openForWriting(directory_);
  if (!access) return errSecIO;
  // Only the name is looked up, so a damaged item still counts as a duplicate.
  auto existing = fs::statusAt(access->directory.get(), itemFileName(key));
  if (existing) return errSecDuplicateItem;
  if (existing.error().code != ENOENT) return errSecIO;
  StoredItem item{key.service, key.account, accessibility, crypto::SecretBytes(data.begin(), data.end())};
  return writeItem(access->directory.get(), item);
}

CopyResult FileKeychain::copyItem(const ItemKey& key) {
  ExistingDirectory directory = openExisting(directory_);
  if (directory.status != errSecSuccess) return {directory.status, {}};
  ReadOutcome outcome = readItem(directory.fd.get(), key);
  if (outcome.status != errSecSuccess) return {outcome.status, {}};
  return {errSecSuccess, std::move(outcome.item->data)};
}

OSStatus FileKeychain::updateItem(const ItemKey& key, crypto::ByteView data,
                                  std::optional<Accessibility> accessibility) {
  if (!acceptable(key, data)) return errSecParam;
  // Opening for a write creates a missing directory, even when the answer then turns out to be
  // errSecItemNotFound.
  auto access = openForWriting(directory_);
  if (!access) return errSecIO;
  ReadOutcome current = readItem(access->directory.get(), key);
  if (current.status == errSecItemNotFound || current.status == errSecIO) return current.status;
  // A damaged item is replaced whole; it keeps its accessibility only when that was readable.
  StoredItem item{key.service, key.account,
                  accessibility.value_or(current.item ? current.item->accessibility
                                                      : Accessibility::afterFirstUnlockThisDeviceOnly),
                  crypto::SecretBytes(data.begin(), data.end())};
  return writeItem(access->directory.get(), item);
}

OSStatus FileKeychain::deleteItem(const ItemKey& key) {
  ExistingDirectory directory = openExisting(directory_);
  if (directory.status != errSecSuccess) return directory.status;
  // Without the lock, a removal could fall between updateItem's read and its write, and the update
  // would bring the item back.
  auto lock = fs::lockFile(directory.fd.get(), kLockName, fs::LockMode::exclusive);
  if (!lock) return errSecIO;
  // The content is not read first, so a damaged item can be deleted too.
  auto removed = fs::unlinkAt(directory.fd.get(), itemFileName(key));
  if (removed) return errSecSuccess;
  return removed.error().code == ENOENT ? errSecItemNotFound : errSecIO;
}

std::string defaultKeychainDirectory() {
  const auto directories = appgroup::StandardDirectories::current();
  // The empty path must stay empty: openForWriting and openExisting refuse it, while adding the
  // suffix would name a directory at the filesystem root.
  if (directories.userData.empty()) return {};
  return directories.userData + "/korvane/keychain";
}

Keychain& defaultKeychain() {
  // Initialised once even when threads race to the first call; later changes to the environment do
  // not move it.
  static FileKeychain keychain(defaultKeychainDirectory());
  return keychain;
}

}  // namespace platform::keychain
