/*
 * Finds the one PNG among a test's exported attachments and reads it while guarding against a
 * directory that changes underneath. parseCaptureManifest yields a file name; readCapturePNG takes
 * such a name, has readCaptureFile open, bound, read and recheck the file, and has checkCapturePNG
 * inspect the bytes. Content that breaks a rule is refused with a RunnerHostLinuxError, while a
 * directory that cannot be listed raises std::system_error.
 */
#include "Brannic/workers/apple/app_capture.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>
#include <system_error>

#include "KivoProtocol/runner_host/path_rules.h"
#include "KivoProtocol/runner_host/runner_host_apple_evidence.h"
#include "KivoProtocol/runner_host/runner_host_apple_invocation.h"
#include "KivoProtocol/runner_host/runner_host_linux_error.h"
#include "Platform/fs/unique_fd.h"
#include "Platform/png/png_image.h"
#include "Support/json/value.h"

namespace brannic {

using kivo::runner_host::containsControlCharacter;
using kivo::runner_host::kAppCaptureTestIdentifier;
using kivo::runner_host::RunnerHostLinuxError;
using kivo::runner_host::standardizedPath;

namespace {

using support::json::Value;

// One hook per thread, so a hook set on one thread does not fire in reads on another; empty means
// no call.
thread_local std::function<void()> afterReadHook;

[[noreturn]] void refuse(std::string_view sentence) { throw RunnerHostLinuxError::invalid(std::string(sentence)); }

// The standardized spelling of `directory` equals the path with every link resolved.
bool spelledWithoutLinks(const std::string& directory) {
  std::unique_ptr<char, decltype(&std::free)> resolved(realpath(directory.c_str(), nullptr), &std::free);
  return resolved && standardizedPath(directory) == resolved.get();
}

struct CloseDirectory {
  void operator()(DIR* listing) const { closedir(listing); }
};

// Compares names byte for byte, so on a file system that ignores case a differently cased name is
// still refused, although openat would find it.
bool listed(const std::string& directory, const std::string& name) {
  std::unique_ptr<DIR, CloseDirectory> listing(opendir(directory.c_str()));
  if (!listing) throw std::system_error(errno, std::generic_category(), "The capture directory cannot be listed");
  // readdir returns null both at the end and on an error; clearing errno first lets the check
  // after the loop tell them apart.
  errno = 0;
  while (const dirent* entry = readdir(listing.get())) {
    if (name == entry->d_name) return true;
  }
  if (errno != 0) throw std::system_error(errno, std::generic_category(), "The capture directory cannot be listed");
  return false;
}

bool sameTimes(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

const std::string* text(const Value& object, std::string_view key) {
  const Value* member = object.find(key);
  return member ? member->asString() : nullptr;
}

}  // namespace

bool isPlainFileName(std::string_view name) {
  return !name.empty() && name.size() <= 255 && name != "." && name != ".." &&
         name.find_first_of("/\\") == std::string_view::npos && !containsControlCharacter(name);
}

std::vector<std::uint8_t> readCaptureFile(const std::string& directory, const std::string& name,
                                          std::size_t maximumBytes) {
  // The order matters: the name is checked first, so one with a slash or a control character never
  // reaches the file system.
  if (!isPlainFileName(name) || maximumBytes < 1 || maximumBytes > kMaximumCaptureFileBytes ||
      !spelledWithoutLinks(directory) || !listed(directory, name)) {
    refuse(app_capture_text::scopeChanged);
  }
  const platform::fs::UniqueFd directoryFd(open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!directoryFd) refuse(app_capture_text::directoryUnavailable);
  // Non-blocking, so that a named pipe put in the file's place cannot hold the open.
  const platform::fs::UniqueFd file(
      openat(directoryFd.get(), name.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
  if (!file) refuse(app_capture_text::linkOrUnavailable);
  struct stat before {};
  // A link count above 1 means the same file also goes by another name; that is refused, as is an
  // empty file.
  if (fstat(file.get(), &before) != 0 || !S_ISREG(before.st_mode) || before.st_nlink != 1 || before.st_size < 1 ||
      static_cast<std::uint64_t>(before.st_size) > maximumBytes) {
    refuse(app_capture_text::overBudget);
  }

  std::vector<std::uint8_t> bytes;
  std::uint8_t chunk[kCaptureReadChunkBytes];
  while (bytes.size() <= maximumBytes) {
    // Leaves room for one byte past the maximum, so growth during the read is noticed: with a
    // maximum of 10 and 10 bytes held, 1 more is requested.
    const std::size_t request = std::min(kCaptureReadChunkBytes, maximumBytes + 1 - bytes.size());
    const ssize_t count = read(file.get(), chunk, request);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) refuse(app_capture_text::readFailed);
    if (count == 0) break;
    bytes.insert(bytes.end(), chunk, chunk + count);
  }
  if (bytes.size() != static_cast<std::uint64_t>(before.st_size) || bytes.size() > maximumBytes) {
    refuse(app_capture_text::changed);
  }
  // Runs between the last read and the second look at the file, the moment at which a test can
  // swap or alter it.
  if (afterReadHook) afterReadHook();

  struct stat after {};
  struct stat named {};
  // The open file must match its earlier facts, and the name must still lead to the same device
  // and inode. The second part catches a file replaced by a rename, which leaves the open
  // descriptor reading the old one. The change time also moves when a write is hidden by setting
  // the modification time back.
  const bool unchanged =
      fstat(file.get(), &after) == 0 && fstatat(directoryFd.get(), name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
      before.st_dev == after.st_dev && before.st_ino == after.st_ino && named.st_dev == before.st_dev &&
      named.st_ino == before.st_ino && before.st_size == after.st_size && sameTimes(before.st_mtim, after.st_mtim) &&
      sameTimes(before.st_ctim, after.st_ctim) && spelledWithoutLinks(directory);
  if (!unchanged) refuse(app_capture_text::changed);
  return bytes;
}

std::string parseCaptureManifest(std::string_view bytes, std::string_view simulatorUDID) {
  if (bytes.size() > kMaximumCaptureManifestBytes) refuse(app_capture_text::unfamiliarTest);
  const Value manifest = support::json::parse(bytes);
  const Value::Array* entries = manifest.asArray();
  if (entries == nullptr || entries->size() != 1 || entries->front().asObject() == nullptr) {
    refuse(app_capture_text::unfamiliarTest);
  }
  const Value& entry = entries->front();
  const std::string* test = text(entry, "testIdentifier");
  const Value* attachmentList = entry.find("attachments");
  const Value::Array* attachments = attachmentList ? attachmentList->asArray() : nullptr;
  // Starts false when there is no attachment array, so the test below stops before it would
  // dereference the null pointer for its size.
  bool allObjects = attachments != nullptr;
  if (attachments) {
    for (const Value& attachment : *attachments) allObjects = allObjects && attachment.asObject() != nullptr;
  }
  if (test == nullptr || *test != kAppCaptureTestIdentifier || !allObjects ||
      attachments->size() > kMaximumCaptureAttachments) {
    refuse(app_capture_text::unfamiliarTest);
  }
  // Every .png name is counted, so two of them are refused rather than the first or last being
  // taken; zero is refused as well.
  const Value* selected = nullptr;
  std::size_t candidates = 0;
  for (const Value& attachment : *attachments) {
    const std::string* name = text(attachment, "exportedFileName");
    if (name && name->ends_with(".png")) {
      ++candidates;
      selected = &attachment;
    }
  }
  if (candidates != 1) refuse(app_capture_text::notOnePNG);
  const std::string* device = text(*selected, "deviceId");
  const Value* withFailure = selected->find("isAssociatedWithFailure");
  // Cannot be null here: `selected` was set only for an attachment whose exportedFileName is a
  // string.
  const std::string& name = *text(*selected, "exportedFileName");
  if (device == nullptr || *device != simulatorUDID || withFailure == nullptr || withFailure->asBool() == nullptr ||
      *withFailure->asBool() || !isPlainFileName(name)) {
    refuse(app_capture_text::notOnePNG);
  }
  return name;
}

void checkCapturePNG(std::span<const std::uint8_t> bytes) {
  // An image that fails inspection under the side and pixel limits and one holding several images
  // get the same refusal.
  const auto facts = platform::png::inspectPNG(bytes, {kMaximumCaptureSide, kMaximumCapturePixels});
  if (!facts || facts->imageCount != 1) refuse(app_capture_text::notBoundedPNG);
}

std::vector<std::uint8_t> readCapturePNG(const std::string& directory, const std::string& name) {
  std::vector<std::uint8_t> bytes = readCaptureFile(directory, name, kMaximumCaptureFileBytes);
  // Inspects the very bytes that are returned, so a later change to the file cannot come between
  // the check and their use.
  checkCapturePNG(bytes);
  return bytes;
}

namespace app_capture_testing {
void setAfterReadHook(std::function<void()> hook) { afterReadHook = std::move(hook); }
}  // namespace app_capture_testing

}  // namespace brannic
