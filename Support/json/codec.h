// The JSON codec: encoding and decoding derived from a record's Boost.Describe field list, for
// records, string enumerations, tagged unions, optionals, lists, string-keyed maps, numbers,
// Date, Uuid, Bytes and the dynamic Value. Encoding writes straight into one string; decoding
// walks the parsed document and throws DecodingError with the coding path of the failing value.
//
// Records. A record is a plain struct described once:
//   struct KivoThing { support::Uuid id; std::string title; std::optional<int64_t> count; bool on = true; };
//   BOOST_DESCRIBE_STRUCT(KivoThing, (), (id, title, count, on))
// The JSON key is the member name (a trailing "_" is dropped, so `default_` is the key "default").
// `std::optional` members are optional fields: left out when empty, never written as null.
// Default member initializers are the defaults that ReadingRules (rules.h) may apply.
// Records with more than 52 fields (the limit of one Describe macro) are split once: describe a
// base struct holding the first fields, derive the record from it and describe the rest with the
// base listed: BOOST_DESCRIBE_STRUCT(Big, (BigHead), (...)). Inherited fields come first.
//
// Customisation points, all found by argument-dependent lookup in the type's namespace:
//   void toJSON(Writer&, const T&) / void fromJSON(const Node&, T&)   replace the derived form
//   constexpr ReadingRules jsonReadingRules(const T*)                  reading rules (rules.h)
//   void jsonValidate(const T&)                                        runs after decoding; may throw
//   constexpr auto jsonEnumValues(E)                                   string enumerations (enum.h)
//   constexpr auto jsonUnion(const std::variant<...>*)                 tagged unions (union.h)
// An override is also picked for types derived from the type it names; do not declare one on
// the base of a split record.
#pragma once

#include <algorithm>
#include <array>
#include <bitset>
#include <boost/describe/bases.hpp>
#include <boost/describe/members.hpp>
#include <boost/describe/modifiers.hpp>
#include <boost/mp11/algorithm.hpp>
#include <boost/mp11/list.hpp>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <variant>
#include <vector>

#include "Support/base64/base64.h"
#include "Support/json/declare.h"
#include "Support/json/enum.h"
#include "Support/json/error.h"
#include "Support/json/key_case.h"
#include "Support/json/node.h"
#include "Support/json/rules.h"
#include "Support/json/same_text.h"
#include "Support/json/settings.h"
#include "Support/json/union.h"
#include "Support/json/value.h"
#include "Support/json/writer.h"
#include "Support/time/date.h"
#include "Support/uuid/uuid.h"

namespace support::json {

// ---- Entry points ---------------------------------------------------------------------------

template <class T>
void encodeValue(Writer& writer, const T& value);
// `value` must be default-constructed (decoders fill in what the JSON holds).
template <class T>
void decodeValue(const Node& node, T& value);

template <class T>
void encodeAppend(std::string& out, const T& value, const EncoderSettings& settings = {}) {
  Writer writer(out, settings);
  encodeValue(writer, value);
}

template <class T>
std::string encode(const T& value, const EncoderSettings& settings = {}) {
  std::string out;
  encodeAppend(out, value, settings);
  return out;
}

template <class T>
void decode(std::string_view json, T& out, const DecoderSettings& settings = {}) {
  out = T{};
  withParsedDocument(json, settings, [&](const Node& root) { decodeValue(root, out); });
}

template <class T>
T decode(std::string_view json, const DecoderSettings& settings = {}) {
  T out{};
  withParsedDocument(json, settings, [&](const Node& root) { decodeValue(root, out); });
  return out;
}

// ---- Scalars (codec.cpp) --------------------------------------------------------------------

// Throws valueNotFound for null, typeMismatch otherwise.
[[noreturn]] void throwUnexpected(const Node& node, std::string_view expectedType);
bool decodeBool(const Node& node);
std::int64_t decodeSigned(const Node& node, std::int64_t min, std::int64_t max, std::string_view typeName);
std::uint64_t decodeUnsigned(const Node& node, std::uint64_t max, std::string_view typeName);
double decodeDouble(const Node& node);
float decodeFloat(const Node& node);
// Inline: strings are the most common value, and the check is one compare.
inline std::string_view decodeStringView(const Node& node) {
  if (node.type() != NodeType::string) throwUnexpected(node, "String");
  return node.stringValue();
}
void encodeDate(Writer& writer, Date date);
Date decodeDate(const Node& node);
// The current time of the decoding `node` belongs to, from its settings' clock.
Date decodingTime(const Node& node);
void encodeUuid(Writer& writer, const Uuid& id);
Uuid decodeUuid(const Node& node);
void encodeBytes(Writer& writer, const Bytes& bytes);
Bytes decodeBytes(const Node& node);
// The member with this declared key, honouring the reader's key form.
std::optional<Node> findMember(const Node& object, std::string_view declaredKey);
// The key written for a declared name under the writer's key form.
std::string writtenKey(const Writer& writer, std::string_view declaredKey);
[[noreturn]] void throwUnknownKey(const ReadingRules& rules, std::string_view key);
// The first key of `object` (in document order) outside `allowed` fails through throwUnknownKey.
// A value that is no object passes.
void checkAllowedKeys(const Node& object, std::span<const std::string_view> allowed, const ReadingRules& rules);
// dataCorrupted "Cannot initialize <name> from a value that is not a String".
[[noreturn]] void throwNonStringCase(std::string_view name);
[[noreturn]] void throwUnknownCase(std::string_view name, std::string_view message, std::string_view tag,
                                   std::string_view key);

namespace detail {

// Poison pills: only argument-dependent lookup may find the customisation functions.
void toJSON() = delete;
void fromJSON() = delete;
void jsonValidate() = delete;
void jsonReadingRules() = delete;
void jsonUnion() = delete;

template <class T>
concept HasToJSON = requires(Writer& w, const T& v) {
  toJSON(w, v);
};
template <class T>
concept HasFromJSON = requires(const Node& n, T& v) {
  fromJSON(n, v);
};
template <class T>
concept HasValidate = requires(const T& v) {
  jsonValidate(v);
};

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
struct IsVector : std::false_type {};
template <class T, class A>
struct IsVector<std::vector<T, A>> : std::true_type {};
template <class T>
struct IsStringMap : std::false_type {};
template <class V, class C, class A>
struct IsStringMap<std::map<std::string, V, C, A>> : std::true_type {};
template <class V, class H, class E, class A>
struct IsStringMap<std::unordered_map<std::string, V, H, E, A>> : std::true_type {};
template <class T>
struct IsVariant : std::false_type {};
template <class... T>
struct IsVariant<std::variant<T...>> : std::true_type {};

template <class T>
concept Record = boost::describe::has_describe_members<T>::value;
template <class V>
concept TaggedUnion = IsVariant<V>::value && requires {
  jsonUnion(static_cast<const V*>(nullptr));
};

template <class T>
using Members = boost::describe::describe_members<T, boost::describe::mod_public | boost::describe::mod_inherited>;

template <class T>
constexpr std::string_view intName() {
  constexpr bool s = std::is_signed_v<T>;
  switch (sizeof(T)) {
    case 1: return s ? "Int8" : "UInt8";
    case 2: return s ? "Int16" : "UInt16";
    case 4: return s ? "Int32" : "UInt32";
    default: return s ? "Int64" : "UInt64";
  }
}

template <class T>
constexpr ReadingRules readingRules() {
  if constexpr (requires { T::jsonRules; }) {
    return T::jsonRules;
  } else if constexpr (requires { jsonReadingRules(static_cast<const T*>(nullptr)); }) {
    return jsonReadingRules(static_cast<const T*>(nullptr));
  } else {
    return ReadingRules{};
  }
}

constexpr std::string_view keyOf(const char* memberName) {
  std::string_view s(memberName);
  if (s.size() > 1 && s.back() == '_') s.remove_suffix(1);
  return s;
}

constexpr bool contains(std::span<const std::string_view> list, std::string_view s) {
  for (std::string_view e : list) {
    if (e == s) return true;
  }
  return false;
}

// Field names, written keys and lookup tables of one record type, built once.
template <class T>
struct RecordInfo {
  static constexpr std::size_t N = boost::mp11::mp_size<Members<T>>::value;
  std::array<std::string_view, N> names{};
  std::array<std::string, N> snakeNames{};
  std::array<std::uint16_t, N> sortedByName{};   // field indexes, ascending by declared key
  std::array<std::uint16_t, N> sortedBySnake{};  // field indexes, ascending by snake_case key
  // Each key's written form, "key":, when no key of the record needs an escape (member names
  // are identifiers, so in practice always); empty otherwise.
  std::array<std::string, N> plainNames{};
  std::array<std::string, N> plainSnakeNames{};
  std::bitset<N> defaulted;
  std::bitset<N> mustBePresent;  // neither optional nor defaulted: missing is keyNotFound

  RecordInfo() {
    constexpr ReadingRules rules = readingRules<T>();
    std::size_t i = 0;
    boost::mp11::mp_for_each<Members<T>>([&](auto D) {
      names[i] = keyOf(D.name);
      snakeNames[i] = toSnakeCase(names[i]);
      const bool isOptional = IsOptional<std::remove_cvref_t<decltype(std::declval<T&>().*D.pointer)>>::value;
      const bool byDefault = rules.missingKey == MissingKey::useDefault ? !contains(rules.required, names[i])
                                                                        : contains(rules.defaulted, names[i]);
      defaulted[i] = !isOptional && byDefault;
      mustBePresent[i] = !isOptional && !byDefault;
      sortedByName[i] = sortedBySnake[i] = static_cast<std::uint16_t>(i);
      ++i;
    });
    std::sort(sortedByName.begin(), sortedByName.end(), [&](auto a, auto b) { return names[a] < names[b]; });
    std::sort(sortedBySnake.begin(), sortedBySnake.end(),
              [&](auto a, auto b) { return snakeNames[a] < snakeNames[b]; });
    const auto plain = [](std::string_view key) {
      return std::all_of(key.begin(), key.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
      });
    };
    if (std::all_of(names.begin(), names.end(), plain) && std::all_of(snakeNames.begin(), snakeNames.end(), plain)) {
      for (std::size_t k = 0; k < N; ++k) {
        plainNames[k] = "\"" + std::string(names[k]) + "\":";
        plainSnakeNames[k] = "\"" + snakeNames[k] + "\":";
      }
    }
  }

  // The field index of a declared key, or -1. Writers usually emit keys in declaration or sorted
  // order, so `hint` (the caller's position in that order) is tried before searching.
  int find(std::string_view key, std::size_t& hint) const {
    // Absent optional fields leave gaps, so look a few places ahead before searching.
    for (std::size_t k = hint; k < N && k < hint + 3; ++k) {
      const std::size_t guess = sortedByName[k];
      if (sameText(names[guess], key)) {
        hint = k + 1;
        return static_cast<int>(guess);
      }
    }
    if constexpr (N <= 8) {
      for (std::size_t i = 0; i < N; ++i) {
        if (sameText(names[i], key)) return static_cast<int>(i);
      }
      return -1;
    } else {
      std::size_t lo = 0, hi = N;
      while (lo < hi) {
        const std::size_t mid = (lo + hi) / 2;
        if (names[sortedByName[mid]] < key) {
          lo = mid + 1;
        } else {
          hi = mid;
        }
      }
      if (lo < N && names[sortedByName[lo]] == key) {
        hint = lo + 1;
        return sortedByName[lo];
      }
      return -1;
    }
  }
};

template <class T>
const RecordInfo<T>& recordInfo() {
  static const RecordInfo<T> info;
  return info;
}

template <class T>
void encodeBuiltin(Writer& w, const T& v);
template <class T>
void decodeBuiltin(const Node& n, T& v);

// `plainKey` is the key's written form when the caller owns the object and writes it in order
// (see Writer::plainKey), or empty.
template <bool OmitIfDefault, class M>
void encodeField(Writer& w, std::string_view key, std::string_view plainKey, const M& member, const M* defaultValue) {
  if constexpr (IsOptional<M>::value) {
    if (!member) return;
  } else if constexpr (OmitIfDefault) {
    if (member == *defaultValue) return;
  }
  if (plainKey.empty()) {
    w.key(key);
  } else {
    w.plainKey(plainKey);
  }
  try {
    if constexpr (IsOptional<M>::value) {
      encodeValue(w, *member);
    } else {
      encodeValue(w, member);
    }
  } catch (EncodingError& e) {
    e.prependKey(key);
    throw;
  }
}

// Writes the record's fields into the object the writer has open. `OwnsObject`: the object holds
// nothing else, so its keys, written in its final order, need no bookkeeping for reordering.
template <class T, bool OwnsObject = false>
void encodeMembers(Writer& w, const T& v) {
  if constexpr (std::is_same_v<T, std::monostate>) {
    (void)w;
    (void)v;
  } else {
    static_assert(Record<T>, "type has no JSON form: describe it, or give it toJSON/fromJSON");
    using L = Members<T>;
    constexpr std::size_t N = boost::mp11::mp_size<L>::value;
    const RecordInfo<T>& info = recordInfo<T>();
    const bool snake = w.settings().keys == KeyForm::snakeCase;
    auto writeField = [&](auto I) {
      using D = boost::mp11::mp_at_c<L, I>;
      using M = std::remove_cvref_t<decltype(v.*D::pointer)>;
      const std::string_view key = snake ? std::string_view(info.snakeNames[I]) : info.names[I];
      std::string_view plainKey;
      if constexpr (OwnsObject) plainKey = snake ? info.plainSnakeNames[I] : info.plainNames[I];
      static constexpr ReadingRules rules = readingRules<T>();
      constexpr bool omit = contains(rules.omitWhenDefault, keyOf(D::name));
      const M* defaultValue = nullptr;
      if constexpr (omit) {
        static const T defaults{};
        defaultValue = &(defaults.*D::pointer);
      }
      encodeField<omit>(w, key, plainKey, v.*D::pointer, defaultValue);
    };
    if constexpr (N > 0) {
      if (w.settings().sortedKeys) {
        const auto& order = snake ? info.sortedBySnake : info.sortedByName;
        for (std::size_t k = 0; k < N; ++k) boost::mp11::mp_with_index<N>(order[k], writeField);
      } else {
        boost::mp11::mp_for_each<boost::mp11::mp_iota_c<N>>(writeField);
      }
    }
  }
}

template <class T>
void encodeRecord(Writer& w, const T& v) {
  w.beginObject();
  encodeMembers<T, true>(w, v);
  w.endObject();
}

// The per-field entry of `list` for field `name`, or null.
template <class Entry>
constexpr const Entry* fieldEntry(std::span<const Entry> list, std::string_view name) {
  for (const Entry& e : list) {
    if (e.field == name) return &e;
  }
  return nullptr;
}

template <class M>
void decodeField(const Node& slot, bool present, M& member, std::string_view name, bool defaulted,
                 const ReadingRules& rules) {
  if (!present) {
    if constexpr (!IsOptional<M>::value) {
      if (!defaulted) throw DecodingError::keyNotFound(name);
    }
    return;
  }
  if (!rules.nullTypeNames.empty() && slot.isNull()) {
    if (const NullTypeName* named = fieldEntry(rules.nullTypeNames, name)) {
      DecodingError e = DecodingError::valueNotFound(named->typeName);
      e.prependKey(name);
      throw e;
    }
  }
  if (slot.isNull() && (IsOptional<M>::value || defaulted)) {
    if (rules.explicitNull == ExplicitNull::refuse) {
      DecodingError e = DecodingError::dataCorrupted(std::string(rules.explicitNullMessage));
      e.prependKey(name);
      throw e;
    }
    if constexpr (IsOptional<M>::value) {
      if (rules.explicitNull == ExplicitNull::absent) member.reset();
    }
    return;
  }
  try {
    if (!rules.allowedKeys.empty()) {
      if (const AllowedKeys* allowed = fieldEntry(rules.allowedKeys, name))
        checkAllowedKeys(slot, allowed->keys, rules);
    }
    if constexpr (IsOptional<M>::value) {
      member.emplace();
      decodeValue(slot, *member);
    } else {
      decodeValue(slot, member);
    }
  } catch (DecodingError& e) {
    e.prependKey(name);
    throw;
  }
}

// The member found for each field of a record while its object is scanned, kept as its place
// in the parsed document (whole nodes copied in and out of the slots cost measurably more).
template <std::size_t N>
class FieldSlots {
 public:
  explicit FieldSlots(const Node& object) : context_(&object.context()) {}
  bool present(std::size_t i) const { return words_[i] != nullptr; }
  Node node(std::size_t i) const { return present(i) ? NodeAccess::at(words_[i], context_) : Node(); }
  // The first of duplicated keys holds.
  void offer(std::size_t i, const Node& value) {
    if (words_[i] == nullptr) words_[i] = NodeAccess::word(value);
  }

 private:
  const DecodeContext* context_;
  std::array<const std::uint64_t*, N> words_{};
};

// The declared name a reader's key stands for. Only keys with a "_" change under the snake_case
// conversion, so the rest are used as they are, without copying.
inline std::string_view declaredName(std::string_view key, bool snake, std::string& scratch) {
  if (!snake || key.find('_') == std::string_view::npos) return key;
  return fromSnakeCase(key, scratch);
}

// One pass over the object's members, in document order: each member goes to its field's slot;
// the first unknown key fails the read when the record refuses unknown keys.
template <class T, std::size_t N>
void collectMembers(const Node& n, FieldSlots<N>& slots, std::span<const std::string_view> extraKeys) {
  static constexpr ReadingRules rules = readingRules<T>();
  const RecordInfo<T>& info = recordInfo<T>();
  const bool snake = n.settings().keys == KeyForm::snakeCase;
  std::string scratch;
  std::size_t hint = 0;
  n.forEachMember([&](std::string_view key, const Node& value) {
    const int i = info.find(declaredName(key, snake, scratch), hint);
    if (i >= 0) {
      slots.offer(static_cast<std::size_t>(i), value);
      return;
    }
    if constexpr (rules.unknownKeys == UnknownKeys::refuse) {
      if (!contains(extraKeys, key)) throwUnknownKey(rules, key);
    }
  });
}

// Reads the record's fields from `n` the careful way: all members are matched before any field is
// decoded, so an unknown key wins over a bad value, and fields then fail in declaration order.
template <class T>
void decodeMembersInOrder(const Node& n, T& out, std::span<const std::string_view> extraKeys) {
  using L = Members<T>;
  constexpr std::size_t N = boost::mp11::mp_size<L>::value;
  [[maybe_unused]] static constexpr ReadingRules rules = readingRules<T>();
  [[maybe_unused]] const RecordInfo<T>& info = recordInfo<T>();
  FieldSlots<N> slots(n);
  collectMembers<T>(n, slots, extraKeys);
  boost::mp11::mp_for_each<boost::mp11::mp_iota_c<N>>([&](auto I) {
    using D = boost::mp11::mp_at_c<L, I>;
    decodeField(slots.node(I), slots.present(I), out.*D::pointer, info.names[I], info.defaulted[I], rules);
  });
}

// Reads the record's fields from `n` the quick way: each member straight into its field as the
// object is walked. It gives the careful way's result whenever the record reads without error
// (fields are independent, the first of duplicated keys holds); on any failure it just throws,
// and the caller reads again the careful way to report the error that way's order names.
template <class T>
void decodeMembersInOnePass(const Node& n, T& out, std::span<const std::string_view> extraKeys) {
  using L = Members<T>;
  constexpr std::size_t N = boost::mp11::mp_size<L>::value;
  [[maybe_unused]] static constexpr ReadingRules rules = readingRules<T>();
  const RecordInfo<T>& info = recordInfo<T>();
  const bool snake = n.settings().keys == KeyForm::snakeCase;
  std::string scratch;
  std::size_t hint = 0;
  std::bitset<N> seen;
  n.forEachMember([&](std::string_view key, const Node& value) {
    const int i = info.find(declaredName(key, snake, scratch), hint);
    if (i < 0) {
      if constexpr (rules.unknownKeys == UnknownKeys::refuse) {
        if (!contains(extraKeys, key)) throwUnknownKey(rules, key);
      }
      return;
    }
    if constexpr (N > 0) {
      const auto at = static_cast<std::size_t>(i);
      if (seen[at]) return;
      seen.set(at);
      boost::mp11::mp_with_index<N>(at, [&](auto I) {
        using D = boost::mp11::mp_at_c<L, I>;
        decodeField(value, true, out.*D::pointer, info.names[I], info.defaulted[I], rules);
      });
    }
  });
  if ((info.mustBePresent & ~seen).any()) throw DecodingError::keyNotFound("");
}

// Set on this thread while a record is read again the careful way: what lies inside it is then
// read the careful way at once, so an error deep in a document costs each enclosing record one
// more reading, not twice as many as the record inside it.
inline constinit thread_local bool readingCarefully = false;

// Reads the record's fields from `n`; `extraKeys` are keys of an enclosing union that an
// unknown-key check must let pass. Errors are those of the careful way (decodeMembersInOrder).
template <class T>
void decodeMembers(const Node& n, T& out, std::span<const std::string_view> extraKeys = {}) {
  if constexpr (std::is_same_v<T, std::monostate>) {
    (void)n;
    (void)out;
    (void)extraKeys;
  } else {
    static_assert(Record<T>, "type has no JSON form: describe it, or give it toJSON/fromJSON");
    if (n.type() != NodeType::object) throwUnexpected(n, "Dictionary<String, Any>");
    if (readingCarefully) {
      decodeMembersInOrder(n, out, extraKeys);
      return;
    }
    try {
      decodeMembersInOnePass(n, out, extraKeys);
    } catch (...) {
      struct Careful {
        Careful() { readingCarefully = true; }
        ~Careful() { readingCarefully = false; }
      } careful;
      // The careful way starts, as every decoder does, from a default-constructed value.
      out = T{};
      decodeMembersInOrder(n, out, extraKeys);
    }
  }
}

// A function keeps the compiler from judging a hook that is known at compile time.
template <class Fn>
bool hasHook(Fn* fn) {
  return fn != nullptr;
}

template <class T>
void decodeRecord(const Node& n, T& out, std::span<const std::string_view> extraKeys = {}) {
  static constexpr ReadingRules rules = readingRules<T>();
  if (hasHook(rules.mapError)) {
    try {
      decodeMembers(n, out, extraKeys);
    } catch (const DecodingError& e) {
      rules.mapError(e);
      throw;
    }
  } else {
    decodeMembers(n, out, extraKeys);
  }
  if constexpr (HasValidate<T>) jsonValidate(static_cast<const T&>(out));
}

template <class V>
void encodeUnion(Writer& w, const V& v) {
  static constexpr auto table = jsonUnion(static_cast<const V*>(nullptr));
  constexpr std::size_t N = std::variant_size_v<V>;
  static_assert(table.cases.size() == N, "one union case per variant alternative");
  const bool snake = w.settings().keys == KeyForm::snakeCase;
  w.beginObject();
  if constexpr (table.discriminator.empty()) {
    boost::mp11::mp_with_index<N>(v.index(), [&](auto I) {
      w.key(writtenKey(w, table.cases[I].tag));
      encodeValue(w, std::get<I>(v));
    });
    w.endObject();
    return;
  }
  w.key(snake ? writtenKey(w, table.discriminator) : std::string(table.discriminator));
  w.string(table.cases[v.index()].tag);
  boost::mp11::mp_with_index<N>(v.index(), [&](auto I) {
    const auto& payload = std::get<I>(v);
    constexpr std::string_view payloadKey = table.cases[I].payloadKey;
    if constexpr (!payloadKey.empty()) {
      w.key(writtenKey(w, payloadKey));
      encodeValue(w, payload);
    } else {
      encodeMembers(w, payload);
    }
  });
  w.endObject();
}

// The one-key form: exactly one member names a case (a repeated key counts once, the first
// holding); other members are ignored.
template <class V, class Table>
void decodeOneKeyUnion(const Node& n, V& out, const Table& table) {
  constexpr std::size_t N = std::variant_size_v<V>;
  const bool snake = n.settings().keys == KeyForm::snakeCase;
  std::string scratch;
  std::bitset<N> seen;
  std::size_t index = N;
  std::optional<Node> payloadNode;
  n.forEachMember([&](std::string_view key, const Node& value) {
    const std::string_view declared = declaredName(key, snake, scratch);
    for (std::size_t i = 0; i < N; ++i) {
      if (seen[i] || table.cases[i].tag != declared) continue;
      seen.set(i);
      if (index == N) {
        index = i;
        payloadNode = value;
      }
    }
  });
  if (seen.count() != 1) {
    throw DecodingError(DecodingErrorKind::typeMismatch, std::string(oneKeyUnionCountMessage));
  }
  boost::mp11::mp_with_index<N>(index, [&](auto I) {
    try {
      auto& payload = out.template emplace<I>();
      // A payload-free case still holds an object.
      if constexpr (std::is_same_v<std::remove_cvref_t<decltype(payload)>, std::monostate>) {
        if (payloadNode->type() != NodeType::object) throwUnexpected(*payloadNode, "Dictionary<String, Any>");
      }
      decodeValue(*payloadNode, payload);
    } catch (DecodingError& e) {
      e.prependKey(table.cases[I].tag);
      throw;
    }
  });
}

template <class V>
void decodeUnion(const Node& n, V& out) {
  static constexpr auto table = jsonUnion(static_cast<const V*>(nullptr));
  constexpr std::size_t N = std::variant_size_v<V>;
  static_assert(table.cases.size() == N, "one union case per variant alternative");
  if (n.type() != NodeType::object) throwUnexpected(n, "Dictionary<String, Any>");
  if constexpr (table.discriminator.empty()) {
    decodeOneKeyUnion<V>(n, out, table);
    return;
  }
  std::string_view key = table.discriminator;
  std::optional<Node> tagNode = findMember(n, key);
  if (!table.options.fallbackDiscriminator.empty() && (!tagNode || tagNode->isNull())) {
    key = table.options.fallbackDiscriminator;
    tagNode = findMember(n, key);
  }
  if (!tagNode) throw DecodingError::keyNotFound(key);
  std::string_view tag;
  try {
    tag = decodeStringView(*tagNode);
  } catch (DecodingError& e) {
    e.prependKey(key);
    throw;
  }
  std::size_t index = N;
  for (std::size_t i = 0; i < N; ++i) {
    if (table.cases[i].tag == tag) {
      index = i;
      break;
    }
  }
  if (index == N) throwUnknownCase(table.name, table.options.unknownCaseMessage, tag, key);
  boost::mp11::mp_with_index<N>(index, [&](auto I) {
    auto& payload = out.template emplace<I>();
    constexpr std::string_view payloadKey = table.cases[I].payloadKey;
    if constexpr (!payloadKey.empty()) {
      const std::optional<Node> payloadNode = findMember(n, payloadKey);
      if (!payloadNode) throw DecodingError::keyNotFound(payloadKey);
      try {
        decodeValue(*payloadNode, payload);
      } catch (DecodingError& e) {
        e.prependKey(payloadKey);
        throw;
      }
    } else {
      const std::string_view discriminators[] = {table.discriminator, table.options.fallbackDiscriminator};
      decodeRecord(n, payload, discriminators);
    }
  });
}

template <class T>
void encodeBuiltin(Writer& w, const T& v) {
  if constexpr (std::is_same_v<T, bool>) {
    w.boolean(v);
  } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
    w.int64(v);
  } else if constexpr (std::is_integral_v<T>) {
    w.uint64(v);
  } else if constexpr (std::is_floating_point_v<T>) {
    w.number(static_cast<double>(v));
  } else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::string_view>) {
    w.string(v);
  } else if constexpr (std::is_same_v<T, Date>) {
    encodeDate(w, v);
  } else if constexpr (std::is_same_v<T, Uuid>) {
    encodeUuid(w, v);
  } else if constexpr (std::is_same_v<T, Bytes>) {
    encodeBytes(w, v);
  } else if constexpr (StringEnum<T>) {
    w.string(rawValue(v));
  } else if constexpr (IsOptional<T>::value) {
    if (v) {
      encodeValue(w, *v);
    } else {
      w.null();
    }
  } else if constexpr (IsVector<T>::value) {
    w.beginArray();
    std::size_t index = 0;
    try {
      for (const auto& e : v) {
        encodeValue(w, e);
        ++index;
      }
    } catch (EncodingError& e) {
      e.prependIndex(index);
      throw;
    }
    w.endArray();
  } else if constexpr (IsStringMap<T>::value) {
    w.beginObject();
    for (const auto& [key, e] : v) {
      w.key(key);
      try {
        encodeValue(w, e);
      } catch (EncodingError& error) {
        error.prependKey(key);
        throw;
      }
    }
    w.endObject();
  } else if constexpr (TaggedUnion<T>) {
    encodeUnion(w, v);
  } else {
    encodeRecord(w, v);
  }
}

template <class T>
void decodeBuiltin(const Node& n, T& v) {
  if constexpr (std::is_same_v<T, bool>) {
    v = decodeBool(n);
  } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
    v = static_cast<T>(decodeSigned(n, std::numeric_limits<T>::min(), std::numeric_limits<T>::max(), intName<T>()));
  } else if constexpr (std::is_integral_v<T>) {
    v = static_cast<T>(decodeUnsigned(n, std::numeric_limits<T>::max(), intName<T>()));
  } else if constexpr (std::is_same_v<T, float>) {
    v = decodeFloat(n);
  } else if constexpr (std::is_floating_point_v<T>) {
    v = static_cast<T>(decodeDouble(n));
  } else if constexpr (std::is_same_v<T, std::string>) {
    const std::string_view text = decodeStringView(n);
    // A text longer than the string holds is made to size and moved in: one allocation of its own
    // length, without the general replace path's checks and growth.
    if (text.size() > v.capacity()) {
      v = std::string(text);
    } else {
      v.assign(text);
    }
  } else if constexpr (std::is_same_v<T, Date>) {
    v = decodeDate(n);
  } else if constexpr (std::is_same_v<T, Uuid>) {
    v = decodeUuid(n);
  } else if constexpr (std::is_same_v<T, Bytes>) {
    v = decodeBytes(n);
  } else if constexpr (StringEnum<T>) {
    if constexpr (enumNonStringReading<T>() == NonStringValue::dataCorrupted) {
      if (n.type() != NodeType::string && !n.isNull()) throwNonStringCase(enumName<T>());
    }
    const std::string_view raw = decodeStringView(n);
    const std::optional<T> value = fromRawValue<T>(raw);
    if (!value) throwUnknownCase(enumName<T>(), {}, raw, {});
    v = *value;
  } else if constexpr (IsOptional<T>::value) {
    if (n.isNull()) {
      v.reset();
    } else {
      decodeValue(n, v.emplace());
    }
  } else if constexpr (IsVector<T>::value) {
    if (n.type() != NodeType::array) throwUnexpected(n, "Array<Any>");
    v.clear();
    v.reserve(n.size());
    n.forEachElement([&](std::size_t i, const Node& e) {
      try {
        decodeValue(e, v.emplace_back());
      } catch (DecodingError& error) {
        error.prependIndex(i);
        throw;
      }
    });
  } else if constexpr (IsStringMap<T>::value) {
    if (n.type() != NodeType::object) throwUnexpected(n, "Dictionary<String, Any>");
    v.clear();
    n.forEachMember([&](std::string_view key, const Node& e) {
      const auto [at, added] = v.try_emplace(std::string(key));
      if (!added) return;  // the first of duplicated keys holds
      try {
        decodeValue(e, at->second);
      } catch (DecodingError& error) {
        error.prependKey(key);
        throw;
      }
    });
  } else if constexpr (TaggedUnion<T>) {
    decodeUnion(n, v);
  } else {
    decodeRecord(n, v);
  }
}

}  // namespace detail

template <class T>
void encodeValue(Writer& writer, const T& value) {
  if constexpr (detail::HasToJSON<T>) {
    toJSON(writer, value);
  } else {
    detail::encodeBuiltin(writer, value);
  }
}

template <class T>
void decodeValue(const Node& node, T& value) {
  if constexpr (detail::HasFromJSON<T>) {
    fromJSON(node, value);
  } else {
    detail::decodeBuiltin(node, value);
  }
}

// The derived form, bypassing any override of T itself: for SUPPORT_JSON_DEFINE and for
// overrides that add a step around the derived form (validate before writing, say).
template <class T>
void encodeDerived(Writer& writer, const T& value) {
  detail::encodeBuiltin(writer, value);
}
template <class T>
void decodeDerived(const Node& node, T& value) {
  detail::decodeBuiltin(node, value);
}

// Builds the dataCorrupted error a record family uses to wrap a failed validation: the given
// text, an empty coding path that stays empty as the error travels outward.
inline DecodingError validationFailure(std::string text) {
  DecodingError e = DecodingError::dataCorrupted(std::move(text));
  e.withFixedPath();
  return e;
}

}  // namespace support::json

// Defines the functions SUPPORT_JSON_DECLARE declared, with the derived form.
#define SUPPORT_JSON_DEFINE(T)                                                                                    \
  void toJSON(::support::json::Writer& writer, const T& value) { ::support::json::encodeDerived(writer, value); } \
  void fromJSON(const ::support::json::Node& node, T& value) { ::support::json::decodeDerived(node, value); }     \
  static_assert(true)
