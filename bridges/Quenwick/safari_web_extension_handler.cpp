/*
 * Turns one extension message into one exchange with the host application and hands the outcome
 * back through the request context. beginRequest opens the bridge directory and takes the lock
 * before it touches a file, then clears an old response, writes the request, notifies the host and
 * polls. Each early exit returns through replyToExtension, so no path goes on after completing the
 * context. The lock belongs to the local BridgeExchange and is therefore held until beginRequest
 * returns.
 */
#include "bridges/Quenwick/safari_web_extension_handler.h"

#include <chrono>

#include "KivoProtocol/bridges/bridge_names.h"

namespace bridges::quenwick {

namespace names = kivo::bridges;
using platform::webext::ExtensionContext;
using platform::webext::ExtensionItem;
using platform::webext::ExtensionValue;

namespace {

ExtensionValue errorReply(names::BridgeError error) {
  return ExtensionValue::dictionary(
      {{"ok", ExtensionValue(false)}, {"error", ExtensionValue(std::string(names::errorCode(error)))}});
}

// The message of the first input item when it is an extension item carrying one; else {}.
ExtensionValue messageOf(const ExtensionContext& context) {
  const std::vector<platform::webext::InputItem> items = context.inputItems();
  if (!items.empty()) {
    if (const auto* item = std::get_if<ExtensionItem>(&items.front()); item != nullptr && item->userInfo) {
      if (const ExtensionValue* message = item->userInfo->find(platform::webext::kExtensionMessageKey)) {
        return *message;
      }
    }
  }
  return ExtensionValue::dictionary({});
}

}  // namespace

SafariWebExtensionHandler::SafariWebExtensionHandler(ExchangeEnvironment environment,
                                                     const std::optional<std::string>& bundleIdentifier)
    : appGroupID(names::appGroupIdentifier(bundleIdentifier)),
      darwinRequestName(names::bridgeNames(names::BridgeKind::safari).requestNotification),
      darwinResponseName(names::bridgeNames(names::BridgeKind::safari).responseNotification),
      responseTimeoutSeconds(std::chrono::duration<double>(names::kResponseWait).count()),
      environment_(std::move(environment)) {}

void SafariWebExtensionHandler::replyToExtension(ExtensionContext& context, ExtensionValue reply) {
  ExtensionItem item{
      ExtensionValue::dictionary({{std::string(platform::webext::kExtensionMessageKey), std::move(reply)}})};
  context.completeRequest({std::move(item)});
}

void SafariWebExtensionHandler::beginRequest(ExtensionContext& context) const {
  const ExtensionValue message = messageOf(context);
  std::optional<platform::fs::UniqueFd> directory =
      bridgeDirectory(environment_, appGroupID, names::bridgeNames(names::BridgeKind::safari).directoryName);
  if (!directory) return replyToExtension(context, errorReply(names::BridgeError::groupContainerUnavailable));

  BridgeExchange exchange(environment_, std::move(*directory));
  if (!exchange.lock()) return replyToExtension(context, errorReply(names::BridgeError::responseTimeout));
  // Needs the lock: until then the file may be the answer another exchange is waiting for. It must
  // also come before the post, or a leftover answer could be taken for this one's.
  exchange.removeResponse();
  // Serialized before anything is written or posted, so a message such as a plain string leaves
  // the previous request.json untouched.
  const std::optional<std::string> request = platform::webext::jsonData(message);
  if (!request) return replyToExtension(context, errorReply(names::BridgeError::messageSerializationFailed));
  exchange.writeRequest(*request);
  exchange.post(darwinRequestName);

  std::optional<ExtensionValue> reply;
  (void)exchange.waitForResponse([&](const std::string& bytes) {
    // Bytes that do not parse are refused and polling goes on, so {"ok": read at one poll can
    // still be read whole at a later one.
    reply = platform::webext::jsonObject(bytes);
    return reply.has_value();
  });
  // Runs after a timeout too, while the lock is still held.
  exchange.removeResponse();
  replyToExtension(context, reply ? std::move(*reply) : errorReply(names::BridgeError::responseTimeout));
}

}  // namespace bridges::quenwick
