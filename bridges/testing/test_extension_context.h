// For tests: an extension request context holding given input items that records each
// completion, so a test can check that a handler completes it exactly once and with what.
#pragma once

#include <optional>
#include <vector>

#include "Platform/webext/extension_context.h"

namespace bridges::testing {

class TestExtensionContext : public platform::webext::ExtensionContext {
 public:
  explicit TestExtensionContext(std::vector<platform::webext::InputItem> items = {}) : items_(std::move(items)) {}

  // A context whose first item carries `message` under the message key.
  static TestExtensionContext withMessage(platform::webext::ExtensionValue message) {
    platform::webext::ExtensionItem item{platform::webext::ExtensionValue::dictionary(
        {{std::string(platform::webext::kExtensionMessageKey), std::move(message)}})};
    return TestExtensionContext({std::move(item)});
  }

  std::vector<platform::webext::InputItem> inputItems() const override { return items_; }
  void completeRequest(std::vector<platform::webext::ExtensionItem> items) override {
    completions.push_back(std::move(items));
  }

  // The reply of the single completion's single item; nothing when that is not what happened.
  std::optional<platform::webext::ExtensionValue> reply() const {
    if (completions.size() != 1 || completions[0].size() != 1 || !completions[0][0].userInfo) return std::nullopt;
    const auto* message = completions[0][0].userInfo->find(platform::webext::kExtensionMessageKey);
    if (message == nullptr) return std::nullopt;
    return *message;
  }

  std::vector<std::vector<platform::webext::ExtensionItem>> completions;

 private:
  std::vector<platform::webext::InputItem> items_;
};

}  // namespace bridges::testing
