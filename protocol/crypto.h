#pragma once
// The cryptography of the login that the client, the message server and the
// dispatch daemon share: the server's RSA key pair (1024 bits, public
// exponent 65535), PKCS #1 v1.5 encryption under a peer's modulus, MD5, the
// random generator, the password digest and the layout of the 48-byte login
// block. RC4 is in protocol/rc4.h.
//
// Every function may run on any thread. A kyv_rsa_key is read-only once made,
// so one key may decrypt on several threads at once. Error texts never carry
// key material or decrypted bytes, so callers may log them.

#include <cstddef>
#include <cstdint>
#include <string>

#include "protocol/wire.h"

constexpr uint32_t KYV_RSA_EXPONENT = 65535;  // public exponent of the login keys (not 65537)
constexpr int KYV_RSA_BITS = 1024;            // size of the server's key pair
constexpr size_t KYV_RSA_MODULUS_MIN = 64;    // smallest peer modulus we encrypt under, bytes
constexpr size_t KYV_RSA_MODULUS_MAX = 512;   // largest peer modulus we encrypt under, bytes
constexpr size_t KYV_LOGIN_BLOCK_LEN = KYV_AUTHDATA_LEN + KYV_SK_LENGTH;  // 48: RSA login block

// ---- RSA ----------------------------------------------------------------

// An RSA key pair with its private half. Opaque; made by kyv_rsa_generate or
// kyv_rsa_load_pem, freed by kyv_rsa_free.
struct kyv_rsa_key;

// Generates a key pair of `bits` bits (512..4096) with the public exponent
// 65535. Returns the key (the caller owns it), or nullptr with the reason in
// *err (when err is not null).
kyv_rsa_key* kyv_rsa_generate(int bits = KYV_RSA_BITS, std::string* err = nullptr);
// Frees a key; null is allowed.
void kyv_rsa_free(kyv_rsa_key* key);
// The modulus as big-endian bytes; its length is the key's bit count rounded
// up to whole bytes (128 for a 1024-bit key).
std::string kyv_rsa_modulus(const kyv_rsa_key* key);

// Decrypts one block with the private key, PKCS #1 v1.5 padding. *out is
// replaced by the message. Returns its length, or -1 with the crypto
// library's error text in *err: an empty block, a block longer than the
// modulus or one whose padding is wrong. A block shorter than the modulus is
// read as a smaller number, as the library does.
int kyv_rsa_decrypt(const kyv_rsa_key* key, const void* in, size_t len, std::string* out,
                    std::string* err);

// Encrypts `len` bytes with PKCS #1 v1.5 padding under the public key made of
// the big-endian `modulus` and the exponent 65535. *out is replaced by the
// block, as long as the modulus (128 bytes for the system's key). Returns its
// length, or -1 with the reason in *err: a modulus of fewer than 64 or more
// than 512 bytes (leading zero bytes do not count towards the 64), more
// data than the padding leaves room for (modulus length - 11), or a modulus
// the library refuses (an even one, for example).
//
// The whole modulus given is used. The client's rule that an announced
// modulus longer than 128 bytes stands for its first 128 bytes is the
// caller's: it passes min(announced, 128) bytes.
int kyv_rsa_encrypt_with_modulus(const void* modulus, size_t mod_len, const void* in, size_t len,
                                 std::string* out, std::string* err);

// A public key made once from a modulus (exponent 65535) for many
// encryptions, as kyv_rsa_encrypt_with_modulus does them: a caller that
// encrypts under the same key again and again (a load generator) saves
// building the key each time. One object belongs to one thread at a time.
struct kyv_rsa_public;
// The key of the big-endian modulus, or null with the reason in *err (the
// same modulus rules as kyv_rsa_encrypt_with_modulus).
kyv_rsa_public* kyv_rsa_public_new(const void* modulus, size_t mod_len, std::string* err);
void kyv_rsa_public_free(kyv_rsa_public* key);
// PKCS #1 v1.5 encryption of `in` under the key: the block's length, or -1
// with the reason in *err.
int kyv_rsa_encrypt_public(kyv_rsa_public* key, const void* in, size_t len, std::string* out,
                           std::string* err);

// Keeps the key pair in `path` as PKCS #8 PEM (not encrypted). The file is
// written to a fresh name in the same folder, created with mode 0600 and
// exclusively, synced, and then renamed over `path`, so a reader sees the old
// file or the whole new one. 0, or -1 with the failing step and its errno
// text in *err (the temporary file is removed then).
int kyv_rsa_save_pem(const kyv_rsa_key* key, const char* path, std::string* err);

// Reads a key pair kept by kyv_rsa_save_pem. Returns the key (the caller owns
// it), or nullptr with the reason in *err: a file that is missing, not a
// regular file, larger than 64 KB, readable or writable by group or others
// (mode & 077), not an unencrypted PEM private key, not RSA, not 1024 bits,
// with a public exponent other than 65535, or whose parts do not fit
// together.
kyv_rsa_key* kyv_rsa_load_pem(const char* path, std::string* err);

// ---- Digests and random bytes ---------------------------------------------

// MD5 of len bytes into out. Aborts the process when the crypto library
// cannot run MD5 at all (a broken installation), since no login could be
// checked.
void kyv_md5(const void* data, size_t len, uint8_t out[16]);

// Fills n bytes from the crypto library's generator. 0, or -1 when the
// generator cannot deliver (not seeded).
int kyv_random_bytes(void* out, size_t n);

// Mixes n bytes (a time, an id, a number the caller holds) into the
// generator's state. They add to its own seeding and never replace it.
void kyv_random_seed(const void* data, size_t n);

// ---- Password and login block ---------------------------------------------

// The digest the server stores per user and checks at login:
// MD5(uid as 4 little-endian bytes || MD5(credential16)), where credential16
// is the plain 16-byte server password (bytes 0 to 15 of the authentication
// data).
void kyv_passwd_digest(uint32_t uid, const uint8_t credential16[16], uint8_t out[16]);

// Compares two 16-byte digests in time that does not depend on where they
// differ.
bool kyv_digest_equal(const uint8_t a[16], const uint8_t b[16]);

// The 32 bytes of authentication data: the first 32 bytes of the credential
// text, zero-padded when it is shorter.
void kyv_authdata(const std::string& credential, uint8_t out32[32]);

// The 48-byte block that travels under RSA: the 32 bytes of authentication
// data followed by the 16-byte session key.
std::string kyv_login_block(const uint8_t authdata32[32], const uint8_t session_key16[16]);
