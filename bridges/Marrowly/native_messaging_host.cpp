/*
 * Relays one framed message from the input descriptor to the bridge directory and frames the
 * answer for the output. The run opens the directory before it reads, so a missing container
 * leaves the input untouched, and takes the exchange's lock before it changes the request or
 * response. A missing directory or unreadable message ends in status 1; a failed lock or an absent
 * response gets the timeout answer and status 0.
 */
#include "bridges/Marrowly/native_messaging_host.h"

#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "KivoProtocol/bridges/bridge_names.h"
#include "Platform/fs/descriptor_calls.h"

namespace bridges::marrowly {

namespace names = kivo::bridges;

namespace {

bool writeAll(int fd, std::string_view bytes) { return platform::fs::writeAll(fd, bytes).ok(); }

}  // namespace

std::optional<std::string> readExactly(int fd, std::size_t count) {
  std::string bytes(count, '\0');
  std::size_t have = 0;
  while (have < count) {
    const ssize_t got = ::read(fd, bytes.data() + have, count - have);
    // An interrupted read is repeated; end of input (0) and other errors give up.
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return std::nullopt;
    have += static_cast<std::size_t>(got);
  }
  return bytes;
}

std::optional<std::string> readNativeMessage(int fd) {
  const std::optional<std::string> header = readExactly(fd, 4);
  if (!header) return std::nullopt;
  std::uint32_t length = 0;
  // The last byte is the most significant, so 00 10 00 00 becomes 0x1000, or 4096; the unsigned
  // cast keeps bytes from 0x80 up from sign-extending.
  for (int i = 3; i >= 0; --i)
    length = (length << 8) | static_cast<unsigned char>((*header)[static_cast<std::size_t>(i)]);
  if (length == 0 || length > names::kMaxNativeMessageLength) return std::nullopt;
  return readExactly(fd, length);
}

bool writeNativeMessage(int fd, std::string_view payload) {
  // Checked before the narrowing cast, which would wrap a size beyond 32 bits.
  if (payload.size() > names::kMaxFramePayloadLength) return false;
  const auto length = static_cast<std::uint32_t>(payload.size());
  const char header[4] = {static_cast<char>(length & 0xFF), static_cast<char>((length >> 8) & 0xFF),
                          static_cast<char>((length >> 16) & 0xFF), static_cast<char>((length >> 24) & 0xFF)};
  return writeAll(fd, std::string_view(header, 4)) && writeAll(fd, payload);
}

int runNativeMessagingHost(int input, int output, const ExchangeEnvironment& environment,
                           std::string_view groupIdentifier) {
  const names::BridgeNames& bridge = names::bridgeNames(names::BridgeKind::chrome);
  std::optional<platform::fs::UniqueFd> directory = bridgeDirectory(environment, groupIdentifier, bridge.directoryName);
  if (!directory) {
    (void)writeNativeMessage(output, names::errorObject(names::BridgeError::groupContainerUnavailable));
    return 1;
  }
  const std::optional<std::string> message = readNativeMessage(input);
  if (!message) {
    (void)writeNativeMessage(output, names::errorObject(names::BridgeError::stdinReadFailed));
    return 1;
  }

  BridgeExchange exchange(environment, std::move(*directory));
  if (!exchange.lock()) {
    (void)writeNativeMessage(output, names::errorObject(names::BridgeError::responseTimeout));
    return 0;
  }
  // A response left by an earlier run would otherwise be taken for the answer to this message.
  exchange.removeResponse();
  exchange.writeRequest(*message);
  // Posted after the write, so that whoever reacts to it finds the request in place.
  exchange.post(bridge.requestNotification);
  // Any bytes count as the answer, even none or invalid JSON.
  const std::optional<std::string> response = exchange.waitForResponse([](const std::string&) { return true; });
  if (!response) {
    (void)writeNativeMessage(output, names::errorObject(names::BridgeError::responseTimeout));
    return 0;
  }
  (void)writeNativeMessage(output, *response);
  exchange.removeResponse();
  return 0;
}

std::optional<std::size_t> firstArgumentNotTaken(const std::vector<std::string>& arguments) {
  if (arguments.empty()) return std::nullopt;
  if (arguments[0].rfind("chrome-extension://", 0) != 0) return 0;
  if (arguments.size() == 1) return std::nullopt;
  if (arguments[1].rfind("--parent-window=", 0) != 0) return 1;
  if (arguments.size() == 2) return std::nullopt;
  return 2;
}

}  // namespace bridges::marrowly
