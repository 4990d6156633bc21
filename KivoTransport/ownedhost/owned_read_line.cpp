#include "KivoTransport/ownedhost/owned_read_line.h"

#include <algorithm>

namespace kivo::transport {

std::size_t OwnedReadLine::nextRequest() const noexcept {
  const std::size_t room = maximum_ - std::min(maximum_, bytes_.size()) + 1;
  return std::min(room, readChunk);
}

OwnedReadLine::Step OwnedReadLine::append(std::string_view chunk, bool atEnd, bool hadError) {
  bytes_.append(chunk);
  if (bytes_.size() > maximum_) return Step::tooLong;
  const std::size_t newline = bytes_.find('\n');
  if (newline == std::string::npos) {
    if (hadError) return Step::networkError;
    if (atEnd) return Step::endOfStream;
    return Step::needMore;
  }
  if (bytes_.size() != newline + 1) return Step::trailing;
  newline_ = newline;
  return Step::line;
}

std::string OwnedReadLine::take() {
  std::string line(bytes_.data(), newline_ == std::string::npos ? 0 : newline_);
  bytes_.clear();
  newline_ = std::string::npos;
  return line;
}

}  // namespace kivo::transport
