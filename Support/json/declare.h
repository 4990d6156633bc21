// Declares the JSON coding functions of a type without pulling in the codec templates, so a
// record family's header stays light and the family instantiates its codec once in its own .cpp:
//
//   // family.h                                  // family.cpp
//   struct KivoThing { ... };                     #include "Support/json/codec.h"
//   BOOST_DESCRIBE_STRUCT(KivoThing, (), (...))   SUPPORT_JSON_DEFINE(KivoThing)
//   SUPPORT_JSON_DECLARE(KivoThing)
//
// Both macros go in the namespace of the type. Hand-shaped types write these two functions
// themselves instead of using SUPPORT_JSON_DEFINE.
#pragma once

namespace support::json {
class Writer;
class Node;
}  // namespace support::json

#define SUPPORT_JSON_DECLARE(T)                                 \
  void toJSON(::support::json::Writer& writer, const T& value); \
  void fromJSON(const ::support::json::Node& node, T& value)

// Declares a large record's construction, copying, moving and destruction, defined once in its
// family's .cpp with SUPPORT_RECORD_MEMBERS_DEFINE. A record that nests dozens of others costs
// every source that copies or destroys it a compile of all of theirs when these are inline.
#define SUPPORT_RECORD_MEMBERS_DECLARE(T) \
  T();                                    \
  T(const T&);                            \
  T(T&&) noexcept;                        \
  T& operator=(const T&);                 \
  T& operator=(T&&) noexcept;             \
  ~T()

#define SUPPORT_RECORD_MEMBERS_DEFINE(T)   \
  T::T() = default;                        \
  T::T(const T&) = default;                \
  T::T(T&&) noexcept = default;            \
  T& T::operator=(const T&) = default;     \
  T& T::operator=(T&&) noexcept = default; \
  T::~T() = default
