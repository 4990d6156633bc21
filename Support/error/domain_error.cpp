/*
 * Supplies the fallback sentence for an error known only by its domain and code.
 */
#include "Support/error/domain_error.h"

namespace support {

DomainError DomainError::withoutDescription(std::string domain, long code) {
  // Built before the return line moves `domain` away. The apostrophe is U+2019, not the ASCII one.
  std::string sentence =
      "The operation couldn\u2019t be completed. (" + domain + " error " + std::to_string(code) + ".)";
  return DomainError(std::move(domain), code, std::move(sentence));
}

}  // namespace support
