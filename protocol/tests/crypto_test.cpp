#include "protocol/crypto.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/tests/read_file.h"
#include "protocol/tests/login_vector.h"
#include "protocol/tests/test_util.h"

namespace {

namespace lv = kyv_login_vector;

std::string hex_upper(const uint8_t* p, size_t n) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    out += digits[p[i] >> 4];
    out += digits[p[i] & 15];
  }
  return out;
}

std::string bytes(const uint8_t* p, size_t n) { return std::string(reinterpret_cast<const char*>(p), n); }

// Owns a key made by the code under test.
struct KeyFree {
  void operator()(kyv_rsa_key* k) const { kyv_rsa_free(k); }
};
using Key = std::unique_ptr<kyv_rsa_key, KeyFree>;

struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

Key make_key(int bits = 1024) {
  std::string err;
  Key k(kyv_rsa_generate(bits, &err));
  EXPECT_TRUE(k) << err;
  return k;
}

// A public key built here, independently of the code under test, from a
// big-endian modulus and an exponent.
Pkey test_public_key(const std::string& modulus, unsigned long e) {
  BIGNUM* n = BN_bin2bn(reinterpret_cast<const unsigned char*>(modulus.data()),
                        static_cast<int>(modulus.size()), nullptr);
  BIGNUM* eb = BN_new();
  BN_set_word(eb, e);
  OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
  OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_N, n);
  OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_E, eb);
  OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(bld);
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
  EVP_PKEY* key = nullptr;
  EVP_PKEY_fromdata_init(ctx);
  EVP_PKEY_fromdata(ctx, &key, EVP_PKEY_PUBLIC_KEY, params);
  EVP_PKEY_CTX_free(ctx);
  OSSL_PARAM_free(params);
  OSSL_PARAM_BLD_free(bld);
  BN_free(eb);
  BN_free(n);
  return Pkey(key);
}

// Encrypts with the test's own public key and the given padding; "" on
// failure.
std::string test_encrypt(EVP_PKEY* key, const std::string& msg, int padding) {
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr);
  size_t n = 0;
  std::string out;
  const auto* in = reinterpret_cast<const unsigned char*>(msg.data());
  if (EVP_PKEY_encrypt_init(ctx) == 1 && EVP_PKEY_CTX_set_rsa_padding(ctx, padding) == 1 &&
      EVP_PKEY_encrypt(ctx, nullptr, &n, in, msg.size()) == 1) {
    out.assign(n, '\0');
    if (EVP_PKEY_encrypt(ctx, reinterpret_cast<unsigned char*>(out.data()), &n, in, msg.size()) ==
        1)
      out.resize(n);
    else
      out.clear();
  }
  EVP_PKEY_CTX_free(ctx);
  return out;
}

// A private key generated here with any size and exponent.
Pkey test_generate(int bits, unsigned long e) {
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
  BIGNUM* eb = BN_new();
  BN_set_word(eb, e);
  EVP_PKEY* key = nullptr;
  EVP_PKEY_keygen_init(ctx);
  EVP_PKEY_CTX_set_rsa_keygen_bits(ctx, bits);
  EVP_PKEY_CTX_set1_rsa_keygen_pubexp(ctx, eb);
  EVP_PKEY_generate(ctx, &key);
  BN_free(eb);
  EVP_PKEY_CTX_free(ctx);
  return Pkey(key);
}

// The PEM text of a private key, encrypted with AES when a passphrase is
// given.
std::string test_pem(EVP_PKEY* key, const char* passphrase = nullptr) {
  BIO* mem = BIO_new(BIO_s_mem());
  const EVP_CIPHER* cipher = passphrase ? EVP_aes_128_cbc() : nullptr;
  auto* pass = reinterpret_cast<unsigned char*>(const_cast<char*>(passphrase));
  int pass_len = passphrase ? static_cast<int>(std::strlen(passphrase)) : 0;
  EXPECT_EQ(PEM_write_bio_PrivateKey(mem, key, cipher, pass, pass_len, nullptr, nullptr), 1);
  char* p = nullptr;
  long n = BIO_get_mem_data(mem, &p);
  std::string out(p, static_cast<size_t>(n));
  BIO_free(mem);
  return out;
}

// A private folder for key files, removed with everything in it.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = testing::TempDir() + "kyv-crypto-XXXXXX";
    EXPECT_NE(::mkdtemp(tmpl.data()), nullptr);
    path_ = tmpl;
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  std::string file(const char* name) const { return path_ + "/" + name; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

void write_file(const std::string& path, const std::string& text, mode_t mode) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0) << path;
  ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  ASSERT_EQ(::fchmod(fd, mode), 0);
  ::close(fd);
}

mode_t file_mode(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// ---- Key pair -----------------------------------------------------------------

// A new key pair: 128-byte modulus with the top bit set, exponent 65535 as
// the PKCS #8 file shows it, and a block the test encrypts on its own with
// exponent 65535 decrypts back.
TEST(CryptoRsa, GeneratedKeyIs1024BitsWithExponent65535) {
  Key key = make_key();
  ASSERT_TRUE(key);
  const std::string mod = kyv_rsa_modulus(key.get());
  ASSERT_EQ(mod.size(), 128u);
  EXPECT_NE(static_cast<uint8_t>(mod[0]) & 0x80, 0);
  EXPECT_EQ(static_cast<uint8_t>(mod[127]) & 1, 1);

  TempDir dir;
  const std::string path = dir.file("server.key");
  std::string err;
  ASSERT_EQ(kyv_rsa_save_pem(key.get(), path.c_str(), &err), 0) << err;
  const std::string pem = ReadFile(path);
  EXPECT_EQ(pem.rfind("-----BEGIN PRIVATE KEY-----\n", 0), 0u) << "PKCS #8, not encrypted";
  BIO* mem = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  Pkey parsed(PEM_read_bio_PrivateKey(mem, nullptr, nullptr, nullptr));
  BIO_free(mem);
  ASSERT_TRUE(parsed);
  BIGNUM* e = nullptr;
  ASSERT_EQ(EVP_PKEY_get_bn_param(parsed.get(), OSSL_PKEY_PARAM_RSA_E, &e), 1);
  EXPECT_EQ(BN_get_word(e), 65535u);
  BN_free(e);

  Pkey pub = test_public_key(mod, 65535);
  ASSERT_TRUE(pub);
  const std::string msg = bytes(lv::authdata, 32) + bytes(lv::password, 16);
  const std::string block = test_encrypt(pub.get(), msg, RSA_PKCS1_PADDING);
  ASSERT_EQ(block.size(), 128u);
  std::string out;
  ASSERT_EQ(kyv_rsa_decrypt(key.get(), block.data(), block.size(), &out, &err), 48) << err;
  EXPECT_EQ(out, msg);
}

// Encrypting under the modulus and decrypting with the pair gives the
// message back; the padding is random, so two blocks of one message differ.
TEST(CryptoRsa, EncryptUnderModulusDecryptsBack) {
  Key key = make_key();
  ASSERT_TRUE(key);
  const std::string mod = kyv_rsa_modulus(key.get());
  struct Row {
    const char* name;
    std::string msg;
  };
  const Row rows[] = {
      {"empty message", ""},
      {"login block, 48 bytes", kyv_login_block(lv::authdata, lv::machine_key)},
      {"117 bytes, the most PKCS #1 v1.5 leaves room for", kyv_test_bytes(117, 3)},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    std::string block, again, out, err;
    ASSERT_EQ(kyv_rsa_encrypt_with_modulus(mod.data(), mod.size(), r.msg.data(), r.msg.size(),
                                           &block, &err),
              128)
        << err;
    ASSERT_EQ(block.size(), 128u);
    ASSERT_EQ(kyv_rsa_encrypt_with_modulus(mod.data(), mod.size(), r.msg.data(), r.msg.size(),
                                           &again, &err),
              128)
        << err;
    EXPECT_NE(block, again);
    ASSERT_EQ(kyv_rsa_decrypt(key.get(), block.data(), block.size(), &out, &err),
              static_cast<int>(r.msg.size()))
        << err;
    EXPECT_EQ(out, r.msg);
  }
}

// A key made once serves one encryption after another: each block decrypts
// back to its own message (a state left over from the block before would
// spoil the next), and too long a message fails without spoiling the key.
// A modulus out of range gives no key.
TEST(CryptoRsa, KeptPublicKeyServesManyEncryptions) {
  Key key = make_key();
  ASSERT_TRUE(key);
  const std::string mod = kyv_rsa_modulus(key.get());
  std::string err;
  std::unique_ptr<kyv_rsa_public, void (*)(kyv_rsa_public*)> pub(kyv_rsa_public_new(mod.data(), mod.size(), &err),
                                                                 kyv_rsa_public_free);
  ASSERT_TRUE(pub) << err;
  const std::string msgs[] = {kyv_login_block(lv::authdata, lv::machine_key), "", kyv_test_bytes(117, 4),
                              kyv_test_bytes(118, 5), kyv_login_block(lv::authdata, lv::machine_key)};
  std::string last;
  for (const std::string& msg : msgs) {
    SCOPED_TRACE(msg.size());
    std::string block, out;
    const int n = kyv_rsa_encrypt_public(pub.get(), msg.data(), msg.size(), &block, &err);
    if (msg.size() > 117) {
      EXPECT_EQ(n, -1);
      EXPECT_FALSE(err.empty());
      continue;
    }
    ASSERT_EQ(n, 128) << err;
    EXPECT_NE(block, last);
    last = block;
    ASSERT_EQ(kyv_rsa_decrypt(key.get(), block.data(), block.size(), &out, &err), static_cast<int>(msg.size()))
        << err;
    EXPECT_EQ(out, msg);
  }
  for (size_t len : {size_t{63}, size_t{513}}) {
    const std::string m = kyv_test_bytes(len, 6);
    err.clear();
    EXPECT_EQ(kyv_rsa_public_new(m.data(), m.size(), &err), nullptr);
    EXPECT_FALSE(err.empty());
  }
}

// Blocks that cannot be a PKCS #1 v1.5 encryption under this key are
// refused with the library's reason, never with a crash. The padding rows
// are built by raw RSA on a chosen number, so each one fails for sure.
TEST(CryptoRsa, DecryptRefusesBadBlocks) {
  Key key = make_key();
  ASSERT_TRUE(key);
  const std::string mod = kyv_rsa_modulus(key.get());
  Pkey pub = test_public_key(mod, 65535);
  ASSERT_TRUE(pub);
  auto raw = [&](std::string m) {
    m.resize(128, '\x5a');
    std::string c = test_encrypt(pub.get(), m, RSA_NO_PADDING);
    EXPECT_EQ(c.size(), 128u) << "raw RSA of the chosen number";
    return c;
  };
  const std::string nonzero = std::string(200, '\x33');
  struct Row {
    const char* name;
    std::string block;
  };
  const Row rows[] = {
      {"empty block", ""},
      {"one byte 01, decrypts to the number 1", std::string(1, '\x01')},
      {"128 bytes FF, above the modulus", std::string(128, '\xff')},
      {"129 bytes, longer than the modulus", std::string(129, '\x01')},
      {"signature padding 00 01",
       raw(std::string("\x00\x01", 2) + std::string(77, '\xff') + std::string(1, '\0'))},
      {"00 02 without a zero separator", raw(std::string("\x00\x02", 2) + nonzero)},
      {"padding string of 7 bytes",
       raw(std::string("\x00\x02", 2) + nonzero.substr(0, 7) + std::string(1, '\0'))},
      {"first byte not zero",
       raw(std::string("\x01\x02", 2) + nonzero.substr(0, 77) + std::string(1, '\0'))},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    std::string out = "stale", err;
    EXPECT_EQ(kyv_rsa_decrypt(key.get(), r.block.data(), r.block.size(), &out, &err), -1);
    EXPECT_FALSE(err.empty());
    EXPECT_TRUE(out.empty());
  }
}

// A block cut by a byte, or made for another key, decrypts to an
// unpredictable number: whatever the library says, it never hands back the
// message, and nothing is read past the bytes given.
TEST(CryptoRsa, CutOrForeignBlockNeverYieldsTheMessage) {
  Key key = make_key();
  Key other = make_key();
  ASSERT_TRUE(key && other);
  const std::string msg = kyv_login_block(lv::authdata, lv::machine_key);
  const std::string mod = kyv_rsa_modulus(key.get());
  const std::string other_mod = kyv_rsa_modulus(other.get());
  std::string block, foreign, err;
  ASSERT_EQ(kyv_rsa_encrypt_with_modulus(mod.data(), 128, msg.data(), msg.size(), &block, &err),
            128);
  ASSERT_EQ(kyv_rsa_encrypt_with_modulus(other_mod.data(), 128, msg.data(), msg.size(), &foreign,
                                         &err),
            128);
  struct Row {
    const char* name;
    std::string block;
  };
  const Row rows[] = {
      {"cut to 127 bytes", block.substr(0, 127)},
      {"cut to 64 bytes", block.substr(0, 64)},
      {"made for another key", foreign},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    std::string out;
    err.clear();
    // A copy on the heap of exactly the given size lets the sanitizer catch
    // a read past its end.
    std::vector<char> exact(r.block.begin(), r.block.end());
    const int n = kyv_rsa_decrypt(key.get(), exact.data(), exact.size(), &out, &err);
    if (n < 0) {
      EXPECT_FALSE(err.empty());
    }
    EXPECT_NE(out, msg);
  }
}

// The modulus is bounded to 64..512 significant bytes; the library refuses
// what it cannot use, and the message must fit the padding.
TEST(CryptoRsa, EncryptRefusesModulusOutOfRange) {
  auto odd_modulus = [](size_t n) {
    std::string m = kyv_test_bytes(n, static_cast<uint32_t>(n));
    m.front() = static_cast<char>(m.front() | 0x80);
    m.back() = static_cast<char>(m.back() | 0x01);
    return m;
  };
  std::string even = odd_modulus(128);
  even.back() = static_cast<char>(even.back() & 0xfe);
  const std::string short_in_long = std::string(65, '\0') + odd_modulus(63);
  struct Row {
    const char* name;
    std::string modulus;
    size_t msg_len;
    int expect;  // block length, or -1
  };
  const Row rows[] = {
      {"32 bytes", odd_modulus(32), 48, -1},
      {"63 bytes", odd_modulus(63), 48, -1},
      {"64 bytes", odd_modulus(64), 48, 64},
      {"128 bytes of which 63 significant", short_in_long, 48, -1},
      {"128 bytes, even", even, 48, -1},
      {"128 bytes, 118-byte message", odd_modulus(128), 118, -1},
      {"512 bytes", odd_modulus(512), 48, 512},
      {"513 bytes", odd_modulus(513), 48, -1},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    const std::string msg = kyv_test_bytes(r.msg_len, 9);
    std::string out = "stale", err;
    EXPECT_EQ(kyv_rsa_encrypt_with_modulus(r.modulus.data(), r.modulus.size(), msg.data(),
                                           msg.size(), &out, &err),
              r.expect);
    if (r.expect < 0) {
      EXPECT_FALSE(err.empty());
      EXPECT_TRUE(out.empty());
    } else {
      EXPECT_EQ(out.size(), static_cast<size_t>(r.expect));
    }
  }
}

// ---- Key file -------------------------------------------------------------------

// Saved as 0600 PKCS #8, read back (also when only the owner may read it) as
// the same key: same modulus, and it decrypts a block made for the original.
TEST(CryptoKeyFile, SaveLoadKeepsTheKey) {
  Key key = make_key();
  ASSERT_TRUE(key);
  TempDir dir;
  const std::string path = dir.file("server.key");
  write_file(path, "old contents", 0600);
  std::string err;
  ASSERT_EQ(kyv_rsa_save_pem(key.get(), path.c_str(), &err), 0) << err;
  EXPECT_EQ(file_mode(path), 0600u);
  size_t entries = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
    (void)e;
    ++entries;
  }
  EXPECT_EQ(entries, 1u) << "no temporary file left beside the key";

  const std::string mod = kyv_rsa_modulus(key.get());
  const std::string msg = kyv_login_block(lv::authdata, lv::machine_key);
  std::string block;
  ASSERT_EQ(kyv_rsa_encrypt_with_modulus(mod.data(), mod.size(), msg.data(), msg.size(), &block,
                                         &err),
            128);
  const mode_t modes[] = {0600, 0400};
  for (mode_t m : modes) {
    SCOPED_TRACE(m == 0600 ? "mode 0600" : "mode 0400");
    ASSERT_EQ(::chmod(path.c_str(), m), 0);
    Key loaded(kyv_rsa_load_pem(path.c_str(), &err));
    ASSERT_TRUE(loaded) << err;
    EXPECT_EQ(kyv_rsa_modulus(loaded.get()), mod);
    std::string out;
    EXPECT_EQ(kyv_rsa_decrypt(loaded.get(), block.data(), block.size(), &out, &err), 48) << err;
    EXPECT_EQ(out, msg);
  }
}

// A file others may touch, or a key the login cannot use, is refused with a
// reason.
TEST(CryptoKeyFile, LoadRefusesUnsafeFileOrWrongKey) {
  Key key = make_key();
  ASSERT_TRUE(key);
  TempDir dir;
  const std::string good_path = dir.file("good.key");
  std::string err;
  ASSERT_EQ(kyv_rsa_save_pem(key.get(), good_path.c_str(), &err), 0) << err;
  const std::string good = ReadFile(good_path);

  Pkey e65537 = test_generate(1024, 65537);
  Pkey small = test_generate(512, 65535);
  Pkey ec(EVP_EC_gen("P-256"));
  ASSERT_TRUE(e65537 && small && ec);

  struct Row {
    const char* name;
    std::string contents;  // "<none>": no file at all
    mode_t mode;
    const char* why;  // a piece of the reason
  };
  const Row rows[] = {
      {"missing file", "<none>", 0600, "open"},
      {"mode 0644", good, 0644, "mode 0644"},
      {"mode 0640", good, 0640, "mode 0640"},
      {"mode 0604", good, 0604, "mode 0604"},
      {"mode 0620 (group may write)", good, 0620, "mode 0620"},
      {"empty file", "", 0600, "no private key"},
      {"not PEM", "hello\n", 0600, "no private key"},
      {"PEM cut in half", good.substr(0, good.size() / 2), 0600, "no private key"},
      {"encrypted PEM", test_pem(e65537.get(), "secret"), 0600, "no private key"},
      {"exponent 65537", test_pem(e65537.get()), 0600, "exponent"},
      {"512-bit key", test_pem(small.get()), 0600, "bits"},
      {"EC key", test_pem(ec.get()), 0600, "not an RSA key"},
      {"larger than 64 KB", std::string(65537, '\n') + good, 0600, "larger"},
  };
  int i = 0;
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    const std::string path = dir.file(std::string("k").append(std::to_string(i++)).c_str());
    if (r.contents != "<none>") write_file(path, r.contents, r.mode);
    err.clear();
    Key loaded(kyv_rsa_load_pem(path.c_str(), &err));
    EXPECT_FALSE(loaded);
    EXPECT_NE(err.find(r.why), std::string::npos) << err;
  }
  // A folder in place of the file.
  err.clear();
  Key loaded(kyv_rsa_load_pem(dir.path().c_str(), &err));
  EXPECT_FALSE(loaded);
  EXPECT_NE(err.find("not a regular file"), std::string::npos) << err;
}

// A save that cannot be done reports the step and leaves nothing behind.
TEST(CryptoKeyFile, SaveIntoMissingFolderFails) {
  Key key = make_key();
  ASSERT_TRUE(key);
  TempDir dir;
  const std::string path = dir.file("no/such/folder/server.key");
  std::string err;
  EXPECT_EQ(kyv_rsa_save_pem(key.get(), path.c_str(), &err), -1);
  EXPECT_NE(err.find("create"), std::string::npos) << err;
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

// ---- Digests ------------------------------------------------------------------

TEST(CryptoDigest, Md5KnownVectors) {
  struct Row {
    const char* name;
    std::string data;
    const char* hex;
  };
  const Row rows[] = {
      {"empty", "", "D41D8CD98F00B204E9800998ECF8427E"},
      {"abc", "abc", "900150983CD24FB0D6963F7D28E17F72"},
      {"message digest", "message digest", "F96B697D7CB7938D525A2F31AAF161D0"},
      {"login password", bytes(lv::password, 16), "E7D5465EC65AC17E0A9D9A5F10DD9329"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    uint8_t d[16];
    kyv_md5(r.data.data(), r.data.size(), d);
    EXPECT_EQ(hex_upper(d, 16), r.hex);
  }
}

// The shared login vector: user 5's stored digest is MD5 of 05 00 00 00
// followed by MD5 of the password, and the user id is part of it.
TEST(CryptoDigest, PasswordDigestMatchesLoginVector) {
  EXPECT_EQ(hex_upper(lv::digest, 16), lv::digest_hex);

  uint8_t inner[16];
  kyv_md5(lv::password, 16, inner);
  EXPECT_EQ(bytes(inner, 16), bytes(lv::password_md5, 16));

  std::string twenty("\x05\x00\x00\x00", 4);
  twenty += bytes(lv::password_md5, 16);
  uint8_t outer[16];
  kyv_md5(twenty.data(), twenty.size(), outer);
  EXPECT_EQ(bytes(outer, 16), bytes(lv::digest, 16));

  struct Row {
    const char* name;
    uint32_t uid;
    const char* hex;
  };
  const Row rows[] = {
      {"user 5", lv::uid, lv::digest_hex},
      {"user 6, same password", lv::other_uid, lv::other_uid_digest_hex},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    uint8_t d[16];
    kyv_passwd_digest(r.uid, lv::password, d);
    EXPECT_EQ(hex_upper(d, 16), r.hex);
  }
  uint8_t d[16];
  kyv_passwd_digest(lv::uid, lv::authdata, d);  // bytes 0-15 of the login
  EXPECT_TRUE(kyv_digest_equal(d, lv::digest));
}

TEST(CryptoDigest, DigestEqual) {
  struct Row {
    const char* name;
    int flip;  // index of the byte changed in b, or -1
    bool equal;
  };
  const Row rows[] = {
      {"same", -1, true},
      {"first byte differs", 0, false},
      {"last byte differs", 15, false},
      {"middle byte, low bit", 7, false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    uint8_t b[16];
    std::memcpy(b, lv::digest, 16);
    if (r.flip >= 0) b[r.flip] ^= 1;
    EXPECT_EQ(kyv_digest_equal(lv::digest, b), r.equal);
  }
}

// ---- Authentication data and login block ------------------------------------------

TEST(CryptoLogin, AuthdataPadsAndCuts) {
  const std::string cred32 = bytes(lv::authdata, 32);
  struct Row {
    const char* name;
    std::string credential;
    std::string expect;
  };
  const Row rows[] = {
      {"empty", "", std::string(32, '\0')},
      {"one byte", "x", std::string("x").append(31, '\0')},
      {"31 bytes", cred32.substr(0, 31), cred32.substr(0, 31) + std::string(1, '\0')},
      {"exactly 32 bytes", cred32, cred32},
      {"33 bytes", cred32 + "Z", cred32},
      {"100 bytes", cred32 + std::string(68, 'Q'), cred32},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    uint8_t out[33];
    std::memset(out, 0xee, sizeof out);
    kyv_authdata(r.credential, out);
    EXPECT_EQ(bytes(out, 32), r.expect);
    EXPECT_EQ(out[32], 0xee) << "nothing written past 32 bytes";
  }
}

TEST(CryptoLogin, LoginBlockIsAuthdataThenKey) {
  const uint8_t key[16] = {0xf0, 0xe1, 0xd2, 0xc3, 0xb4, 0xa5, 0x96, 0x87,
                           0x78, 0x69, 0x5a, 0x4b, 0x3c, 0x2d, 0x1e, 0x0f};
  const std::string block = kyv_login_block(lv::authdata, key);
  ASSERT_EQ(block.size(), 48u);
  EXPECT_EQ(block.substr(0, 16), bytes(lv::password, 16));
  EXPECT_EQ(block.substr(16, 16), bytes(lv::machine_key, 16));
  EXPECT_EQ(block.substr(32), bytes(key, 16));
}

TEST(CryptoRandom, BytesDifferAndFillEverything) {
  struct Row {
    const char* name;
    size_t n;
  };
  const Row rows[] = {{"none", 0}, {"session key", 16}, {"4 KB", 4096}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    std::string a(r.n, '\0'), b(r.n, '\0');
    kyv_random_seed("\x01\x02\x03\x04", 4);
    ASSERT_EQ(kyv_random_bytes(a.data(), a.size()), 0);
    ASSERT_EQ(kyv_random_bytes(b.data(), b.size()), 0);
    if (r.n >= 16) {
      EXPECT_NE(a, b);
      EXPECT_NE(a, std::string(r.n, '\0'));
    }
  }
}

}  // namespace
