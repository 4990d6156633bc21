/*
 * Hashes the files of one piece of code with SHA-256, keyed by their path relative to the code
 * root. A bundle is walked recursively through directory descriptors, while a single file goes
 * straight to hashOne(). Signing and verifying share the walk: the nestedCode argument decides how
 * nested code is recognised, and `expected` makes an unlisted file end it. Results gather in the
 * walker, the first failure abandons them, and take() hands them over once after success.
 */
#include "Platform/codesign/sealed_content.h"

#include <dirent.h>
#include <fcntl.h>

#include <algorithm>
#include <memory>
#include <set>
#include <span>

#include "Platform/codesign/code_seal.h"
#include "Platform/crypto/sha256.h"
#include "Platform/fs/descriptor_calls.h"
#include "Platform/fs/no_follow_open.h"
#include "Platform/fs/unique_fd.h"
#include "Support/hex/hex.h"

namespace platform::codesign {

namespace {

// The root counts as depth 0, so a directory 32 levels below it is still walked and one at level
// 33 is refused.
constexpr int kMaximumDepth = 32;
// Files are hashed as they are read, in pieces large enough to make the reads' own cost small and
// small enough that a piece is still in the core's cache when it is hashed, through one buffer per
// walk (left uncleared: every byte hashed was read into it). A file is read, not mapped: a mapped
// file that its owner truncates meanwhile would end the verifier with SIGBUS, and the verifier
// also checks peers that own the code they present.
constexpr std::size_t kReadChunk = 256 << 10;

// At the root the directory is empty and no slash is added: "" and "a" give "a", then "a" and "b"
// give "a/b". These paths are compared with the seal's keys, so their form must not change.
std::string joinPath(const std::string& directory, std::string_view name) {
  return directory.empty() ? std::string(name) : directory + "/" + std::string(name);
}

Failure broken(std::string detail) { return Failure{CodeSignError::sealBroken, std::move(detail)}; }

// Serves one walk. It keeps a reference to the location and the pointer to `expected`, so both
// must outlive it.
class ContentWalker {
 public:
  // A null list and an empty list differ: null means looking on disk for nested code, empty means
  // that no directory is nested code.
  ContentWalker(const CodeLocation& location, const std::vector<std::string>* nestedCode,
                const std::map<std::string, std::string, std::less<>>* expected)
      : location_(location), discoverNested_(nestedCode == nullptr), expected_(expected) {
    if (nestedCode != nullptr) nestedSet_.insert(nestedCode->begin(), nestedCode->end());
  }

  Status walkBundle(int rootFd) { return walkDirectory(rootFd, "", 0); }

  // `name` is opened relative to `directoryFd`; `relative` is the key in the result and the path
  // in messages.
  Status hashOne(int directoryFd, const std::string& name, const std::string& relative) {
    // Done before the open, so an unlisted file is never read. An empty map that is not null
    // refuses every file.
    if (expected_ != nullptr && expected_->find(relative) == expected_->end()) {
      return broken("unsealed file " + relative);
    }
    if (content_.files.size() >= kMaximumSealedFiles) return broken("too many files");
    // O_NOFOLLOW refuses a link put in place after the directory walk looked at the name, and
    // O_NONBLOCK keeps the open from waiting on a pipe.
    fs::Result<fs::UniqueFd> fd = fs::openAt(directoryFd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
    if (!fd) return broken(relative + ": " + fd.error().message());
    // The type is asked of the open descriptor, since the name may have come to stand for
    // something else in the meantime.
    fs::Result<fs::FileStatus> status = fs::statusOf(fd->get());
    if (!status || status->identity.type != fs::FileType::regular) return broken(relative + " is not a regular file");
    crypto::Sha256 hasher;
    if (!buffer_) buffer_ = std::make_unique_for_overwrite<char[]>(kReadChunk);
    for (;;) {
      fs::Result<std::size_t> count = fs::readSome(fd->get(), std::span<char>(buffer_.get(), kReadChunk));
      if (!count) return broken(relative + ": " + count.error().message());
      // A read may return less than a full chunk, so only a count of zero ends the file.
      if (*count == 0) break;
      hasher.update(crypto::ByteView(reinterpret_cast<const std::uint8_t*>(buffer_.get()), *count));
    }
    content_.files[relative] = support::hex::encodeHex(hasher.finish());
    // Comes from the descriptor that was just hashed, so identity and digest belong to the same
    // file.
    if (relative == location_.mainExecutable) content_.mainExecutable = status->identity;
    return {};
  }

  SealedContent take() {
    // The walk sorts names within each directory, which is not the order of whole paths: it meets
    // "a/x" before "a-b", although "a-b" sorts first.
    std::sort(content_.nestedCode.begin(), content_.nestedCode.end());
    return std::move(content_);
  }

 private:
  // A failure to open the seal counts as "not nested", and the directory is then walked as
  // ordinary content.
  bool hasNestedSignature(int directoryFd) const {
    std::string seal = std::string(kBundleSignatureDirectory) + "/" + std::string(kSealFileName);
    fs::Result<fs::UniqueFd> fd =
        fs::openNoSymlinks(directoryFd, seal, O_RDONLY | O_NONBLOCK, 0, fs::Containment::beneath);
    if (!fd) return false;
    fs::Result<fs::FileStatus> status = fs::statusOf(fd->get());
    return status && status->identity.type == fs::FileType::regular;
  }

  // A nested bundle is sealed by its signature documents only; its own seal covers the rest.
  Status sealNested(int directoryFd, const std::string& relative) {
    content_.nestedCode.push_back(relative);
    fs::Result<fs::UniqueFd> signatureDirectory =
        fs::openNoSymlinks(directoryFd, kBundleSignatureDirectory, O_RDONLY | O_DIRECTORY, 0, fs::Containment::beneath);
    if (!signatureDirectory) return broken("nested code " + relative + " has no signature");
    // Both documents must be there, because hashOne() fails on a missing one. When verifying, the
    // outer seal must list both paths as well.
    for (std::string_view file : {kSealFileName, kSignatureFileName}) {
      std::string name(file);
      Status hashed = hashOne(signatureDirectory->get(), name,
                              relative + "/" + std::string(kBundleSignatureDirectory) + "/" + name);
      if (!hashed) return hashed;
    }
    return {};
  }

  Status walkDirectory(int directoryFd, const std::string& relative, int depth) {
    if (depth > kMaximumDepth) return broken("directories nest too deeply");
    std::vector<std::string> names;
    // Lists all names and closes the stream before descending, so no directory stream stays open
    // during recursion.
    Status listed = listDirectory(directoryFd, names);
    if (!listed) return listed;
    for (const std::string& name : names) {
      std::string child = joinPath(relative, name);
      // Compares the whole relative path, so a directory of the same name deeper down is not
      // skipped.
      if (child == location_.signatureDirectory) continue;
      fs::Result<fs::FileStatus> status = fs::statusAt(directoryFd, name);
      if (!status) return broken(child + ": " + status.error().message());
      if (status->identity.type == fs::FileType::regular) {
        Status hashed = hashOne(directoryFd, name, child);
        if (!hashed) return hashed;
        continue;
      }
      if (status->identity.type != fs::FileType::directory) return broken(child + " is a link or special file");
      fs::Result<fs::UniqueFd> sub = fs::openAt(directoryFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
      if (!sub) return broken(child + ": " + sub.error().message());
      bool nested = discoverNested_ ? hasNestedSignature(sub->get()) : nestedSet_.count(child) > 0;
      Status walked = nested ? sealNested(sub->get(), child) : walkDirectory(sub->get(), child, depth + 1);
      if (!walked) return walked;
    }
    return {};
  }

  static Status listDirectory(int directoryFd, std::vector<std::string>& names) {
    // Opening "." gives a descriptor with its own read position, so listing does not move that of
    // `directoryFd`.
    fs::Result<fs::UniqueFd> copy = fs::openAt(directoryFd, ".", O_RDONLY | O_DIRECTORY);
    if (!copy) return broken("cannot list a directory");
    DIR* stream = ::fdopendir(copy->get());
    if (stream == nullptr) return broken("cannot list a directory");
    // After fdopendir() succeeds the stream owns the descriptor and closedir() closes it;
    // releasing it earlier would leak it on failure.
    copy->release();
    while (dirent* entry = ::readdir(stream)) {
      std::string_view name(entry->d_name);
      if (name == "." || name == "..") continue;
      // Limits the names held for one directory, subdirectories included, while they are still
      // being read.
      if (names.size() >= kMaximumSealedFiles) {
        ::closedir(stream);
        return broken("too many files");
      }
      names.emplace_back(name);
    }
    ::closedir(stream);
    // readdir() promises no order; sorting makes the walk, and the failure it reports first,
    // repeatable.
    std::sort(names.begin(), names.end());
    return {};
  }

  const CodeLocation& location_;
  bool discoverNested_;
  std::set<std::string, std::less<>> nestedSet_;
  const std::map<std::string, std::string, std::less<>>* expected_;
  SealedContent content_;
  std::unique_ptr<char[]> buffer_;
};

}  // namespace

Result<SealedContent> readSealedContent(int rootFd, const CodeLocation& location,
                                        const std::vector<std::string>* nestedCode,
                                        const std::map<std::string, std::string, std::less<>>* expected) {
  ContentWalker walker(location, nestedCode, expected);
  // For a single file the executable's name is also its key, so hashOne() records its identity
  // too.
  Status walked = location.isBundle ? walker.walkBundle(rootFd)
                                    : walker.hashOne(rootFd, location.mainExecutable, location.mainExecutable);
  if (!walked) return walked.failure();
  return walker.take();
}

}  // namespace platform::codesign
