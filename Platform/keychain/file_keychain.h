// The keychain of this system: one file per item, mode 0600, in a private directory (0700,
// created on first write), each written atomically so that another process reads the old
// item or the new one. File names are the SHA-256 of the service and account, so no
// service or account text can name a path. Additions, updates and deletions of all
// processes are serialised by an advisory lock on the directory's ".lock" file; reads take
// no lock. Every use opens the directory by the private-directory rule (directories.h): a
// directory, or a level above it under the data root, that is a link, another user's or open
// to others is neither read nor written (errSecIO).
//
// The default directory is <user data directory>/korvane/keychain (standard_directories.h).
#pragma once

#include <string>

#include "Platform/keychain/keychain.h"

namespace platform::keychain {

class FileKeychain : public Keychain {
 public:
  explicit FileKeychain(std::string directory);

  const std::string& directory() const noexcept { return directory_; }

  OSStatus addItem(const ItemKey& key, crypto::ByteView data, Accessibility accessibility) override;
  CopyResult copyItem(const ItemKey& key) override;
  OSStatus updateItem(const ItemKey& key, crypto::ByteView data, std::optional<Accessibility> accessibility) override;
  OSStatus deleteItem(const ItemKey& key) override;

 private:
  std::string directory_;
};

// <user data directory>/korvane/keychain of the process environment; empty when the user
// has no data directory (every operation then fails with errSecIO).
std::string defaultKeychainDirectory();

// The process's keychain: a FileKeychain on defaultKeychainDirectory() as resolved on the
// first call.
Keychain& defaultKeychain();

}  // namespace platform::keychain
