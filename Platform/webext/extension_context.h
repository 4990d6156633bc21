// The request a Safari web extension's message arrives in, as the native handler sees it: the
// input items the browser passed, and one completion that hands the reply items back. A handler
// completes every context exactly once. Tests implement the interface to drive a handler
// without a browser.
//
//   class Handler { void beginRequest(ExtensionContext& context); };
//   context.completeRequest({ExtensionItem{ExtensionValue::dictionary({{kExtensionMessageKey, reply}})}});
#pragma once

#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include "Platform/webext/extension_value.h"

namespace platform::webext {

// The user-information key under which a message or a reply travels.
inline constexpr std::string_view kExtensionMessageKey = "message";

// An extension item: its user information, when it has any (a dictionary in practice).
struct ExtensionItem {
  std::optional<ExtensionValue> userInfo;
  friend bool operator==(const ExtensionItem&, const ExtensionItem&) = default;
};

// An input item is an extension item, or an object of some other kind.
using InputItem = std::variant<ExtensionItem, OpaqueObject>;

class ExtensionContext {
 public:
  virtual ~ExtensionContext() = default;
  virtual std::vector<InputItem> inputItems() const = 0;
  virtual void completeRequest(std::vector<ExtensionItem> items) = 0;
};

}  // namespace platform::webext
