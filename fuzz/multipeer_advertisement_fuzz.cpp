// Feeds arbitrary bytes to both advertisement readers: as a rendezvous file, and split at
// zero bytes into DNS-SD TXT strings. Whatever decodes must encode back to an equal record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/multipeer/advertisement.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace platform::multipeer;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto ad = decodeAdvertisementFile(text)) {
    if (encodeAdvertisementFile(*ad) != text) std::abort();
  }
  std::vector<std::string> strings;
  std::size_t at = 0;
  while (at <= text.size() && strings.size() < 100) {
    const std::size_t end = text.find('\0', at);
    strings.emplace_back(text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at));
    if (end == std::string_view::npos) break;
    at = end + 1;
  }
  if (auto ad = decodeTxt(strings, 4242)) {
    if (decodeTxt(encodeTxt(ad->entries, ad->peerArchive), 4242) != ad) std::abort();
  }
  return 0;
}
