/*
 * Holds what the stream interfaces share: a fixed name for each status, and the fallback wait,
 * which sleeps out the whole limit for input streams that do not override it.
 */
#include "Platform/stream/byte_stream.h"

#include <thread>

namespace platform::stream {

std::string_view describe(StreamStatus status) {
  switch (status) {
    case StreamStatus::notOpen: return "notOpen";
    case StreamStatus::opening: return "opening";
    case StreamStatus::open: return "open";
    case StreamStatus::reading: return "reading";
    case StreamStatus::writing: return "writing";
    case StreamStatus::atEnd: return "atEnd";
    case StreamStatus::closed: return "closed";
    case StreamStatus::error: return "error";
  }
  // Reached only by a value outside the enumerators.
  return "unknown";
}

void InputStream::waitForActivity(std::chrono::nanoseconds limit) { std::this_thread::sleep_for(limit); }

}  // namespace platform::stream
