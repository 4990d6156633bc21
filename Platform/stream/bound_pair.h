// A bound stream pair: what is written into the output end can be read from the input end,
// through one buffer of a fixed size (131,072 bytes unless told otherwise). A full buffer
// makes writes return 0 until the reader catches up; the reader sees the end once the writer
// has closed and every byte was read. Once the reader closes, every write fails (-1, status
// `error`), so a writer never fills a buffer nobody will drain. Both ends are safe to use
// from different threads.
//
//   auto [input, output] = makeBoundStreamPair();
//   output->open(); input->open();
//   output->write(bytes, n);                 // on the writer's thread
//   input->read(buffer, sizeof buffer);      // on the reader's thread
#pragma once

#include <cstddef>
#include <memory>
#include <utility>

#include "Platform/stream/byte_stream.h"

namespace platform::stream {

inline constexpr std::size_t boundPairDefaultBufferSize = 131'072;

struct BoundStreamPair {
  std::shared_ptr<InputStream> input;
  std::shared_ptr<OutputStream> output;
};

BoundStreamPair makeBoundStreamPair(std::size_t bufferSize = boundPairDefaultBufferSize);

}  // namespace platform::stream
