// Holds security-scoped access to a list of file URLs for as long as the session lives, and ends
// it, URL by URL in list order, when the last reference is released. On this platform access to
// a URL means holding the object it names: the file or directory is opened with O_PATH (no read
// or write right, only the object itself), through no symbolic link in any component and not a
// link itself, and the close-on-exec descriptor is kept. While the session lives the path may be
// renamed, replaced or turned into a link, yet what the holder reaches through the descriptor
// (fstat, openat relative to a held directory) stays the object that was granted. Ending access
// closes the descriptor. A session holds all of its URLs or none: when one cannot be held (not
// absolute, missing, a link, or reached through one) those already held are ended in order and
// no session is made.
//
//   auto session = ScopedSecurityAccessSession::begin({"/home/kim/Projects"});
//   if (session) openat(session->descriptor(0), "notes.txt", O_RDONLY | O_NOFOLLOW);
//   session.reset();   // access to every URL ends here, first to last
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "Platform/fs/unique_fd.h"

namespace ostrel {

class ScopedSecurityAccessSession {
 public:
  // Told, in order, of each URL whose access has just ended (its descriptor is already closed).
  using AccessEnded = std::function<void(const std::filesystem::path& url)>;

  // Starts access to each URL in order; nothing when any of them cannot be held.
  static std::shared_ptr<ScopedSecurityAccessSession> begin(std::vector<std::filesystem::path> urls,
                                                            AccessEnded accessEnded = {});

  ScopedSecurityAccessSession(const ScopedSecurityAccessSession&) = delete;
  ScopedSecurityAccessSession& operator=(const ScopedSecurityAccessSession&) = delete;
  ~ScopedSecurityAccessSession();

  // The URLs whose access the session holds, in the order given.
  const std::vector<std::filesystem::path>& urls() const { return urls_; }
  // The O_PATH descriptor held for urls()[index]; owned by the session.
  int descriptor(std::size_t index) const { return held_.at(index).get(); }

 private:
  ScopedSecurityAccessSession(std::vector<std::filesystem::path> urls, std::vector<platform::fs::UniqueFd> held,
                              AccessEnded accessEnded);

  // Closes the held descriptors first to last, telling `accessEnded` of each.
  static void endAccess(const std::vector<std::filesystem::path>& urls, std::vector<platform::fs::UniqueFd>& held,
                        const AccessEnded& accessEnded);

  std::vector<std::filesystem::path> urls_;
  std::vector<platform::fs::UniqueFd> held_;
  AccessEnded accessEnded_;
};

}  // namespace ostrel
