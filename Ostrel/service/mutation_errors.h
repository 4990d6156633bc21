// The one error of the workspace mutation path. Each of its twenty cases has a stable
// snake_case code and a fixed sentence, which the broker copies into the response's
// `errorCode` and `errorMessage`; a failed system call is mapped onto it by its errno.
//
//   throw DarwinWorkspaceMutationError(DarwinWorkspaceMutationError::Case::hardLink);
//   throw mappedSyscallError("fsync(create)", errno);
#pragma once

#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "KivoProtocol/contracts/workspace_mutation_request.h"

namespace ostrel {

class DarwinWorkspaceMutationError : public std::exception {
 public:
  enum class Case {
    invalidRequest,
    unsupportedOperation,
    syscall,
    invalidSchema,
    authorizationRejected,
    cancelled,
    deadlineExceeded,
    rootUnavailable,
    targetUnavailable,
    targetAlreadyExists,
    identityMismatch,
    hardLink,
    snapshotMismatch,
    notRegularFile,
    notDirectory,
    contentTooLarge,
    contentHashMismatch,
    sourceChanged,
    shortWrite,
    testInjectedFailure,
  };

  // A case without payload; the three cases with one are made by the functions below.
  explicit DarwinWorkspaceMutationError(Case kind);

  static DarwinWorkspaceMutationError invalidRequest(std::string message);
  static DarwinWorkspaceMutationError unsupportedOperation(kivo::WorkspaceMutationOperation operation);
  static DarwinWorkspaceMutationError syscall(std::string name, int errorNumber);

  Case kind() const noexcept { return kind_; }
  std::string_view code() const noexcept;
  const std::string& errorDescription() const noexcept { return message_; }
  const char* what() const noexcept override { return message_.c_str(); }

  // Case and payload.
  friend bool operator==(const DarwinWorkspaceMutationError& a, const DarwinWorkspaceMutationError& b) {
    return a.kind_ == b.kind_ && a.message_ == b.message_;
  }

 private:
  DarwinWorkspaceMutationError(Case kind, std::string message) : kind_(kind), message_(std::move(message)) {}

  Case kind_;
  std::string message_;  // every payload is spelled out in it
};

// The message of the broker's shape refusal.
inline constexpr std::string_view kInvalidShapeMessage =
    "Workspace mutation request contains an invalid path, limit, or deadline.";
inline constexpr std::string_view kSymlinkComponentMessage = "Symlink components are not allowed.";

// ENOENT: targetUnavailable; EEXIST: targetAlreadyExists; ENOTDIR, EISDIR: notDirectory;
// ELOOP: invalidRequest("Symlink components are not allowed."); any other: syscall(name, errno).
DarwinWorkspaceMutationError mappedSyscallError(std::string_view name, int errorNumber);

}  // namespace ostrel
