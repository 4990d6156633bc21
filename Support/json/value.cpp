/*
 * Builds, queries and converts the dynamic JSON value. Objects are flat vectors sorted by key: the
 * object constructor establishes that order, set() preserves it, and find() depends on it for
 * binary search. Reading goes from parsed nodes through fromJSON() into a Value, and writing goes
 * from a Value through toJSON() into a Writer; both recurse once per nesting level.
 */
#include "Support/json/value.h"

#include <algorithm>
#include <limits>

#include "Support/json/node.h"
#include "Support/json/writer.h"

namespace support::json {
namespace {

bool memberLess(const Value::Member& a, const Value::Member& b) { return a.first < b.first; }

}  // namespace

Value::Value(std::uint64_t v) {
  // 9223372036854775807 is stored signed and 9223372036854775808 stays unsigned. Equality compares
  // the stored alternative too, so 5 built from either integer type compares equal only because of
  // this.
  if (v <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    storage_ = static_cast<std::int64_t>(v);
  } else {
    storage_ = v;
  }
}

Value::Value(Object v) {
  // Stability keeps equal keys in input order, so unique() retains the earliest: b:1, a:2, b:3
  // becomes a:2, b:1.
  std::stable_sort(v.begin(), v.end(), memberLess);
  v.erase(std::unique(v.begin(), v.end(), [](const Member& a, const Member& b) { return a.first == b.first; }),
          v.end());
  storage_ = std::move(v);
}

const Value* Value::find(std::string_view key) const {
  const Object* object = asObject();
  if (!object) return nullptr;
  const auto it = std::lower_bound(object->begin(), object->end(), key,
                                   [](const Member& m, std::string_view k) { return m.first < k; });
  return it != object->end() && it->first == key ? &it->second : nullptr;
}

void Value::set(std::string key, Value value) {
  if (isNull()) storage_ = Object{};
  Object* object = std::get_if<Object>(&storage_);
  // A value that is neither null nor an object is left unchanged, and the new member is dropped.
  if (!object) return;
  const auto it = std::lower_bound(object->begin(), object->end(), key,
                                   [](const Member& m, const std::string& k) { return m.first < k; });
  if (it != object->end() && it->first == key) {
    it->second = std::move(value);
  } else {
    // Inserting at the lower bound keeps the keys sorted, at the cost of shifting the later
    // members.
    object->insert(it, Member{std::move(key), std::move(value)});
  }
}

void toJSON(Writer& w, const Value& v) {
  // type() is the variant's index, so the accessor dereferenced in each case cannot return null.
  switch (v.type()) {
    case Value::Type::null: w.null(); return;
    case Value::Type::boolean: w.boolean(*v.asBool()); return;
    case Value::Type::integer: w.int64(*v.asInt64()); return;
    case Value::Type::unsignedInteger: w.uint64(*v.asUInt64()); return;
    case Value::Type::floating: w.number(*v.asDouble()); return;
    case Value::Type::string: w.string(*v.asString()); return;
    case Value::Type::array:
      w.beginArray();
      for (const Value& e : *v.asArray()) toJSON(w, e);
      w.endArray();
      return;
    case Value::Type::object:
      w.beginObject();
      for (const auto& [key, member] : *v.asObject()) {
        w.key(key);
        toJSON(w, member);
      }
      w.endObject();
      return;
  }
}

void fromJSON(const Node& n, Value& v) {
  switch (n.type()) {
    case NodeType::null: v = Value(); return;
    case NodeType::boolean: v = Value(n.boolValue()); return;
    case NodeType::integer: v = Value(n.int64Value()); return;
    case NodeType::unsignedInteger: v = Value(n.uint64Value()); return;
    case NodeType::floating: v = Value(n.doubleValue()); return;
    case NodeType::string: v = Value(n.stringValue()); return;
    case NodeType::array: {
      Value::Array array;
      array.reserve(n.size());
      n.forEachElement([&](std::size_t, const Node& e) {
        // The element starts as null and is filled in place, which avoids moving a finished
        // subtree.
        array.emplace_back();
        fromJSON(e, array.back());
      });
      v = Value(std::move(array));
      return;
    }
    case NodeType::object: {
      Value::Object object;
      object.reserve(n.size());
      n.forEachMember([&](std::string_view key, const Node& e) {
        object.emplace_back(std::string(key), Value());
        fromJSON(e, object.back().second);
      });
      // Members arrive here in document order, possibly with duplicates; this constructor sorts
      // them and removes the repeats.
      v = Value(std::move(object));
      return;
    }
  }
}

Value parse(std::string_view json) {
  Value v;
  withParsedDocument(json, DecoderSettings{}, [&](const Node& root) { fromJSON(root, v); });
  return v;
}

std::string serialize(const Value& value, const EncoderSettings& settings) {
  // Declared before the writer, which keeps a reference to it.
  std::string out;
  Writer w(out, settings);
  toJSON(w, value);
  return out;
}

}  // namespace support::json
