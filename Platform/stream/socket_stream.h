// Byte streams over one connected stream socket (a Unix-domain socket pair, say): the input end
// reads what the other side sends and reaches its end when the other side shuts down or exits;
// the output end sends. Both keep the streams' non-blocking contract (0 when nothing can move
// now, -1 with the system error held on failure) and never raise SIGPIPE. The descriptor is
// closed once both ends are closed or released.
//
//   auto streams = makeSocketStreams(platform::fs::UniqueFd(fd));
//   streams.input->open();
//   streams.input->waitForActivity(100ms);   // wakes as soon as bytes or the end arrive
#pragma once

#include <memory>

#include "Platform/fs/unique_fd.h"
#include "Platform/stream/byte_stream.h"

namespace platform::stream {

struct SocketStreams {
  std::shared_ptr<InputStream> input;
  std::shared_ptr<OutputStream> output;
};

// Takes ownership of `socket` and makes it non-blocking.
SocketStreams makeSocketStreams(platform::fs::UniqueFd socket);

}  // namespace platform::stream
