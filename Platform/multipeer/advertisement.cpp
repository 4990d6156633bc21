/*
 * Turns an advertisement into TXT strings or a small text file and reads both forms back. The
 * encoders write what they are given without checking it; the decoders check as they go and return
 * nullopt at the first part they refuse. Each decoder collects the entries in a map and passes it
 * to validDiscoveryInfo once complete. The file decoder then encodes its own result again and
 * takes the text only when both match byte for byte.
 */
#include "Platform/multipeer/advertisement.h"

#include <charconv>

#include "Platform/multipeer/peer_id.h"

namespace platform::multipeer {

namespace {

constexpr std::string_view fileHeader = "korvane-multipeer 1";

bool validArchive(const support::Bytes& archive) { return MCPeerID::unarchive(archive).ok(); }

std::string base64Of(std::string_view text) { return support::base64Encode(text); }

std::optional<std::string> textOfBase64(std::string_view text) {
  std::optional<support::Bytes> bytes = support::base64Decode(text);
  if (!bytes) return std::nullopt;
  // Only the canonical encoding is taken, so one advertisement has one file form.
  if (support::base64Encode(*bytes) != text) return std::nullopt;
  return std::string(bytes->view());
}

}  // namespace

bool validDiscoveryInfo(const DiscoveryInfo& entries) {
  if (entries.size() > maximumDiscoveryEntries) return false;
  for (const auto& [key, value] : entries) {
    // decodeTxt splits at the first '=', so a key "a=b" with value "v" would come back as key "a"
    // with value "b=v".
    if (key.empty() || key.find('=') != std::string::npos || key == peerArchiveTxtKey) return false;
    // The 1 is for the '=': key "k" with a 253-byte value makes 255 bytes and passes, with 254 it
    // makes 256 and fails.
    if (key.size() + 1 + value.size() > maximumTxtStringBytes) return false;
  }
  return true;
}

std::vector<std::string> encodeTxt(const DiscoveryInfo& entries, const support::Bytes& peerArchive) {
  std::vector<std::string> strings;
  for (const auto& [key, value] : entries) strings.push_back(key + "=" + value);
  strings.push_back(std::string(peerArchiveTxtKey) + "=" + support::base64Encode(peerArchive));
  return strings;
}

std::optional<Advertisement> decodeTxt(const std::vector<std::string>& strings, std::uint16_t port) {
  Advertisement advertisement;
  advertisement.port = port;
  bool sawArchive = false;
  for (const std::string& text : strings) {
    if (text.size() > maximumTxtStringBytes) return std::nullopt;
    const std::size_t equals = text.find('=');
    if (equals == std::string::npos || equals == 0) return std::nullopt;
    std::string key = text.substr(0, equals);
    std::string value = text.substr(equals + 1);
    if (key == peerArchiveTxtKey) {
      if (sawArchive) return std::nullopt;
      std::optional<support::Bytes> archive = support::base64Decode(value);
      if (!archive || !validArchive(*archive)) return std::nullopt;
      advertisement.peerArchive = std::move(*archive);
      sawArchive = true;
    } else if (!advertisement.entries.emplace(std::move(key), std::move(value)).second) {
      // emplace does not overwrite, so a repeated key is refused instead of one value silently
      // winning.
      return std::nullopt;
    }
  }
  if (!sawArchive || port == 0 || !validDiscoveryInfo(advertisement.entries)) return std::nullopt;
  return advertisement;
}

std::string encodeAdvertisementFile(const Advertisement& advertisement) {
  std::string text(fileHeader);
  text += "\nport " + std::to_string(advertisement.port) + "\npeer " +
          support::base64Encode(advertisement.peerArchive) + "\n";
  for (const auto& [key, value] : advertisement.entries) {
    // Base64 keeps a space or newline inside a key or value from being taken for a separator when
    // the file is read.
    text += "entry " + base64Of(key) + " " + base64Of(value) + "\n";
  }
  return text;
}

std::optional<Advertisement> decodeAdvertisementFile(std::string_view text) {
  // The final newline is what lets the loop below find an end for each line; without it find would
  // return npos.
  if (text.size() > maximumAdvertisementFileBytes || text.empty() || text.back() != '\n') return std::nullopt;
  std::vector<std::string_view> lines;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = text.find('\n', at);
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  // Header, port and peer are required; entry lines may be absent.
  if (lines.size() < 3 || lines[0] != fileHeader) return std::nullopt;
  Advertisement advertisement;
  const std::string_view portLine = lines[1];
  if (portLine.substr(0, 5) != "port ") return std::nullopt;
  const std::string_view digits = portLine.substr(5);
  unsigned port = 0;
  const auto parsed = std::from_chars(digits.data(), digits.data() + digits.size(), port);
  // from_chars stops at the first non-digit, so "42x" fails the end check. "04242" and "0" fail on
  // the leading zero, and "65536" has five digits but exceeds the port range.
  if (digits.empty() || digits.size() > 5 || digits[0] == '0' || parsed.ec != std::errc{} ||
      parsed.ptr != digits.data() + digits.size() || port > 65535) {
    return std::nullopt;
  }
  advertisement.port = static_cast<std::uint16_t>(port);
  if (lines[2].substr(0, 5) != "peer ") return std::nullopt;
  std::optional<support::Bytes> archive = support::base64Decode(lines[2].substr(5));
  // Decoding alone could accept several spellings of the same bytes, so the text must equal their
  // re-encoding.
  if (!archive || support::base64Encode(*archive) != lines[2].substr(5) || !validArchive(*archive)) return std::nullopt;
  advertisement.peerArchive = std::move(*archive);
  for (std::size_t i = 3; i < lines.size(); ++i) {
    const std::string_view line = lines[i];
    if (line.substr(0, 6) != "entry ") return std::nullopt;
    const std::string_view rest = line.substr(6);
    const std::size_t space = rest.find(' ');
    if (space == std::string_view::npos) return std::nullopt;
    std::optional<std::string> key = textOfBase64(rest.substr(0, space));
    std::optional<std::string> value = textOfBase64(rest.substr(space + 1));
    if (!key || !value) return std::nullopt;
    if (!advertisement.entries.emplace(std::move(*key), std::move(*value)).second) return std::nullopt;
  }
  if (!validDiscoveryInfo(advertisement.entries)) return std::nullopt;
  // Entries in key order only, so the file form is one per advertisement.
  if (encodeAdvertisementFile(advertisement) != text) return std::nullopt;
  return advertisement;
}

}  // namespace platform::multipeer
