/*
 * Opens each URL as an O_PATH descriptor and later closes them in the same order. begin moves the
 * URLs and descriptors into a session once all are held; endAccess serves both the refusal path in
 * begin and the destructor. held[i] belongs to urls[i] throughout, and endAccess counts by held,
 * which is shorter than urls after a refusal.
 */
#include "Ostrel/service/scoped_security_access_session.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <optional>
#include <utility>

#include "Platform/fs/no_follow_open.h"

namespace ostrel {
namespace {

// The object a URL names, reached through no link and not itself a link; nothing otherwise.
std::optional<platform::fs::UniqueFd> holdObject(const std::filesystem::path& url) {
  // What a relative path names would depend on the working directory at the time of the call.
  if (!url.is_absolute()) return std::nullopt;
  auto opened = platform::fs::openNoSymlinks(AT_FDCWD, url.native(), O_PATH | O_NOFOLLOW);
  if (!opened) return std::nullopt;
  // O_PATH|O_NOFOLLOW opens a final link itself rather than failing; the object tells.
  struct stat info {};
  if (::fstat(opened->get(), &info) != 0 || S_ISLNK(info.st_mode)) return std::nullopt;
  return std::move(opened.value());
}

}  // namespace

std::shared_ptr<ScopedSecurityAccessSession> ScopedSecurityAccessSession::begin(std::vector<std::filesystem::path> urls,
                                                                                 AccessEnded accessEnded) {
  std::vector<platform::fs::UniqueFd> held;
  held.reserve(urls.size());
  for (const std::filesystem::path& url : urls) {
    std::optional<platform::fs::UniqueFd> object = holdObject(url);
    if (!object) {
      // If the third URL is refused, held has two entries, so only urls[0] and urls[1] are
      // reported.
      endAccess(urls, held, accessEnded);
      return nullptr;
    }
    held.push_back(std::move(*object));
  }
  return std::shared_ptr<ScopedSecurityAccessSession>(
      new ScopedSecurityAccessSession(std::move(urls), std::move(held), std::move(accessEnded)));
}

ScopedSecurityAccessSession::ScopedSecurityAccessSession(std::vector<std::filesystem::path> urls,
                                                         std::vector<platform::fs::UniqueFd> held,
                                                         AccessEnded accessEnded)
    : urls_(std::move(urls)), held_(std::move(held)), accessEnded_(std::move(accessEnded)) {}

// accessEnded runs inside a destructor here, so an exception leaving it would terminate the
// process.
ScopedSecurityAccessSession::~ScopedSecurityAccessSession() { endAccess(urls_, held_, accessEnded_); }

void ScopedSecurityAccessSession::endAccess(const std::vector<std::filesystem::path>& urls,
                                            std::vector<platform::fs::UniqueFd>& held,
                                            const AccessEnded& accessEnded) {
  for (std::size_t index = 0; index < held.size(); ++index) {
    // Closed before the call, so the callback finds this URL's access already gone while later
    // ones are still held.
    held[index].reset();
    if (accessEnded) accessEnded(urls[index]);
  }
  held.clear();
}

}  // namespace ostrel
