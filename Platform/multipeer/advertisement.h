// What an advertiser announces: its discovery entries, its peer ID archive and the port its
// links are accepted on, in the two forms discovery carries them: DNS-SD TXT strings and the
// file of the rendezvous directory. Both readers are strict and bounded: anything malformed,
// oversized or with a peer ID archive the unarchiver refuses is no advertisement at all.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Support/base64/base64.h"

namespace platform::multipeer {

using DiscoveryInfo = std::map<std::string, std::string>;

// Bounds: a TXT string ("key=value") holds at most 255 bytes; an advertisement file at most
// this many bytes; at most this many entries.
inline constexpr std::size_t maximumTxtStringBytes = 255;
inline constexpr std::size_t maximumAdvertisementFileBytes = 16 * 1024;
inline constexpr std::size_t maximumDiscoveryEntries = 64;
// The TXT key carrying the peer ID archive; discovery entries may not use it.
inline constexpr std::string_view peerArchiveTxtKey = "korvane-peer";

struct Advertisement {
  DiscoveryInfo entries;
  support::Bytes peerArchive;
  std::uint16_t port = 0;

  friend bool operator==(const Advertisement&, const Advertisement&) = default;
};

// Whether `entries` can be announced: keys non-empty, without '=', not the reserved key, each
// "key=value" within a TXT string, at most maximumDiscoveryEntries.
bool validDiscoveryInfo(const DiscoveryInfo& entries);

// The entries, then the archive (base64) under peerArchiveTxtKey. The port travels in the
// DNS-SD service record, not in the TXT strings.
std::vector<std::string> encodeTxt(const DiscoveryInfo& entries, const support::Bytes& peerArchive);
std::optional<Advertisement> decodeTxt(const std::vector<std::string>& strings, std::uint16_t port);

// "korvane-multipeer 1", "port <n>", "peer <base64>", then one "entry <base64 key> <base64
// value>" line per entry in key order; every line ends in a newline.
std::string encodeAdvertisementFile(const Advertisement& advertisement);
std::optional<Advertisement> decodeAdvertisementFile(std::string_view text);

}  // namespace platform::multipeer
