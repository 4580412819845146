/*
 * Computes the MD5 digest of the given bytes through an OpenSSL EVP context and renders it as
 * upper-case hexadecimal, two digits per byte.
 */
#include "platform/md5_text.h"

#include <openssl/evp.h>

#include <memory>
#include <stdexcept>

namespace gate {

std::string Md5UpperHex(std::string_view bytes) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr) != 1 ||
      EVP_DigestUpdate(ctx.get(), bytes.data(), bytes.size()) != 1 ||
      EVP_DigestFinal_ex(ctx.get(), digest, &length) != 1) {
    // Any EVP failure throws rather than returning a partial or empty text.
    throw std::runtime_error("MD5 digest is not available");
  }
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(2 * length);
  for (unsigned int i = 0; i < length; ++i) {
    // The high nibble comes first, so byte 0xAB becomes "AB".
    out.push_back(kDigits[digest[i] >> 4]);
    out.push_back(kDigits[digest[i] & 0xF]);
  }
  return out;
}

}  // namespace gate
