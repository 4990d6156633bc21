/*
 * Derives key material by handing the inputs to OpenSSL's HKDF as a parameter list. Length limits
 * are settled before any OpenSSL object is created, and library failures leave as CryptoError
 * through the detail helpers.
 */
#include "Platform/crypto/hkdf_sha256.h"

#include <openssl/core_names.h>
#include <openssl/params.h>

#include "Platform/crypto/openssl_support.h"

namespace platform::crypto {
namespace {

// Fetched on first use and kept for the life of the process; initialisation of a local static is
// thread-safe.
EVP_KDF* hkdfAlgorithm() {
  static EVP_KDF* const algorithm = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
  if (algorithm == nullptr) detail::fail(CryptoErrorCode::libraryFailure);
  return algorithm;
}

OSSL_PARAM octets(const char* name, ByteView bytes) {
  // OpenSSL copies the bytes and never writes through this pointer.
  return OSSL_PARAM_construct_octet_string(name, const_cast<unsigned char*>(detail::dataOf(bytes)), bytes.size());
}

}  // namespace

SecretBytes hkdfSha256(ByteView inputKeyMaterial, ByteView salt, ByteView info, std::size_t outputLength) {
  if (outputLength > hkdfSha256MaxOutput) detail::fail(CryptoErrorCode::incorrectParameterSize);
  // OpenSSL's HKDF refuses to derive zero bytes, so this case is answered here.
  if (outputLength == 0) return {};

  detail::KdfContext context(EVP_KDF_CTX_new(hkdfAlgorithm()));
  if (!context) detail::fail(CryptoErrorCode::libraryFailure);
  char digestName[] = "SHA256";
  // The entries only point at the caller's buffers and digestName, which must outlive the derive
  // call. With no mode given, OpenSSL does both extract and expand.
  const OSSL_PARAM parameters[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digestName, 0),
      octets(OSSL_KDF_PARAM_KEY, inputKeyMaterial),
      octets(OSSL_KDF_PARAM_SALT, salt),
      octets(OSSL_KDF_PARAM_INFO, info),
      OSSL_PARAM_construct_end(),
  };
  SecretBytes output(outputLength);
  detail::check(EVP_KDF_derive(context.get(), output.data(), output.size(), parameters));
  return output;
}

}  // namespace platform::crypto
