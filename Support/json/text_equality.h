// Equality and hashing for records whose texts compare under canonical equivalence: "é" written
// precomposed equals "e" + U+0301. Derived from the record's Boost.Describe field list, like the
// codec; a record opts in with
//   friend bool operator==(const KivoThing& a, const KivoThing& b) { return support::json::canonicalEqual(a, b); }
// and hashes with support::json::CanonicalHash. Texts compare by support::text::canonicallyEqual
// and hash by their NFC form; optionals, lists, maps and variants compare element by element
// (absent differs from empty); a nested record compares by its own operator==, which for records
// of the same family is this equality again. Dates, numbers, UUIDs and bytes compare exactly.
#pragma once

#include <boost/describe/members.hpp>
#include <boost/describe/modifiers.hpp>
#include <boost/mp11/algorithm.hpp>
#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "Support/json/record_hash.h"
#include "Support/text/normalization.h"

namespace support::json {

namespace text_equality_detail {
template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
struct IsSequence : std::false_type {};
template <class T, class A>
struct IsSequence<std::vector<T, A>> : std::true_type {};
template <class K, class V, class C, class A>
struct IsSequence<std::map<K, V, C, A>> : std::true_type {};
template <class T>
struct IsVariant : std::false_type {};
template <class... T>
struct IsVariant<std::variant<T...>> : std::true_type {};
template <class T>
struct IsPair : std::false_type {};
template <class A, class B>
struct IsPair<std::pair<A, B>> : std::true_type {};

template <class T>
bool fieldEqual(const T& a, const T& b);

template <class T>
bool fieldEqual(const T& a, const T& b) {
  if constexpr (std::is_same_v<T, std::string>) {
    return support::text::canonicallyEqual(a, b);
  } else if constexpr (IsOptional<T>::value) {
    if (a.has_value() != b.has_value()) return false;
    return !a.has_value() || fieldEqual(*a, *b);
  } else if constexpr (IsSequence<T>::value) {
    if (a.size() != b.size()) return false;
    auto ib = b.begin();
    for (auto ia = a.begin(); ia != a.end(); ++ia, ++ib) {
      if (!fieldEqual(*ia, *ib)) return false;
    }
    return true;
  } else if constexpr (IsPair<T>::value) {
    return fieldEqual(a.first, b.first) && fieldEqual(a.second, b.second);
  } else if constexpr (IsVariant<T>::value) {
    if (a.index() != b.index()) return false;
    return std::visit(
        [&](const auto& left) {
          using Alt = std::decay_t<decltype(left)>;
          return fieldEqual(left, std::get<Alt>(b));
        },
        a);
  } else {
    return a == b;  // nested records by their own equality; scalars exactly
  }
}

template <class T>
void canonicalHashAppend(std::size_t& seed, const T& v) {
  if constexpr (std::is_same_v<T, std::string>) {
    hashCombine(seed, std::hash<std::string>{}(support::text::nfc(v)));
  } else if constexpr (IsOptional<T>::value) {
    hashCombine(seed, v.has_value());
    if (v) canonicalHashAppend(seed, *v);
  } else if constexpr (IsSequence<T>::value) {
    hashCombine(seed, v.size());
    for (const auto& e : v) canonicalHashAppend(seed, e);
  } else if constexpr (IsPair<T>::value) {
    canonicalHashAppend(seed, v.first);
    canonicalHashAppend(seed, v.second);
  } else if constexpr (IsVariant<T>::value) {
    hashCombine(seed, v.index());
    std::visit([&](const auto& alt) { canonicalHashAppend(seed, alt); }, v);
  } else if constexpr (boost::describe::has_describe_members<T>::value) {
    using L = boost::describe::describe_members<T, boost::describe::mod_public | boost::describe::mod_inherited>;
    boost::mp11::mp_for_each<L>([&](auto D) { canonicalHashAppend(seed, v.*D.pointer); });
  } else {
    hashAppend(seed, v);
  }
}
}  // namespace text_equality_detail

// Field-by-field equality of two described records under canonical text equivalence.
template <class T>
bool canonicalEqual(const T& a, const T& b) {
  static_assert(boost::describe::has_describe_members<T>::value, "canonicalEqual needs a described record");
  bool equal = true;
  using L = boost::describe::describe_members<T, boost::describe::mod_public | boost::describe::mod_inherited>;
  boost::mp11::mp_for_each<L>([&](auto D) {
    if (equal) equal = text_equality_detail::fieldEqual(a.*D.pointer, b.*D.pointer);
  });
  return equal;
}

// Text equality on its own, for evaluators that compare texts outside a record.
inline bool sameTextCanonically(std::string_view a, std::string_view b) {
  return support::text::canonicallyEqual(a, b);
}

// A hash consistent with canonicalEqual (and with byte equality): texts are fed in NFC form.
template <class T>
std::size_t canonicalHashValue(const T& v) {
  std::size_t seed = 0;
  text_equality_detail::canonicalHashAppend(seed, v);
  return seed;
}

struct CanonicalHash {
  template <class T>
  std::size_t operator()(const T& v) const {
    return canonicalHashValue(v);
  }
};

}  // namespace support::json
