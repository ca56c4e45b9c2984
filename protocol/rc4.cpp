#include "protocol/rc4.h"

// libcrypto's RC4 routine (the low-level call: OpenSSL 3's EVP interface
// offers RC4 only through its legacy provider).
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/rc4.h>

#include <utility>

namespace {

// From this size on a call runs libcrypto's RC4, whose machine code makes
// about 1.1-1.3 ns a byte here against 2 ns for the loop below; handing the
// state over costs two copies of the 256 entries, which smaller blocks (a
// frame head, a confirmation, a short message) would not earn back.
constexpr size_t kLibcryptoFrom = 1024;

void crypt_with_libcrypto(kyv_rc4* st, uint8_t* data, size_t n) {
  RC4_KEY key;
  key.x = st->i;
  key.y = st->j;
  for (int k = 0; k < 256; ++k) key.data[k] = st->s[k];
  RC4(&key, n, data, data);
  for (int k = 0; k < 256; ++k) st->s[k] = static_cast<uint8_t>(key.data[k]);
  st->i = static_cast<uint8_t>(key.x);
  st->j = static_cast<uint8_t>(key.y);
}

}  // namespace

void kyv_rc4_init(kyv_rc4* st, const uint8_t* key, size_t len) {
  for (int k = 0; k < 256; ++k) st->s[k] = static_cast<uint8_t>(k);
  uint8_t j = 0;
  for (int k = 0; k < 256; ++k) {
    j = static_cast<uint8_t>(j + st->s[k] + key[k % len]);
    std::swap(st->s[k], st->s[j]);
  }
  st->i = 0;
  st->j = 0;
}

void kyv_rc4_crypt(kyv_rc4* st, uint8_t* data, size_t n) {
  if (n >= kLibcryptoFrom) return crypt_with_libcrypto(st, data, n);
  // The state is read through a pointer that the data cannot alias, so the
  // compiler keeps the entries just swapped in registers.
  uint8_t* __restrict s = st->s;
  uint8_t* __restrict d = data;
  unsigned i = st->i, j = st->j;
  for (size_t k = 0; k < n; ++k) {
    i = (i + 1) & 255u;
    const unsigned si = s[i];
    j = (j + si) & 255u;
    const unsigned sj = s[j];
    s[i] = static_cast<uint8_t>(sj);
    s[j] = static_cast<uint8_t>(si);
    d[k] ^= s[(si + sj) & 255u];
  }
  st->i = static_cast<uint8_t>(i);
  st->j = static_cast<uint8_t>(j);
}
