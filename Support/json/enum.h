// String enumerations: an `enum class` plus one constexpr table of raw values beside it.
// The codec writes a case as its raw value and reads only an exact, case-sensitive raw value;
// any other text is a dataCorrupted error ("Cannot initialize <Name> from invalid String value <text>").
//
// Declaring one (the table is found by argument-dependent lookup):
//   enum class RiskLevel { low, medium, high };
//   constexpr auto jsonEnumValues(RiskLevel) {
//     using enum RiskLevel;
//     return support::json::enumTable<RiskLevel>("RiskLevel", {{low, "low"}, {medium, "medium"}, {high, "high"}});
//   }
// or, declaring the enum and its table together:
//   SUPPORT_JSON_STRING_ENUM(RiskLevel, (low, "low"), (medium, "medium"), (high, "high"));
// and inside a record, for an enumeration nested in it (`KivoChatCancelResult::Status`):
//   SUPPORT_JSON_NESTED_STRING_ENUM(Status, (stopped, "stopped"), (notActive, "notActive"));
// A JSON value that is not a string (a number, say) is a typeMismatch error; a family whose
// enumerations count it as corrupted data declares them with
//   SUPPORT_JSON_STRING_ENUM_READING(RiskLevel, dataCorrupted, (low, "low"), ...);
// (null under a required field stays valueNotFound either way).
#pragma once

#include <array>
#include <boost/preprocessor/punctuation/comma_if.hpp>
#include <boost/preprocessor/seq/for_each_i.hpp>
#include <boost/preprocessor/tuple/elem.hpp>
#include <boost/preprocessor/variadic/to_seq.hpp>
#include <cstddef>
#include <optional>
#include <string_view>
#include <type_traits>

#include "Support/json/same_text.h"

namespace support::json {

template <class E>
struct EnumEntry {
  E value;
  std::string_view raw;
};

// How a JSON value that is not a string is refused.
enum class NonStringValue : unsigned char {
  typeMismatch,   // "Expected to decode String but found a number instead."
  dataCorrupted,  // "Cannot initialize <Name> from a value that is not a String"
};

template <class E, std::size_t N>
struct EnumTable {
  std::string_view name;  // used in error texts
  std::array<EnumEntry<E>, N> entries;
  NonStringValue nonString = NonStringValue::typeMismatch;
};

template <class E, std::size_t N>
constexpr EnumTable<E, N> enumTable(std::string_view name, const EnumEntry<E> (&entries)[N]) {
  EnumTable<E, N> t{name, {}};
  for (std::size_t i = 0; i < N; ++i) t.entries[i] = entries[i];
  return t;
}

// The same table, refusing non-string values as `reading` says.
template <class E, std::size_t N>
constexpr EnumTable<E, N> readingNonStrings(EnumTable<E, N> table, NonStringValue reading) {
  table.nonString = reading;
  return table;
}

template <class E>
concept StringEnum = std::is_enum_v<E> && requires(E e) {
  jsonEnumValues(e);
};

// The table of an enumeration as one constant object: a table copied into a function on every
// call (as a local constant can be) costs more than the lookup through it.
template <StringEnum E>
inline constexpr auto enumTableOf = jsonEnumValues(E{});

// All cases in table order.
template <StringEnum E>
constexpr auto allCases() {
  constexpr auto table = jsonEnumValues(E{});
  std::array<E, table.entries.size()> cases{};
  for (std::size_t i = 0; i < cases.size(); ++i) cases[i] = table.entries[i].value;
  return cases;
}

template <StringEnum E>
constexpr std::string_view rawValue(E value) {
  constexpr const auto& table = enumTableOf<E>;
  for (const auto& entry : table.entries) {
    if (entry.value == value) return entry.raw;
  }
  return {};
}

template <StringEnum E>
constexpr std::optional<E> fromRawValue(std::string_view raw) {
  constexpr const auto& table = enumTableOf<E>;
  for (const auto& entry : table.entries) {
    if (detail::sameText(entry.raw, raw)) return entry.value;
  }
  return std::nullopt;
}

template <StringEnum E>
constexpr std::string_view enumName() {
  return jsonEnumValues(E{}).name;
}

template <StringEnum E>
constexpr NonStringValue enumNonStringReading() {
  return jsonEnumValues(E{}).nonString;
}

}  // namespace support::json

#define SUPPORT_JSON_DETAIL_ENUM_CASE(r, data, i, pair) BOOST_PP_COMMA_IF(i) BOOST_PP_TUPLE_ELEM(2, 0, pair)
#define SUPPORT_JSON_DETAIL_ENUM_ENTRY(r, E, i, pair) \
  BOOST_PP_COMMA_IF(i) { E::BOOST_PP_TUPLE_ELEM(2, 0, pair), BOOST_PP_TUPLE_ELEM(2, 1, pair) }

// Declares `enum class E { cases... }` and its raw-value table in the current namespace.
#define SUPPORT_JSON_STRING_ENUM(E, ...)                                                                             \
  enum class E { BOOST_PP_SEQ_FOR_EACH_I(SUPPORT_JSON_DETAIL_ENUM_CASE, _, BOOST_PP_VARIADIC_TO_SEQ(__VA_ARGS__)) }; \
  constexpr auto jsonEnumValues(E) {                                                                                 \
    return ::support::json::enumTable<E>(                                                                            \
        #E, {BOOST_PP_SEQ_FOR_EACH_I(SUPPORT_JSON_DETAIL_ENUM_ENTRY, E, BOOST_PP_VARIADIC_TO_SEQ(__VA_ARGS__))});    \
  }                                                                                                                  \
  static_assert(true)

// As SUPPORT_JSON_STRING_ENUM, at class scope: the table is a friend so that lookup finds it.
#define SUPPORT_JSON_NESTED_STRING_ENUM(E, ...)                                                                      \
  enum class E { BOOST_PP_SEQ_FOR_EACH_I(SUPPORT_JSON_DETAIL_ENUM_CASE, _, BOOST_PP_VARIADIC_TO_SEQ(__VA_ARGS__)) }; \
  friend constexpr auto jsonEnumValues(E) {                                                                          \
    return ::support::json::enumTable<E>(                                                                            \
        #E, {BOOST_PP_SEQ_FOR_EACH_I(SUPPORT_JSON_DETAIL_ENUM_ENTRY, E, BOOST_PP_VARIADIC_TO_SEQ(__VA_ARGS__))});    \
  }                                                                                                                  \
  static_assert(true)

// As SUPPORT_JSON_STRING_ENUM, with the reading of non-string values named by a NonStringValue
// case (`typeMismatch` or `dataCorrupted`).
#define SUPPORT_JSON_STRING_ENUM_READING(E, nonStringReading, ...)                                                    \
  enum class E { BOOST_PP_SEQ_FOR_EACH_I(SUPPORT_JSON_DETAIL_ENUM_CASE, _, BOOST_PP_VARIADIC_TO_SEQ(__VA_ARGS__)) };  \
  constexpr auto jsonEnumValues(E) {                                                                                  \
    return ::support::json::readingNonStrings(                                                                        \
        ::support::json::enumTable<E>(                                                                                \
            #E, {BOOST_PP_SEQ_FOR_EACH_I(SUPPORT_JSON_DETAIL_ENUM_ENTRY, E, BOOST_PP_VARIADIC_TO_SEQ(__VA_ARGS__))}), \
        ::support::json::NonStringValue::nonStringReading);                                                           \
  }                                                                                                                   \
  static_assert(true)
