#pragma once
// One login that the client, the message server and the dispatch daemon tests
// all use, so that the three agree on the password check byte for byte.
//
// User 5 logs in with a credential whose bytes 0-15 are the plain server
// password and bytes 16-31 the machine key. The server stores
// MD5(05 00 00 00 || MD5(password)). The digest below was computed once
// outside this code (Python's hashlib, checked with `openssl md5`) and is
// written here as literals; tests compare against them, never against a value
// the code under test produced.

#include <cstdint>

namespace kyv_login_vector {

inline constexpr uint32_t uid = 5;

// The plain 16-byte server password; it holds a zero byte and 0xff on
// purpose, so that text handling of the bytes shows.
inline constexpr uint8_t password[16] = {0x3a, 0x7f, 0x01, 0xc4, 0x90, 0x00, 0x5e, 0xd2,
                                         0x11, 0x8b, 0xff, 0x42, 0x6c, 0x09, 0xa5, 0x77};

// The machine key the server keeps from the login.
inline constexpr uint8_t machine_key[16] = {0x88, 0x00, 0x13, 0xfe, 0x42, 0x42, 0x07, 0xa0,
                                            0x5b, 0xc9, 0x00, 0x01, 0x7e, 0x80, 0xd4, 0x26};

// The 32 bytes of authentication data as they reach the server: the password
// followed by the machine key.
inline constexpr uint8_t authdata[32] = {
    0x3a, 0x7f, 0x01, 0xc4, 0x90, 0x00, 0x5e, 0xd2, 0x11, 0x8b, 0xff, 0x42, 0x6c, 0x09, 0xa5, 0x77,
    0x88, 0x00, 0x13, 0xfe, 0x42, 0x42, 0x07, 0xa0, 0x5b, 0xc9, 0x00, 0x01, 0x7e, 0x80, 0xd4, 0x26};

// MD5(password), the inner digest.
inline constexpr uint8_t password_md5[16] = {0xe7, 0xd5, 0x46, 0x5e, 0xc6, 0x5a, 0xc1, 0x7e,
                                             0x0a, 0x9d, 0x9a, 0x5f, 0x10, 0xdd, 0x93, 0x29};

// The stored digest of user 5: MD5(05 00 00 00 || MD5(password)).
inline constexpr uint8_t digest[16] = {0xc1, 0xbc, 0xcb, 0xc2, 0xc1, 0x8f, 0x9a, 0xba,
                                       0x9e, 0x18, 0x46, 0x2a, 0x49, 0x74, 0x40, 0x24};

// The same digest as the 32-character upper-case hex text kept in
// userright.pass.
inline constexpr char digest_hex[] = "C1BCCBC2C18F9ABA9E18462A49744024";

// The digest of the same password under user 6: a stored digest belongs to
// one user id.
inline constexpr uint32_t other_uid = 6;
inline constexpr char other_uid_digest_hex[] = "4128D063CD16613D5FFAAD421A3B549A";

}  // namespace kyv_login_vector
