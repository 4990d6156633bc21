// Reads a descriptor in chunks on a serial queue of its own and hands each chunk, in order, to a
// handler on that queue. At the end of the stream or on a failed read it stops watching (a
// descriptor at its end stays readable and would wake the source forever) and, when asked, hands
// one empty chunk to mark the end. The caller keeps owning the descriptor and keeps it open until
// cancel() or the destructor has returned.
//
//   ChunkReader reader(pipe.readEnd.get(), 64 * 1024, [](std::string chunk) { ... }, ChunkReader::End::reported);
//   if (auto started = reader.start("app.console"); !started) { ... }
//   reader.cancel();  // no handler running or to come once this returns
#pragma once

#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "Platform/dispatch/read_source.h"
#include "Platform/fs/sys_error.h"

namespace platform::dispatch {

class ChunkReader {
 public:
  enum class End { silent, reported };
  using Handler = std::function<void(std::string chunk)>;

  ChunkReader(int fd, std::size_t chunkBytes, Handler handler, End end);
  ChunkReader(const ChunkReader&) = delete;
  ChunkReader& operator=(const ChunkReader&) = delete;
  ~ChunkReader();  // cancels

  // Starts watching on a new serial queue labelled `queueName`. A reader cancelled before it
  // starts, or one whose stream ended meanwhile, stops again at once.
  fs::Status start(std::string queueName);

  // Stops reading. Once it returns, the handler is not running and will not run again; safe from
  // any thread, before start, and more than once.
  void cancel();

 private:
  void readAvailable();

  const int fd_;
  const std::size_t chunkBytes_;
  const Handler handler_;
  const End end_;
  std::mutex mutex_;
  std::optional<ReadSource> source_;
  bool ended_ = false;
};

}  // namespace platform::dispatch
