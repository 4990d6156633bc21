// A compact JSON writer that appends straight into one caller-owned string.
// It writes the exact byte forms the protocols need: no white space, "/" escaped or bare, keys of
// every object in ascending byte order when the settings ask for sorted keys (members written out
// of order are reordered when their object closes), and the shortest round-trip form of doubles.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "Support/json/settings.h"

namespace support::json {

class Writer {
 public:
  Writer(std::string& out, const EncoderSettings& settings);

  const EncoderSettings& settings() const { return settings_; }
  // Forgets any document left half written (after a value that failed), keeping the storage of
  // its bookkeeping, so one writer can serve document after document in the same buffer.
  void reset();
  std::string& buffer() { return out_; }

  void null();
  void boolean(bool value);
  void int64(std::int64_t value);
  void uint64(std::uint64_t value);
  // Throws EncodingError for NaN and infinities, which JSON cannot carry.
  void number(double value);
  // Throws EncodingError when `value` is not valid UTF-8.
  void string(std::string_view value);
  // A value already in JSON form, inserted unchanged (the caller vouches for it).
  void raw(std::string_view json);

  void beginObject();
  // The next member's key (unescaped text); must be followed by exactly one value.
  void key(std::string_view key);
  // The next member's key in its written form, quotes and colon included ("key":), for a caller
  // that writes every member of the object it opened in the order the object must show, with
  // keys that need no escape: nothing is kept for reordering the object when it closes.
  void plainKey(std::string_view quotedKeyAndColon) {
    Frame& f = frames_.back();
    if (!f.empty) out_ += ',';
    f.empty = false;
    out_ += quotedKeyAndColon;
    afterKey_ = true;
  }
  // The next member's key (unescaped text), escaped as key() escapes it, for a caller that writes
  // every member of the object it opened in the order the object must show (with sorted keys,
  // ascending by byte, as a std::map of texts holds them): nothing is kept for reordering the
  // object when it closes. Not to be mixed with key() in one object.
  void keyInOrder(std::string_view key);
  void endObject();
  void beginArray();
  void endArray();

 private:
  struct Frame {
    std::size_t open;         // offset of '{' or '['
    std::size_t firstMember;  // index into members_ of this object's first member
    bool isObject;
    bool empty = true;
    bool inOrder = true;
  };
  struct Member {
    std::size_t keyStart;  // offset of the key's opening quote
    std::size_t keyEnd;    // offset just past the key's closing quote
    bool escaped;          // the key needed escapes, so compare it unescaped
  };

  void beforeValue();
  // Returns whether anything needed an escape.
  bool appendEscaped(std::string_view s);
  void reorderMembers(const Frame& frame);

  std::string& out_;
  EncoderSettings settings_;
  std::vector<Frame> frames_;
  std::vector<Member> members_;
  std::string scratch_;
  bool afterKey_ = false;
};

}  // namespace support::json
