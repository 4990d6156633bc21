#include "Platform/plist/property_list.h"

#include <plist/plist.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>

namespace platform::plist {
namespace {

constexpr std::string_view kUnreadable = "The data couldn\u2019t be read because it isn\u2019t in the correct format.";

struct FreePlist {
  void operator()(void* node) const { plist_free(static_cast<plist_t>(node)); }
};
using Node = std::unique_ptr<void, FreePlist>;

struct FreeMemory {
  void operator()(void* memory) const { std::free(memory); }
};

[[noreturn]] void unreadable() { throw PropertyListError(std::string(kUnreadable)); }

PropertyList convert(plist_t node, int depth) {
  if (depth > kMaximumPropertyListDepth) unreadable();
  switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
      uint8_t value = 0;
      plist_get_bool_val(node, &value);
      return PropertyList(value != 0);
    }
    case PLIST_UINT: {
      uint64_t value = 0;
      plist_get_uint_val(node, &value);
      return PropertyList(static_cast<std::uint64_t>(value));
    }
    case PLIST_REAL: {
      double value = 0;
      plist_get_real_val(node, &value);
      return PropertyList(value);
    }
    case PLIST_STRING: {
      char* raw = nullptr;
      plist_get_string_val(node, &raw);
      std::unique_ptr<char, FreeMemory> text(raw);
      return PropertyList(std::string(text ? text.get() : ""));
    }
    case PLIST_DATE: {
      int32_t seconds = 0;
      int32_t microseconds = 0;
      plist_get_date_val(node, &seconds, &microseconds);
      return PropertyList(PropertyList::Date{seconds + microseconds / 1e6});
    }
    case PLIST_DATA: {
      char* raw = nullptr;
      uint64_t length = 0;
      plist_get_data_val(node, &raw, &length);
      std::unique_ptr<char, FreeMemory> data(raw);
      const auto* bytes = reinterpret_cast<const std::uint8_t*>(data.get());
      return PropertyList(PropertyList::Data(bytes, bytes + (data ? length : 0)));
    }
    case PLIST_ARRAY: {
      PropertyList::Array elements;
      const uint32_t count = plist_array_get_size(node);
      for (uint32_t i = 0; i < count; ++i) elements.push_back(convert(plist_array_get_item(node, i), depth + 1));
      return PropertyList(std::move(elements));
    }
    case PLIST_DICT: {
      PropertyList::Members members;
      plist_dict_iter raw = nullptr;
      plist_dict_new_iter(node, &raw);
      std::unique_ptr<void, FreeMemory> iterator(raw);
      while (true) {
        char* rawKey = nullptr;
        plist_t value = nullptr;
        plist_dict_next_item(node, raw, &rawKey, &value);
        std::unique_ptr<char, FreeMemory> key(rawKey);
        if (value == nullptr) break;
        members.emplace_back(key ? key.get() : "", convert(value, depth + 1));
      }
      return PropertyList::dictionary(std::move(members));
    }
    default: unreadable();
  }
}

plist_t build(const PropertyList& value) {
  if (const auto* text = value.asText()) return plist_new_string(text->c_str());
  if (const auto* integer = value.asInteger()) return plist_new_uint(*integer);
  if (const auto* real = value.asReal()) return plist_new_real(*real);
  if (const auto* boolean = value.asBoolean()) return plist_new_bool(*boolean ? 1 : 0);
  if (const auto* date = value.asDate()) {
    const double whole = std::floor(date->secondsSince2001);
    return plist_new_date(static_cast<int32_t>(whole),
                          static_cast<int32_t>(std::lround((date->secondsSince2001 - whole) * 1e6)));
  }
  if (const auto* data = value.asData()) {
    return plist_new_data(reinterpret_cast<const char*>(data->data()), data->size());
  }
  if (const auto* array = value.asArray()) {
    plist_t node = plist_new_array();
    for (const PropertyList& element : *array) plist_array_append_item(node, build(element));
    return node;
  }
  plist_t node = plist_new_dict();
  for (const auto& [key, member] : value.members()) plist_dict_set_item(node, key.c_str(), build(member));
  return node;
}

}  // namespace

PropertyList PropertyList::dictionary(Members members) {
  DictionaryBox box;
  for (auto& [key, value] : members) {
    box.keys.push_back(std::move(key));
    box.values.push_back(std::move(value));
  }
  PropertyList list;
  list.value_ = std::move(box);
  return list;
}

PropertyList::Members PropertyList::members() const {
  Members members;
  if (const auto* box = std::get_if<DictionaryBox>(&value_)) {
    for (std::size_t i = 0; i < box->keys.size(); ++i) members.emplace_back(box->keys[i], box->values[i]);
  }
  return members;
}

const PropertyList* PropertyList::find(std::string_view key) const {
  const auto* box = std::get_if<DictionaryBox>(&value_);
  if (box == nullptr) return nullptr;
  for (std::size_t i = 0; i < box->keys.size(); ++i) {
    if (box->keys[i] == key) return &box->values[i];
  }
  return nullptr;
}

const std::string* PropertyList::text(std::string_view key) const {
  const PropertyList* member = find(key);
  return member ? member->asText() : nullptr;
}

PropertyList parsePropertyList(std::string_view bytes) {
  if (bytes.empty() || bytes.size() > std::numeric_limits<uint32_t>::max()) unreadable();
  plist_t raw = nullptr;
  plist_from_memory(bytes.data(), static_cast<uint32_t>(bytes.size()), &raw);
  const Node root(raw);
  if (!root) unreadable();
  return convert(root.get(), 0);
}

PropertyList parsePropertyList(std::span<const std::uint8_t> bytes) {
  return parsePropertyList(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::string writeXMLPropertyList(const PropertyList& value) {
  const Node root(build(value));
  char* raw = nullptr;
  uint32_t length = 0;
  plist_to_xml(root.get(), &raw, &length);
  if (raw == nullptr) throw PropertyListError("The property list could not be written.");
  std::string xml(raw, length);
  plist_to_xml_free(raw);
  return xml;
}

}  // namespace platform::plist
