#include "Support/json/writer.h"

#include <simdjson.h>

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <memory>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

void Writer::reset() {
  frames_.clear();
  members_.clear();
  afterKey_ = false;
}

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

namespace {

// The shortest round-trip texts of the doubles this thread wrote lately, by their bits. Stored
// documents are written again and again with mostly the same numbers (the safety state's
// expiries on every call, a snapshot's dates), and finding a double's shortest text takes about
// 500 instructions, a look-up here about 20.
class RecentNumberTexts {
 public:
  std::string_view text(double value) {
    const auto bits = std::bit_cast<std::uint64_t>(value);
    Slot& slot = slots_[(bits * 0x9E3779B97F4A7C15ULL) >> (64 - kSlotBits)];
    if (slot.length != 0 && slot.bits == bits) return {slot.text, slot.length};
    slot.length = 0;  // a failed conversion leaves the text unspecified
    const auto r = std::to_chars(slot.text, slot.text + sizeof slot.text, value);
    if (r.ec != std::errc()) return {};  // longer than a slot holds (a few exponent forms)
    slot.bits = bits;
    slot.length = static_cast<std::uint8_t>(r.ptr - slot.text);
    return {slot.text, slot.length};
  }

 private:
  static constexpr unsigned kSlotBits = 11;  // 2,048 slots of 32 bytes
  struct Slot {
    std::uint64_t bits = 0;
    std::uint8_t length = 0;  // 0: empty
    char text[23];
  };
  std::array<Slot, std::size_t{1} << kSlotBits> slots_{};
};

std::string_view recentNumberText(double value) {
  thread_local std::unique_ptr<RecentNumberTexts> recent;
  if (!recent) recent = std::make_unique<RecentNumberTexts>();
  return recent->text(value);
}

}  // namespace

void Writer::number(double value) {
  if (!std::isfinite(value)) {
    throw EncodingError("Unable to encode " + std::string(std::isnan(value) ? "NaN" : "infinity") +
                        " directly in JSON.");
  }
  beforeValue();
  if (const std::string_view text = recentNumberText(value); !text.empty()) {
    out_ += text;
    return;
  }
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

namespace {

// The offset of the first byte at or after `from` that must be written as an escape (a control,
// '"', '\\', or '/' when `slash` asks), or `size` when there is none; `highSeen` is set when a
// byte of 0x80 or above was passed over (on the way, a block scanned whole may set it for bytes
// after the stop too, which only asks for the UTF-8 check the string needs anyway).
std::size_t findEscape(const char* data, std::size_t from, std::size_t size, bool slash, bool& highSeen) {
  std::size_t i = from;
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i solidus = _mm_set1_epi8(slash ? '/' : '"');
  const __m128i lastControl = _mm_set1_epi8(0x1F);
  // The bits of the bytes in the 16 at `at` that need escaping; sets `highSeen` as it goes.
  const auto block = [&](std::size_t at) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at));
    // Unsigned v <= 0x1F: the byte is its own minimum with 0x1F.
    const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(v, lastControl), v);
    const __m128i special = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)),
                                         _mm_or_si128(_mm_cmpeq_epi8(v, solidus), control));
    if (_mm_movemask_epi8(v) != 0) highSeen = true;
    return static_cast<unsigned>(_mm_movemask_epi8(special));
  };
  for (; i + 16 <= size; i += 16) {
    if (const unsigned hits = block(i)) return i + static_cast<std::size_t>(__builtin_ctz(hits));
  }
  if (i < size && size >= 16) {
    // The last, partial block: the 16 bytes ending the string, without the ones already scanned.
    const std::size_t at = size - 16;
    const unsigned hits = block(at) >> (i - at);
    return hits != 0 ? i + static_cast<std::size_t>(__builtin_ctz(hits)) : size;
  }
#endif
  if constexpr (std::endian::native == std::endian::little) {
    // Eight bytes at a time for what is left (most keys and values are shorter than a block).
    // In each test below a hit can set flags in the bytes above it, never below, so the lowest
    // flag is always a true one.
    constexpr std::uint64_t ones = 0x0101010101010101ull;
    constexpr std::uint64_t highs = 0x8080808080808080ull;
    const auto zeroIn = [](std::uint64_t v) { return (v - ones) & ~v & highs; };
    const auto load = [&](std::size_t at) {
      std::uint64_t x;
      std::memcpy(&x, data + at, sizeof x);
      return x;
    };
    const auto hitsIn = [&](std::uint64_t x) {
      if ((x & highs) != 0) highSeen = true;
      std::uint64_t hits = ((x - ones * 0x20) & ~x & highs) | zeroIn(x ^ (ones * '"')) | zeroIn(x ^ (ones * '\\'));
      if (slash) hits |= zeroIn(x ^ (ones * '/'));
      return hits;
    };
    for (; i + 8 <= size; i += 8) {
      if (const std::uint64_t hits = hitsIn(load(i))) {
        return i + static_cast<std::size_t>(std::countr_zero(hits) / 8);
      }
    }
    if (i < size && size >= 8) {
      // The last eight bytes, moved down past the ones already scanned (which could hold a hit
      // whose borrow would spill upwards) and filled from above with a letter.
      const unsigned shift = static_cast<unsigned>(8 * (i - (size - 8)));
      const std::uint64_t x = (load(size - 8) >> shift) | ((ones * 'a') << (64 - shift));
      const std::uint64_t hits = hitsIn(x);
      return hits != 0 ? i + static_cast<std::size_t>(std::countr_zero(hits) / 8) : size;
    }
  }
  for (; i < size; ++i) {
    const auto c = static_cast<unsigned char>(data[i]);
    const std::uint8_t cls = kEscapeClass[c];
    if (cls == 0) {
      if (c == '/' && slash) return i;
    } else if (cls == 1) {
      highSeen = true;
    } else {
      return i;
    }
  }
  return size;
}

}  // namespace

bool Writer::appendEscaped(std::string_view s) {
  static constexpr char hex[] = "0123456789abcdef";
  bool high = false;
  bool escaped = false;
  const char* data = s.data();
  const std::size_t size = s.size();
  // Room for the quotes and the clean text in one step; escapes grow it as they come.
  out_.reserve(out_.size() + size + 2);
  out_ += '"';
  std::size_t runStart = 0;
  for (;;) {
    const std::size_t i = findEscape(data, runStart, size, settings_.escapeSlash, high);
    out_.append(data + runStart, i - runStart);
    if (i == size) break;
    runStart = i + 1;
    escaped = true;
    const auto c = static_cast<unsigned char>(data[i]);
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
  out_ += '"';
  if (high && !simdjson::validate_utf8(data, size)) {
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

void Writer::keyInOrder(std::string_view key) {
  Frame& f = frames_.back();
  if (!f.empty) out_ += ',';
  f.empty = false;
  appendEscaped(key);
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
