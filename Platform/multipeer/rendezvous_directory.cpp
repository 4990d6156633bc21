/*
 * Lets advertisers of one user find each other through locked files in a per-type directory.
 * open() checks the type, opens each level under the private-directory rule and keeps the last
 * descriptor, which publish(), scan() and stillAdvertised() then work through. publish() fills and
 * locks a hidden temporary file, renames it to its visible name and hands the open descriptor to a
 * PublishedAdvertisement, whose life is the life of the lock. Readers judge an advertiser by that
 * lock, not by the file's presence, and scan() also clears away files whose lock is free.
 */
#include "Platform/multipeer/rendezvous_directory.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "Platform/fs/advisory_lock.h"
#include "Platform/fs/bounded_read.h"
#include "Platform/fs/descriptor_calls.h"
#include "Platform/fs/directories.h"
#include "Platform/fs/random_name.h"
#include "Platform/multipeer/peer_id.h"

namespace platform::multipeer {

namespace {

support::DomainError unavailable(std::string why) {
  return multipeerError(6, "Discovery is unavailable: " + why + ".");
}

support::BasicResult<fs::UniqueFd, support::DomainError> openLevel(int parent, const std::string& name) {
  fs::PrivateDirectoryResult fd = fs::openPrivateDirectoryAt(parent, name);
  if (!fd) return unavailable(name + " " + fd.error().message());
  return std::move(fd.value());
}

support::BasicResult<fs::UniqueFd, support::DomainError> openBase(const std::string& path) {
  // A relative path would depend on the current directory, so processes started in different
  // places would not meet.
  if (path.empty() || path.front() != '/') return unavailable(path + " is not an absolute path");
  fs::PrivateDirectoryResult fd = fs::openPrivateDirectory(path);
  if (!fd) return unavailable(path + " " + fd.error().message());
  return std::move(fd.value());
}

// The name must be longer than the suffix, so ".adv" alone does not count. The leading dot is what
// hides the temporary files of publish() from scan().
bool isAdvertisementName(std::string_view name) {
  return name.size() > advertisementSuffix.size() && name.front() != '.' &&
         name.substr(name.size() - advertisementSuffix.size()) == advertisementSuffix;
}

// Opens an advertisement file as readers must: unfollowed, a regular file of ours, closed to
// group and others, within the size bound.
std::optional<fs::UniqueFd> openAdvertisement(int directory, const std::string& name) {
  fs::Result<fs::RegularFile> file = fs::openRegularFile(directory, name);
  if (!file) return std::nullopt;
  const fs::FileStatus& status = file->status;
  // The mask 077 catches any group or other permission: 0600 passes and 0644 does not. A status
  // without a size counts as 0 here, and scan() still bounds what it reads.
  if (status.owner != ::geteuid() || (status.identity.mode & 077) != 0 ||
      status.identity.size.value_or(0) > static_cast<std::int64_t>(maximumAdvertisementFileBytes)) {
    return std::nullopt;
  }
  return std::move(file->fd);
}

}  // namespace

bool validServiceType(std::string_view type) {
  if (type.empty() || type.size() > 15 || type.front() == '-' || type.back() == '-') return false;
  bool letter = false;
  for (std::size_t i = 0; i < type.size(); ++i) {
    const char c = type[i];
    if (c >= 'a' && c <= 'z')
      letter = true;
    else if (c == '-') {
      // The first character is known not to be a hyphen, so i is at least 1 here and the look back
      // stays inside the string.
      if (type[i - 1] == '-') return false;
    } else if (c < '0' || c > '9')
      return false;
  }
  return letter;
}

support::DomainError multipeerError(long code, std::string sentence) {
  return support::DomainError("MCErrorDomain", code, std::move(sentence));
}

std::string RendezvousDirectory::defaultBase() {
  const char* variable = std::getenv(rendezvousDirectoryVariable);
  if (variable != nullptr && variable[0] != '\0') return variable;
  return fs::defaultRuntimeDirectory() + "/multipeer";
}

RendezvousDirectory::OpenResult RendezvousDirectory::open(std::string_view serviceType,
                                                          std::optional<std::string> base) {
  if (!validServiceType(serviceType)) return multipeerError(2, "The service type is not valid.");
  const bool fromEnvironment = !base;
  const char* variable = std::getenv(rendezvousDirectoryVariable);
  std::string basePath = base ? std::move(*base) : defaultBase();
  support::BasicResult<fs::UniqueFd, support::DomainError> baseFd =
      [&]() -> support::BasicResult<fs::UniqueFd, support::DomainError> {
    // An unset and an empty variable mean the same, as in defaultBase(). Here basePath serves only
    // for the reported path, since the two levels are opened one by one.
    if (fromEnvironment && (variable == nullptr || variable[0] == '\0')) {
      // The runtime directory, then "multipeer" in it: both levels pass the rule.
      auto runtime = openBase(fs::defaultRuntimeDirectory());
      if (!runtime) return runtime.failure();
      return openLevel(runtime->get(), "multipeer");
    }
    return openBase(basePath);
  }();
  if (!baseFd) return baseFd.failure();
  auto typeFd = openLevel(baseFd->get(), std::string(serviceType));
  if (!typeFd) return typeFd.failure();
  return RendezvousDirectory(std::make_shared<fs::UniqueFd>(std::move(typeFd.value())),
                             basePath + "/" + std::string(serviceType));
}

RendezvousDirectory::PublishResult RendezvousDirectory::publish(const Advertisement& advertisement) const {
  // Checked before any file is made, so a refused advertisement leaves nothing in the directory.
  // The archive is parsed in full, because a reader would otherwise meet a peer it cannot restore.
  if (!validDiscoveryInfo(advertisement.entries) || !MCPeerID::unarchive(advertisement.peerArchive).ok() ||
      advertisement.port == 0) {
    return multipeerError(2, "The advertisement is not valid.");
  }
  const std::string text = encodeAdvertisementFile(advertisement);
  const std::string name = fs::randomHexName(12) + std::string(advertisementSuffix);
  const std::string temporary = "." + name;
  // O_EXCL makes a name that already exists an error, so another advertiser's temporary file is
  // never opened or overwritten.
  fs::Result<fs::UniqueFd> fd =
      fs::openAt(descriptor(), temporary, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (!fd) return unavailable(fd.error().message());
  // Serves the failures before the rename, while the file still has its temporary name. The
  // descriptor closes when publish() returns, and the lock goes with it.
  auto discard = [&](std::string why) {
    ::unlinkat(descriptor(), temporary.c_str(), 0);
    return unavailable(std::move(why));
  };
  // The lock belongs to the open file and not to its name, so it carries over the rename below.
  if (fs::Status locked = fs::lockDescriptor(fd->get(), fs::LockMode::exclusive, fs::LockWait::fail); !locked) {
    return discard(locked.error().message());
  }
  if (fs::Status written = fs::writeAll(fd->get(), text); !written) return discard(written.error().message());
  // A rename within one directory is atomic, so a scan sees either no file or the complete one.
  // The error text is built before discard() runs, so its unlink cannot overwrite errno first.
  if (::renameat(descriptor(), temporary.c_str(), descriptor(), name.c_str()) != 0)
    return discard(std::strerror(errno));
  return std::make_unique<PublishedAdvertisement>(directory_, name, std::move(fd.value()));
}

std::vector<FoundAdvertisement> RendezvousDirectory::scan() const {
  std::vector<FoundAdvertisement> found;
  // A descriptor of our own for the listing, so the directory's offset is never shared.
  fs::Result<fs::UniqueFd> listing = fs::openAt(descriptor(), ".", O_RDONLY | O_DIRECTORY);
  if (!listing) return found;
  DIR* stream = ::fdopendir(listing->get());
  if (stream == nullptr) return found;
  // The stream owns the descriptor from here and closedir() closes it; without the release it
  // would be closed twice. When fdopendir() fails, the descriptor is still ours and closes on
  // return.
  listing->release();
  // Names are gathered and the stream closed before any file is opened or removed, so the
  // deletions below do not disturb the listing.
  std::vector<std::string> names;
  while (dirent* entry = ::readdir(stream)) {
    // Every name: live advertisers are never hidden behind others, and stale files are
    // removed below, so the listing stays as long as the live advertisers make it.
    if (isAdvertisementName(entry->d_name)) names.emplace_back(entry->d_name);
  }
  ::closedir(stream);
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    std::optional<fs::UniqueFd> fd = openAdvertisement(descriptor(), name);
    // A file that fails the reader's rules is skipped before its lock is tried, so it is left in
    // place and not removed as stale.
    if (!fd) continue;
    if (!fs::lockHeldElsewhere(fd->get())) {
      // An advertisement is locked before its name appears and until it is removed, so a free
      // lock under the name is an advertiser that died. Its name is random and never reused.
      (void)fs::unlinkAt(descriptor(), name);
      continue;
    }
    fs::Result<std::string> text = fs::readAtMost(fd->get(), maximumAdvertisementFileBytes);
    if (!text) continue;
    std::optional<Advertisement> advertisement = decodeAdvertisementFile(text.value());
    // A live file that does not decode is left out of the result but kept, since its advertiser
    // still holds the lock.
    if (advertisement) found.push_back(FoundAdvertisement{name, std::move(*advertisement)});
  }
  return found;
}

// Answers for this moment only. A missing file, one that breaks the reader's rules and one with a
// free lock all give false, and unlike scan() nothing is removed.
bool RendezvousDirectory::stillAdvertised(const std::string& name) const {
  if (!isAdvertisementName(name)) return false;
  std::optional<fs::UniqueFd> fd = openAdvertisement(descriptor(), name);
  return fd && fs::lockHeldElsewhere(fd->get());
}

// Sharing the directory descriptor keeps it open for the destructor's unlink even after the
// RendezvousDirectory itself is gone.
PublishedAdvertisement::PublishedAdvertisement(std::shared_ptr<fs::UniqueFd> directory, std::string name,
                                               fs::UniqueFd file)
    : directory_(std::move(directory)), name_(std::move(name)), file_(std::move(file)) {}

// The body runs before the members are destroyed, which puts the unlink ahead of the close of
// file_ that gives up the lock.
PublishedAdvertisement::~PublishedAdvertisement() {
  // Removed while still locked, so no browser sees a free lock on a file about to vanish.
  ::unlinkat(directory_->get(), name_.c_str(), 0);
}

}  // namespace platform::multipeer
