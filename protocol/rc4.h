#pragma once
// RC4 stream cipher of the encrypted sessions: one state per direction that
// runs on across calls (and so across frame boundaries).

#include <cstddef>
#include <cstdint>

struct kyv_rc4 {
  uint8_t s[256];
  uint8_t i, j;
};

// Keys the state (key schedule); len is 1..256 bytes.
void kyv_rc4_init(kyv_rc4* st, const uint8_t* key, size_t len);
// Encrypts or decrypts n bytes in place and advances the state.
void kyv_rc4_crypt(kyv_rc4* st, uint8_t* data, size_t n);
