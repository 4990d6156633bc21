// The host's side of a screen stream in its own process, for the two-process test: writes
// frames 1..<count> as packets to its standard output (a connected socket) with the codec, one
// hand-made packet whose header does not decode after frame <count>/2, then exits.
//
//   screen_stream_writer <count>
// Frame n carries n * 7919 % 400000 payload bytes, each (n + i) & 0xFF, so the reader can check them.
#include <unistd.h>

#include <cstdint>
#include <iostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "KivoProtocol/screen/packet_codec.h"
#include "Platform/fs/unique_fd.h"
#include "Platform/stream/socket_stream.h"

namespace {

support::Bytes payloadOf(std::int64_t n) {
  support::Bytes bytes;
  const std::size_t size = static_cast<std::size_t>(n * 7919 % 400000);
  bytes.reserve(size);
  for (std::size_t i = 0; i < size; ++i)
    bytes.push_back(static_cast<std::uint8_t>((n + static_cast<std::int64_t>(i)) & 0xFF));
  return bytes;
}

void writeAll(platform::stream::OutputStream& out, const std::uint8_t* bytes, std::size_t length) {
  while (length > 0) {
    const std::ptrdiff_t n = out.write(bytes, length);
    if (n < 0) throw std::runtime_error("write failed");
    if (n == 0) usleep(1000);
    bytes += n;
    length -= static_cast<std::size_t>(n);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 64;
  const std::int64_t count = std::stoll(argv[1]);
  auto streams = platform::stream::makeSocketStreams(platform::fs::UniqueFd(::dup(STDOUT_FILENO)));
  ::close(STDOUT_FILENO);
  auto& out = *streams.output;
  out.open();
  try {
    for (std::int64_t n = 1; n <= count; ++n) {
      kivo::KivoScreenStreamFramePacket packet;
      packet.header.sequence = n;
      packet.header.timestamp = support::Date::fromTimeIntervalSince1970(1772357405.0 + static_cast<double>(n));
      packet.header.width = 640;
      packet.header.height = 480;
      packet.header.jpegByteCount = n * 7919 % 400000;
      packet.jpegData = payloadOf(n);
      kivo::KivoScreenStreamCodec::appendPacketData(packet, out);
      if (n == count / 2) {
        // A frame from a newer host: its source is not one this reader knows.
        constexpr std::string_view header =
            R"({"height":1,"mode":"display","sequence":0,"source":"camera","timestamp":"2026-03-01T09:30:05Z","width":1})";
        std::vector<std::uint8_t> bad = {
            'K', 'V', 'S', 'R', 1, 1, 0, 0, 0, 0, 0, static_cast<std::uint8_t>(header.size()), 0, 0, 0x10, 0x00};
        bad.insert(bad.end(), header.begin(), header.end());
        bad.insert(bad.end(), 0x1000, 0x5A);
        writeAll(out, bad.data(), bad.size());
      }
    }
  } catch (const std::exception& e) {
    std::cerr << "screen_stream_writer: " << e.what() << std::endl;
    return 1;
  }
  out.close();
  return 0;
}
