/*
 * Turns the paths a user types into what a mutation request records: a name relative to the root,
 * directory identities and a file's content hash. The root is opened once and kept as a
 * descriptor. Converting a path to a relative name is pure text work, and its result is what the
 * lookups expect. Both lookups walk down from the kept descriptor through one shared routine,
 * starting afresh on each call, so a tree that changes between two calls can give different
 * answers. Failures leave as CommandError with the kExitNotDone status.
 */
#include "HostApp/service/workspace_view.h"

#include <fcntl.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "HostApp/cli/command.h"
#include "KivoProtocol/runner/workspace_mutation_shape.h"
#include "Platform/crypto/sha256.h"
#include "Platform/fs/bounded_read.h"
#include "Platform/fs/descriptor_calls.h"
#include "Platform/fs/descriptor_path.h"
#include "Platform/fs/file_identity.h"
#include "Platform/fs/no_follow_open.h"
#include "Support/hex/hex.h"

namespace korvane {

namespace fs = platform::fs;

namespace {

// What the workspace holds decides this, as it would decide the service's answer: the same
// status as the service's refusal.
CommandError workspaceError(const std::string& message) { return CommandError(message, kExitNotDone); }

// Why a directory on the way to a target could not be used, as the user reads it.
[[noreturn]] void throwWalkFailure(std::string_view shown, int code) {
  switch (code) {
    case ENOENT: throw workspaceError("the directory " + inQuotes(shown) + " does not exist in the workspace");
    case ENOTDIR: throw workspaceError(inQuotes(shown) + " is not a directory");
    case ELOOP: throw workspaceError(inQuotes(shown) + " is a symbolic link; the runner service follows none");
    default: throw workspaceError("cannot open " + inQuotes(shown) + ": " + std::strerror(code));
  }
}

// Splits at each "/" and keeps empty pieces: "src/lib/main.c" gives "src", "lib", "main.c". There
// is at least one piece even for an empty string, which openParentOf relies on when it takes
// back(). The pieces are views into the caller's text, so that text must outlive them.
std::vector<std::string_view> piecesOf(std::string_view relative) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  for (std::size_t slash = relative.find('/'); slash != std::string_view::npos; slash = relative.find('/', start)) {
    pieces.push_back(relative.substr(start, slash - start));
    start = slash + 1;
  }
  pieces.push_back(relative.substr(start));
  return pieces;
}

// Hashes from the descriptor's current offset, so the result covers the whole content only for a
// freshly opened file, as existingFile passes it.
std::string hashToEnd(int fd, std::string_view shown) {
  platform::crypto::Sha256 hasher;
  std::array<char, 65'536> buffer{};
  for (;;) {
    const fs::Result<std::size_t> got = fs::readSome(fd, buffer);
    if (!got) throw workspaceError("cannot read " + inQuotes(shown) + ": " + std::strerror(got.error().code));
    // A read of zero bytes is the end of the file. A short read is not, so the loop goes on and
    // hashes just the bytes it got.
    if (*got == 0) break;
    hasher.update(platform::crypto::ByteView(reinterpret_cast<const std::uint8_t*>(buffer.data()), *got));
  }
  return support::hex::encodeHex(hasher.finish());
}

}  // namespace

namespace {

// `root` made absolute against the working directory and written plainly (no "." or ".."
// components, no repeated or trailing "/"), without consulting the file system.
std::string absoluteSpelling(const std::string& root) {
  std::filesystem::path path(root);
  if (path.is_relative()) {
    std::error_code failed;
    const std::filesystem::path here = std::filesystem::current_path(failed);
    if (failed) throw workspaceError("cannot resolve the workspace " + inQuotes(root) + ": " + failed.message());
    path = here / path;
  }
  // Normalising keeps a trailing "/", which a resolved path does not have, and open compares the
  // two as text. In /home/me, "./project/" becomes "/home/me/./project/", then
  // "/home/me/project/", and the loop below leaves "/home/me/project". The size test keeps "/"
  // itself from becoming empty.
  std::string plain = path.lexically_normal().string();
  while (plain.size() > 1 && plain.back() == '/') plain.pop_back();
  return plain;
}

}  // namespace

WorkspaceView WorkspaceView::open(const std::string& root) {
  if (root.empty()) throw workspaceError("the workspace root is empty");
  const std::string absolute = absoluteSpelling(root);
  const fs::Result<std::string> resolved = fs::realPath(absolute);
  if (!resolved) {
    if (resolved.error().code == ENOENT) throw workspaceError("the workspace " + inQuotes(root) + " does not exist");
    throw workspaceError("cannot resolve the workspace " + inQuotes(root) + ": " +
                         std::strerror(resolved.error().code));
  }
  // The request names the root the user gave; a root reached through a link could be
  // repointed between two resolutions, so a link anywhere on the way is refused instead.
  if (*resolved != absolute) {
    throw workspaceError("the workspace " + inQuotes(root) + " is a symbolic link to " + inQuotes(*resolved) +
                         "; pass that path to act there");
  }
  // The comparison above and this open look the name up separately, so links are refused again
  // here; ELOOP now means that one appeared in between.
  fs::Result<fs::UniqueFd> opened = fs::openNoSymlinks(AT_FDCWD, absolute, O_RDONLY | O_DIRECTORY);
  if (!opened) {
    if (opened.error().code == ENOTDIR) throw workspaceError("the workspace " + inQuotes(root) + " is not a directory");
    if (opened.error().code == ELOOP) {
      throw workspaceError("the workspace " + inQuotes(root) + " became a symbolic link while it was opened");
    }
    throw workspaceError("cannot open the workspace " + inQuotes(root) + ": " + std::strerror(opened.error().code));
  }
  // Asking the descriptor, not the name, ties the recorded identity to the very directory that
  // later walks start from.
  const fs::Result<fs::FileStatus> status = fs::statusOf(opened->get());
  if (!status)
    throw workspaceError("cannot read the workspace " + inQuotes(root) + ": " + std::strerror(status.error().code));
  return WorkspaceView(root, absolute, std::move(*opened), kivo::runner::workspaceMutationIdentity(status->identity));
}

std::string WorkspaceView::relativePath(std::string_view path) const {
  // A run of slashes after "./" goes with it: ".//src/main.c" becomes "src/main.c", not the
  // absolute-looking "/src/main.c".
  std::string relative(path);
  // "./x" names "x"; the prefix is dropped before the request is built.
  while (relative.size() > 2 && relative.compare(0, 2, "./") == 0)
    relative.erase(0, relative.find_first_not_of('/', 2));
  // The emptiness test must come first, because front() may not be called on an empty string.
  if (!relative.empty() && relative.front() == '/' && path.front() == '/') {
    // An absolute spelling is accepted for what lies below the root, under either name.
    relative.clear();
    // A root given as a relative path simply never matches in its given form, since `path` starts
    // with "/" here.
    for (const std::string& prefix : {canonicalRoot_, givenRoot_}) {
      const std::string base = prefix.size() > 1 && prefix.back() == '/' ? prefix.substr(0, prefix.size() - 1) : prefix;
      // The prefix must end at a component boundary and something must follow it. For the base
      // "/home/me/project", "/home/me/project2/a" fails because "2" stands where "/" is needed,
      // and "/home/me/project/" fails because nothing comes after the slash.
      if (path.size() > base.size() + 1 && path.compare(0, base.size(), base) == 0 && path[base.size()] == '/') {
        relative = std::string(path.substr(base.size() + 1));
        break;
      }
    }
    if (relative.empty()) throw workspaceError("the path " + inQuotes(path) + " lies outside the workspace root");
  }
  // Every way through this block throws; the scan only chooses which message fits.
  if (!kivo::runner::isSafeRelativePath(relative)) {
    // Whether the ".." components climb above the root, or only name something inside it.
    int depth = 0;
    // Depth counts the named components still open. "a/../../b" goes 1, 0, -1 and so leaves the
    // root, while "a/../b" goes 1, 0, 1 and merely climbs. Once `leaves` is set it stays set,
    // whatever follows.
    bool leaves = false, climbs = false;
    for (std::size_t start = 0; start <= relative.size();) {
      // On the last component find returns npos, which min turns into the length; `start` then
      // lands one past the end and the loop stops.
      const std::size_t end = std::min(relative.find('/', start), relative.size());
      const std::string_view component(relative.data() + start, end - start);
      if (component == "..") {
        climbs = true;
        leaves = leaves || --depth < 0;
      } else if (!component.empty() && component != ".") {
        ++depth;
      }
      start = end + 1;
    }
    if (leaves) throw workspaceError("the path " + inQuotes(path) + " lies outside the workspace root");
    if (climbs) {
      throw workspaceError("the path " + inQuotes(path) +
                           " has a \"..\" component; the runner service takes none (name the entry directly)");
    }
    throw workspaceError("the path " + inQuotes(path) +
                         " is not a plain relative path (no empty, \".\" or \"..\" components, no trailing \"/\")");
  }
  return relative;
}

// For "src/lib/main.c" this opens "src", then "lib" from it, appends their two identities, sets
// `finalName` to "main.c" and returns the descriptor of "lib". The final name is not opened or
// checked. `identities` may be null when only the descriptor is wanted.
fs::UniqueFd WorkspaceView::openParentOf(std::string_view relative, std::string& finalName,
                                         std::vector<kivo::WorkspaceMutationIdentity>* identities) const {
  const std::vector<std::string_view> pieces = piecesOf(relative);
  // The walk replaces `current` at each level, so it works on a duplicate and rootFd_ stays usable
  // for later calls. For a name directly in the root, the duplicate itself is returned.
  fs::Result<fs::UniqueFd> current = fs::duplicate(rootFd_.get());
  if (!current)
    throw workspaceError("cannot use the workspace root: " + std::string(std::strerror(current.error().code)));
  for (std::size_t i = 0; i + 1 < pieces.size(); ++i) {
    // The path up to and including this piece, for messages. In "src/lib/main.c" the piece "lib"
    // starts at 4 and is 3 long, so the first 7 characters, "src/lib", are shown.
    const std::string_view shown =
        relative.substr(0, static_cast<std::size_t>(pieces[i].data() - relative.data()) + pieces[i].size());
    fs::Result<fs::UniqueFd> next =
        fs::openNoSymlinks(current->get(), pieces[i], O_RDONLY | O_DIRECTORY, 0, fs::Containment::beneath);
    if (!next) throwWalkFailure(shown, next.error().code);
    const fs::Result<fs::FileStatus> status = fs::statusOf(next->get());
    if (!status) throwWalkFailure(shown, status.error().code);
    if (identities != nullptr) identities->push_back(kivo::runner::workspaceMutationIdentity(status->identity));
    // Only now may the upper directory's descriptor go: the next one had to be opened relative to
    // it.
    current = std::move(next);
  }
  finalName = std::string(pieces.back());
  return std::move(*current);
}

std::vector<kivo::WorkspaceMutationIdentity> WorkspaceView::parentIdentities(std::string_view relative) const {
  std::vector<kivo::WorkspaceMutationIdentity> identities;
  std::string name;
  // The returned descriptor is dropped at once; the walk is made for the identities it collects.
  openParentOf(relative, name, &identities);
  return identities;
}

WorkspaceView::FileSnapshot WorkspaceView::existingFile(std::string_view relative) const {
  std::string name;
  const fs::UniqueFd parent = openParentOf(relative, name, nullptr);
  // Non-blocking and without following a final link: a FIFO or a link there is refused below
  // instead of hanging or leading elsewhere.
  fs::Result<fs::UniqueFd> file = fs::openForInspection(parent.get(), name);
  if (!file) {
    switch (file.error().code) {
      case ENOENT: throw workspaceError("the file " + inQuotes(relative) + " does not exist in the workspace");
      case ELOOP: throw workspaceError(inQuotes(relative) + " is a symbolic link; the runner service follows none");
      default: throw workspaceError("cannot open " + inQuotes(relative) + ": " + std::strerror(file.error().code));
    }
  }
  const fs::Result<fs::FileStatus> status = fs::statusOf(file->get());
  if (!status) throw workspaceError("cannot read " + inQuotes(relative) + ": " + std::strerror(status.error().code));
  // The type is settled before any content is read, so hashing only ever starts on a regular file.
  if (status->identity.type != fs::FileType::regular)
    throw workspaceError(inQuotes(relative) + " is not a regular file");
  // Identity and hash come from the same descriptor, so replacing the name meanwhile cannot pair
  // one file's identity with another's content.
  return FileSnapshot{kivo::runner::workspaceMutationIdentity(status->identity), hashToEnd(file->get(), relative)};
}

}  // namespace korvane
