/*
 * Writes a signed request to a new file and reads one back, keeping the raw bytes next to what
 * they decode to. Both functions turn file system errors into a CommandError that names the path,
 * picking the sentence by the error code and, on loading, by the call that failed.
 */
#include "HostApp/service/saved_request.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>

#include "HostApp/cli/command.h"
#include "HostApp/cli/decoding_failure.h"
#include "KivoProtocol/runner/runner_service.h"
#include "Platform/fs/bounded_read.h"
#include "Platform/fs/descriptor_calls.h"
#include "Platform/fs/file_identity.h"
#include "Support/json/codec.h"

namespace korvane {

namespace fs = platform::fs;

void saveSignedRequest(const std::string& path, const support::Bytes& payload) {
  // O_EXCL with O_CREAT also refuses a symbolic link at the name.
  fs::Result<fs::UniqueFd> file = fs::openAt(AT_FDCWD, path, O_WRONLY | O_CREAT | O_EXCL, 0600);
  if (!file) {
    if (file.error().code == EEXIST) throw CommandError("the file " + inQuotes(path) + " already exists");
    throw CommandError("cannot create " + inQuotes(path) + ": " + std::strerror(file.error().code));
  }
  fs::Status written = fs::writeAll(file->get(), payload.view());
  // The sync runs only if the write succeeded, so `written` holds the first failure.
  if (written) written = fs::syncFile(file->get());
  if (!written) {
    const int code = written.error().code;
    // The descriptor is closed and the name removed, because a leftover file would make the next
    // save to this path fail with EEXIST.
    file->reset();
    ::unlink(path.c_str());
    throw CommandError("cannot write " + inQuotes(path) + ": " + std::strerror(code));
  }
}

SavedRequest loadSignedRequest(const std::string& path) {
  fs::Result<std::string> bytes =
      fs::readRegularFile(AT_FDCWD, path, kivo::runner::boundedXPCPayloadLimit, fs::FinalLink::followed);
  // The failing call tells a file that could not be opened from one that opened but could not be
  // used.
  if (!bytes && bytes.error().call == "openat") {
    if (bytes.error().code == ENOENT) throw CommandError("the file " + inQuotes(path) + " does not exist");
    throw CommandError("cannot open " + inQuotes(path) + ": " + std::strerror(bytes.error().code));
  }
  if (!bytes && fs::isNotRegularFile(bytes.error())) throw CommandError(inQuotes(path) + " is not a regular file");
  if (!bytes) {
    if (bytes.error().code == EFBIG) throw CommandError(inQuotes(path) + " is larger than the runner service accepts");
    throw CommandError("cannot read " + inQuotes(path) + ": " + std::strerror(bytes.error().code));
  }
  SavedRequest saved;
  // The payload is the text as read, not a new encoding of the decoded request, which might differ
  // in its bytes.
  saved.payload = support::Bytes::fromString(*bytes);
  try {
    saved.request = support::json::decode<kivo::WorkspaceMutationRequest>(*bytes);
  } catch (const std::exception& error) {
    throw CommandError(decodingFailure("the workspace mutation request " + inQuotes(path), error, *bytes));
  }
  return saved;
}

}  // namespace korvane
