// Hashing derived from a record's Boost.Describe field list, to pair with a defaulted operator==:
//   std::unordered_set<KivoThing, support::json::RecordHash> seen;
// Fields are fed in declaration order (inherited fields first); optionals feed their presence,
// lists their length, variants their case position, then the held values.
#pragma once

#include <boost/describe/members.hpp>
#include <boost/describe/modifiers.hpp>
#include <boost/mp11/algorithm.hpp>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <variant>
#include <vector>

#include "Support/base64/base64.h"
#include "Support/json/value.h"
#include "Support/time/date.h"
#include "Support/uuid/uuid.h"

namespace support::json {

// The shifts fold the old seed into the new one, so the order of calls matters: feeding a and then
// b generally gives another result than b and then a. An h of 0 still changes a zero seed, because
// the constant is added.
inline void hashCombine(std::size_t& seed, std::size_t h) {
  seed ^= h + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

template <class T>
void hashAppend(std::size_t& seed, const T& v);

namespace hash_detail {
template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
struct IsVector : std::false_type {};
template <class T, class A>
struct IsVector<std::vector<T, A>> : std::true_type {};
template <class T>
struct IsMap : std::false_type {};
template <class K, class V, class C, class A>
struct IsMap<std::map<K, V, C, A>> : std::true_type {};
template <class T>
struct IsVariant : std::false_type {};
template <class... T>
struct IsVariant<std::variant<T...>> : std::true_type {};
}  // namespace hash_detail

// Branch order matters: the first match wins, so the types named at the top hash as whole values
// whatever their own structure. Const is stripped by deduction, which lets the const key of a map
// entry match the same branch as a plain one.
template <class T>
void hashAppend(std::size_t& seed, const T& v) {
  using namespace hash_detail;
  if constexpr (std::is_same_v<T, Bytes>) {
    hashCombine(seed, std::hash<std::string_view>{}(v.view()));
  } else if constexpr (std::is_same_v<T, Value>) {
    hashCombine(seed, std::hash<std::string>{}(serialize(v)));  // members are held sorted
  } else if constexpr (std::is_same_v<T, Date>) {
    hashCombine(seed, std::hash<double>{}(v.timeIntervalSinceReferenceDate()));
  } else if constexpr (std::is_enum_v<T>) {
    hashCombine(seed, std::hash<std::underlying_type_t<T>>{}(static_cast<std::underlying_type_t<T>>(v)));
  } else if constexpr (IsOptional<T>::value) {
    // Presence goes in first, so an empty optional feeds only 0, while one holding 0 feeds 1 and
    // then the value's hash.
    hashCombine(seed, v.has_value());
    if (v) hashAppend(seed, *v);
  } else if constexpr (IsVector<T>::value || IsMap<T>::value) {
    // The length marks where one list ends: the neighbouring fields {1},{2,3} feed 1,1,2,2,3, but
    // {1,2},{3} feed 2,1,2,1,3. Map entries arrive in key order, so insertion order has no effect.
    hashCombine(seed, v.size());
    for (const auto& e : v) hashAppend(seed, e);
  } else if constexpr (std::is_same_v<T, std::monostate>) {
    hashCombine(seed, 0);
  } else if constexpr (IsVariant<T>::value) {
    // The index separates alternatives of the same type holding equal payloads. A valueless
    // variant makes std::visit throw.
    hashCombine(seed, v.index());
    std::visit([&](const auto& alt) { hashAppend(seed, alt); }, v);
  } else if constexpr (boost::describe::has_describe_members<T>::value) {
    using L = boost::describe::describe_members<T, boost::describe::mod_public | boost::describe::mod_inherited>;
    boost::mp11::mp_for_each<L>([&](auto D) { hashAppend(seed, v.*D.pointer); });
  } else if constexpr (requires {
                         typename T::first_type;
                         typename T::second_type;
                       }) {
    hashAppend(seed, v.first);
    hashAppend(seed, v.second);
  } else {
    // A type that reaches this point needs a std::hash specialization, or the instantiation does
    // not compile.
    hashCombine(seed, std::hash<T>{}(v));
  }
}

template <class T>
std::size_t hashValue(const T& v) {
  std::size_t seed = 0;
  hashAppend(seed, v);
  return seed;
}

// Texts are fed byte for byte, so a record whose operator== treats different bytes as equal needs
// another hasher; otherwise equal keys could land in different buckets.
struct RecordHash {
  template <class T>
  std::size_t operator()(const T& v) const {
    return hashValue(v);
  }
};

}  // namespace support::json
