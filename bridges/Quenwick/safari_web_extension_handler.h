// Quenwick's handler: the native side of the Safari web extension. Each extension message is
// relayed through the bridge exchange to the host application, and the request context is
// completed exactly once with the host's JSON answer or an error object. The request blocks the
// calling thread for at most about 10 seconds.
//
//   SafariWebExtensionHandler handler(ExchangeEnvironment::system(), bundle->bundleIdentifier());
//   handler.beginRequest(context);   // context.completeRequest(...) has been called on return
#pragma once

#include <optional>
#include <string>

#include "Platform/webext/extension_context.h"
#include "bridges/bridge_exchange.h"

namespace bridges::quenwick {

class SafariWebExtensionHandler {
 public:
  // `bundleIdentifier`: the main bundle's, which decides the app group.
  SafariWebExtensionHandler(ExchangeEnvironment environment, const std::optional<std::string>& bundleIdentifier);

  void beginRequest(platform::webext::ExtensionContext& context) const;

  const std::string appGroupID;
  const std::string darwinRequestName;
  const std::string darwinResponseName;
  const double responseTimeoutSeconds;

 private:
  static void replyToExtension(platform::webext::ExtensionContext& context, platform::webext::ExtensionValue reply);

  ExchangeEnvironment environment_;
};

}  // namespace bridges::quenwick
