// Feeds arbitrary bytes to the native-messaging frame reader as marrowly's standard input, and
// reads frames until it refuses one. Every frame taken must be 1 to 1,048,575 bytes and equal the
// input after its 4-byte length; the reader must never take more than it announced.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bridges/Marrowly/native_messaging_host.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const int fd = ::memfd_create("marrowly-stdin", MFD_CLOEXEC);
  if (fd < 0) return 0;
  if (size > 0 && ::write(fd, data, size) != static_cast<ssize_t>(size)) {
    ::close(fd);
    return 0;
  }
  ::lseek(fd, 0, SEEK_SET);
  std::size_t offset = 0;
  while (const std::optional<std::string> message = bridges::marrowly::readNativeMessage(fd)) {
    if (message->empty() || message->size() > 0xFFFFF || offset + 4 + message->size() > size) std::abort();
    const std::uint32_t announced =
        static_cast<std::uint32_t>(data[offset]) | static_cast<std::uint32_t>(data[offset + 1]) << 8 |
        static_cast<std::uint32_t>(data[offset + 2]) << 16 | static_cast<std::uint32_t>(data[offset + 3]) << 24;
    if (announced != message->size() || std::memcmp(message->data(), data + offset + 4, message->size()) != 0)
      std::abort();
    offset += 4 + message->size();
    if (::lseek(fd, 0, SEEK_CUR) != static_cast<off_t>(offset)) std::abort();
  }
  ::close(fd);
  return 0;
}
