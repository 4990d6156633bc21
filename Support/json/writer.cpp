#include "Support/json/writer.h"

#include <simdjson.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

#include "Support/json/error.h"

namespace support::json {
namespace {

// Unescapes a key as the writer escaped it, for the rare keys that needed escaping.
std::string unescapeKey(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\' || i + 1 >= s.size()) {
      out += s[i];
      continue;
    }
    const char c = s[++i];
    switch (c) {
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'u': {
        unsigned v = 0;
        for (int k = 0; k < 4 && i + 1 < s.size(); ++k) {
          const char h = s[++i];
          v = v * 16 + static_cast<unsigned>(h <= '9' ? h - '0' : h - 'a' + 10);
        }
        out += static_cast<char>(v);
        break;
      }
      default: out += c; break;
    }
  }
  return out;
}

bool keyLess(std::string_view a, std::string_view b) {
  if (a.find('\\') == std::string_view::npos && b.find('\\') == std::string_view::npos) {
    return a < b;
  }
  return unescapeKey(a) < unescapeKey(b);
}

}  // namespace

Writer::Writer(std::string& out, const EncoderSettings& settings) : out_(out), settings_(settings) {}

void Writer::beforeValue() {
  if (afterKey_) {
    afterKey_ = false;
    return;
  }
  if (!frames_.empty()) {
    Frame& f = frames_.back();
    if (!f.empty) out_ += ',';
    f.empty = false;
  }
}

void Writer::null() {
  beforeValue();
  out_ += "null";
}

void Writer::boolean(bool value) {
  beforeValue();
  out_ += value ? "true" : "false";
}

void Writer::int64(std::int64_t value) {
  beforeValue();
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, value);
  out_.append(buf, r.ptr);
}

void Writer::uint64(std::uint64_t value) {
  beforeValue();
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, value);
  out_.append(buf, r.ptr);
}

void Writer::number(double value) {
  if (!std::isfinite(value)) {
    throw EncodingError("Unable to encode " + std::string(std::isnan(value) ? "NaN" : "infinity") +
                        " directly in JSON.");
  }
  beforeValue();
  char buf[32];
  const auto r = std::to_chars(buf, buf + sizeof buf, value);
  out_.append(buf, r.ptr);
}

void Writer::string(std::string_view value) {
  beforeValue();
  appendEscaped(value);
}

void Writer::raw(std::string_view json) {
  beforeValue();
  out_ += json;
}

namespace {

// 0: written as is; 1: byte of a multi-byte UTF-8 sequence (checked afterwards); 2: escaped.
constexpr std::array<std::uint8_t, 256> makeEscapeClass() {
  std::array<std::uint8_t, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[static_cast<std::size_t>(c)] = 2;
  t['"'] = 2;
  t['\\'] = 2;
  for (int c = 0x80; c < 0x100; ++c) t[static_cast<std::size_t>(c)] = 1;
  return t;
}
constexpr auto kEscapeClass = makeEscapeClass();

}  // namespace

bool Writer::appendEscaped(std::string_view s) {
  static constexpr char hex[] = "0123456789abcdef";
  bool ascii = true;
  bool escaped = false;
  out_ += '"';
  const char* data = s.data();
  const std::size_t size = s.size();
  std::size_t runStart = 0;
  for (std::size_t i = 0; i < size; ++i) {
    const auto c = static_cast<unsigned char>(data[i]);
    const std::uint8_t cls = kEscapeClass[c];
    if (cls == 0) {
      if (c != '/' || !settings_.escapeSlash) continue;
    } else if (cls == 1) {
      ascii = false;
      continue;
    }
    out_.append(data + runStart, i - runStart);
    runStart = i + 1;
    escaped = true;
    switch (c) {
      case '"': out_ += "\\\""; break;
      case '\\': out_ += "\\\\"; break;
      case '/': out_ += "\\/"; break;
      case '\b': out_ += "\\b"; break;
      case '\f': out_ += "\\f"; break;
      case '\n': out_ += "\\n"; break;
      case '\r': out_ += "\\r"; break;
      case '\t': out_ += "\\t"; break;
      default: {
        const char unicode[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 15]};
        out_.append(unicode, 6);
      }
    }
  }
  out_.append(data + runStart, size - runStart);
  out_ += '"';
  if (!ascii && !simdjson::validate_utf8(data, size)) {
    throw EncodingError("Unable to encode a string that is not valid UTF-8.");
  }
  return escaped;
}

void Writer::beginObject() {
  beforeValue();
  frames_.push_back(Frame{out_.size(), members_.size(), true});
  out_ += '{';
}

void Writer::key(std::string_view key) {
  Frame& f = frames_.back();
  if (!f.empty) out_ += ',';
  f.empty = false;
  const std::size_t start = out_.size();
  const bool escaped = appendEscaped(key);
  if (settings_.sortedKeys) {
    if (members_.size() > f.firstMember && f.inOrder) {
      const Member& prev = members_.back();
      const std::string_view prevKey(out_.data() + prev.keyStart + 1, prev.keyEnd - prev.keyStart - 2);
      const std::string_view thisKey(out_.data() + start + 1, out_.size() - start - 2);
      const bool less = (prev.escaped || escaped) ? keyLess(prevKey, thisKey) : prevKey < thisKey;
      if (!less) f.inOrder = false;
    }
    members_.push_back(Member{start, out_.size(), escaped});
  }
  out_ += ':';
  afterKey_ = true;
}

void Writer::endObject() {
  const Frame f = frames_.back();
  frames_.pop_back();
  if (settings_.sortedKeys) {
    if (!f.inOrder) reorderMembers(f);
    members_.resize(f.firstMember);
  }
  out_ += '}';
}

void Writer::reorderMembers(const Frame& frame) {
  struct Span {
    std::string_view key;
    std::size_t start, end;
  };
  std::vector<Span> spans;
  const std::size_t count = members_.size() - frame.firstMember;
  spans.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const Member& m = members_[frame.firstMember + i];
    // A member ends at the comma before the next one, or at the end of the object so far.
    const std::size_t end = i + 1 < count ? members_[frame.firstMember + i + 1].keyStart - 1 : out_.size();
    spans.push_back(Span{{}, m.keyStart, end});
  }
  for (std::size_t i = 0; i < count; ++i) {
    const Member& m = members_[frame.firstMember + i];
    spans[i].key = std::string_view(out_.data() + m.keyStart + 1, m.keyEnd - m.keyStart - 2);
  }
  std::stable_sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return keyLess(a.key, b.key); });
  scratch_.clear();
  for (std::size_t i = 0; i < spans.size(); ++i) {
    if (i) scratch_ += ',';
    scratch_.append(out_, spans[i].start, spans[i].end - spans[i].start);
  }
  out_.replace(frame.open + 1, out_.size() - frame.open - 1, scratch_);
}

void Writer::beginArray() {
  beforeValue();
  frames_.push_back(Frame{out_.size(), members_.size(), false});
  out_ += '[';
}

void Writer::endArray() {
  frames_.pop_back();
  out_ += ']';
}

}  // namespace support::json
