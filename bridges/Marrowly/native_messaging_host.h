// The Chrome native-messaging host: one run reads one length-framed message from standard input,
// relays its bytes unchanged through the bridge exchange and writes one framed answer (the
// response's bytes or a fixed error object) to standard output. Reads ask only for the bytes
// still missing, so nothing after the announced message is consumed; writes go on until every
// byte is out. The descriptors are parameters so tests can use pipes and regular files.
//
//   int status = runNativeMessagingHost(STDIN_FILENO, STDOUT_FILENO, ExchangeEnvironment::system(), group);
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bridges/bridge_exchange.h"

namespace bridges::marrowly {

// Exactly `count` bytes (at least 1) from `fd`, asking each read for what is still missing;
// nothing when the input ends or fails first (what had arrived is discarded).
std::optional<std::string> readExactly(int fd, std::size_t count);

// One frame: a 4-byte little-endian length of 1 to 1,048,575, then that many bytes. A length out
// of range is refused before any payload byte is read.
std::optional<std::string> readNativeMessage(int fd);

// The length then the payload, as two writes, each retried until complete. False when the
// payload does not fit the length field or a write fails.
bool writeNativeMessage(int fd, std::string_view payload);

// The browser starts the host with the extension's origin ("chrome-extension://<id>/"), on some
// systems followed by its parent window ("--parent-window=<n>"); neither is read. The index of the
// first argument outside these forms, which the host refuses before it reads anything; nothing
// when they fit (no argument at all among them).
std::optional<std::size_t> firstArgumentNotTaken(const std::vector<std::string>& arguments);

// The whole run; returns the exit status (0 after a relayed response or the timeout answer, 1
// after "group_container_unavailable" or "stdin_read_failed").
int runNativeMessagingHost(int input, int output, const ExchangeEnvironment& environment,
                           std::string_view groupIdentifier);

}  // namespace bridges::marrowly
