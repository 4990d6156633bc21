// Discovery without a DNS-SD daemon: a directory `<base>/<type>/` private to this user, where
// each advertiser keeps one 0600 file (its entries, peer ID archive and 127.0.0.1 port),
// locked before it is renamed into place and for as long as the advertiser lives. `<base>` is
// $KORVANE_MULTIPEER_DIRECTORY when set, else "multipeer" in the service runtime directory.
// Every level must be absolute, made 0700, ours, not a link and closed to group and others,
// and files are reached only through the last level's descriptor, so no other user can plant
// or swap an advertisement. Readers take only our regular files, unfollowed and size-bounded,
// whose lock is held: a free lock is an advertiser that crashed, and a scan removes its file.
//
//   auto directory = RendezvousDirectory::open("kivo-remote");        // start failure: error
//   auto published = directory->publish(advertisement);               // removed when dropped
//   for (auto& found : directory->scan()) use(found.name, found.advertisement);
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/fs/unique_fd.h"
#include "Platform/multipeer/advertisement.h"
#include "Support/error/domain_error.h"
#include "Support/result/basic_result.h"

namespace platform::multipeer {

// The environment variable naming the base directory (tests give each its own).
inline constexpr const char* rendezvousDirectoryVariable = "KORVANE_MULTIPEER_DIRECTORY";
// Advertisement files end in this; temporary ones start with '.'.
inline constexpr std::string_view advertisementSuffix = ".adv";

// The DNS-SD rule for a service type: 1 to 15 lowercase ASCII letters, digits and hyphens,
// at least one letter, no hyphen first, last or twice in a row.
bool validServiceType(std::string_view type);

// "MCErrorDomain" errors: code 2 for an invalid service type, 6 when discovery is unavailable.
support::DomainError multipeerError(long code, std::string sentence);

class PublishedAdvertisement {
 public:
  PublishedAdvertisement(std::shared_ptr<fs::UniqueFd> directory, std::string name, fs::UniqueFd file);
  ~PublishedAdvertisement();  // removes the file, then releases the lock
  PublishedAdvertisement(const PublishedAdvertisement&) = delete;
  PublishedAdvertisement& operator=(const PublishedAdvertisement&) = delete;
  const std::string& name() const noexcept { return name_; }

 private:
  std::shared_ptr<fs::UniqueFd> directory_;
  std::string name_;
  fs::UniqueFd file_;
};

struct FoundAdvertisement {
  std::string name;  // the file's name, one per advertiser
  Advertisement advertisement;
};

class RendezvousDirectory {
 public:
  using OpenResult = support::BasicResult<RendezvousDirectory, support::DomainError>;
  using PublishResult = support::BasicResult<std::unique_ptr<PublishedAdvertisement>, support::DomainError>;

  // `<base>/<serviceType>` with `base` from the environment unless given.
  static OpenResult open(std::string_view serviceType, std::optional<std::string> base = std::nullopt);
  // The base the environment names.
  static std::string defaultBase();

  PublishResult publish(const Advertisement& advertisement) const;
  // The live advertisements now in the directory, in name order, all of them; removes the files
  // of advertisers that died.
  std::vector<FoundAdvertisement> scan() const;
  // Whether the advertiser of `name` still holds its lock.
  bool stillAdvertised(const std::string& name) const;

  int descriptor() const noexcept { return directory_->get(); }
  const std::string& path() const noexcept { return path_; }

 private:
  RendezvousDirectory(std::shared_ptr<fs::UniqueFd> directory, std::string path)
      : directory_(std::move(directory)), path_(std::move(path)) {}
  std::shared_ptr<fs::UniqueFd> directory_;
  std::string path_;
};

}  // namespace platform::multipeer
