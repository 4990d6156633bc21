// Feeds arbitrary bytes, cut into arbitrary chunks, to the owned-host read's line assembly, the
// way receive completions arrive. The first two bytes choose the line maximum, each chunk is
// prefixed by its length byte, and the last chunk may carry the end of the stream. A line handed
// out holds no newline and fits the maximum; a request never asks for more than the room left.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "KivoTransport/ownedhost/owned_read_line.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using kivo::transport::OwnedReadLine;
  if (size < 3) return 0;
  const std::size_t maximum = 1 + ((static_cast<std::size_t>(data[0]) << 8) | data[1]);
  const bool endAtLast = (data[2] & 1) != 0;
  const bool errorAtLast = (data[2] & 2) != 0;
  std::string_view rest(reinterpret_cast<const char*>(data) + 3, size - 3);
  OwnedReadLine line(maximum);
  std::size_t buffered = 0;
  while (!rest.empty()) {
    const std::size_t request = line.nextRequest();
    if (request < 1 || request > OwnedReadLine::readChunk || request > maximum - buffered + 1) __builtin_trap();
    std::size_t length = static_cast<unsigned char>(rest.front()) % (request + 1);
    rest.remove_prefix(1);
    if (length > rest.size()) length = rest.size();
    const std::string_view chunk = rest.substr(0, length);
    rest.remove_prefix(length);
    const bool last = rest.empty();
    const OwnedReadLine::Step step = line.append(chunk, last && endAtLast, last && errorAtLast);
    buffered += chunk.size();
    if (step == OwnedReadLine::Step::line) {
      const std::string taken = line.take();
      if (taken.find('\n') != std::string::npos || taken.size() + 1 > maximum) __builtin_trap();
      return 0;
    }
    if (step != OwnedReadLine::Step::needMore) return 0;
    if (buffered > maximum) __builtin_trap();
  }
  return 0;
}
