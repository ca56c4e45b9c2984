/*
 * Wraps the OpenSSL calls the protocol needs: RSA keys and their PEM file, PKCS #1 v1.5
 * encryption, MD5 digests, random bytes and the login data. A private key is generated or loaded,
 * and both ways end in wrap_key, which stores the modulus next to it. That modulus is enough for
 * kyv_rsa_public_new to build the matching public key, whose output kyv_rsa_decrypt can open. RSA
 * functions report failure by nullptr or -1 and put a text in the optional *err, taken from the
 * library's error queue where the library failed.
 */
#include "protocol/crypto.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

// There is no destructor, so a plain delete would leak pkey; kyv_rsa_free releases both.
struct kyv_rsa_key {
  EVP_PKEY* pkey = nullptr;  // owned; holds the private half
  std::string modulus;       // big-endian modulus, copied once when the key is made
};

namespace {

constexpr off_t kPemMaxBytes = 65536;  // a 1024-bit key in PEM is under 1 KB

// ---- Owners of library objects -------------------------------------------

struct PkeyFree {
  // These deleters let the functions below return early at any step without freeing library
  // objects by hand.
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
};
struct BnFree {
  void operator()(BIGNUM* p) const { BN_free(p); }
};
struct BioFree {
  void operator()(BIO* p) const { BIO_free(p); }
};
struct ParamBldFree {
  void operator()(OSSL_PARAM_BLD* p) const { OSSL_PARAM_BLD_free(p); }
};
struct ParamFree {
  void operator()(OSSL_PARAM* p) const { OSSL_PARAM_free(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree>;
using Bn = std::unique_ptr<BIGNUM, BnFree>;
using Bio = std::unique_ptr<BIO, BioFree>;
using ParamBld = std::unique_ptr<OSSL_PARAM_BLD, ParamBldFree>;
using Params = std::unique_ptr<OSSL_PARAM, ParamFree>;

// ---- Errors -----------------------------------------------------------------

void set_err(std::string* err, std::string text) {
  // err may be null; the caller then learns of the failure from the return value alone.
  if (err) *err = std::move(text);
}

// Drains the thread's library error queue into one text; `fallback` when the
// library left nothing there.
std::string ssl_errors(const char* fallback) {
  std::string text;
  char buf[256];
  // ERR_get_error removes the oldest entry and returns 0 once the queue is empty, which ends the
  // loop.
  while (unsigned long e = ERR_get_error()) {
    ERR_error_string_n(e, buf, sizeof buf);
    if (!text.empty()) text += "; ";
    text += buf;
  }
  return text.empty() ? std::string(fallback) : text;
}

std::string errno_text(const char* step, const std::string& path) {
  return std::string(step) + " " + path + ": " + std::strerror(errno);
}

// ---- Keys -------------------------------------------------------------------

// The public exponent of a key, or 0 when it cannot be read or does not fit.
unsigned long key_exponent(const EVP_PKEY* pkey) {
  // Must start as null: the library then allocates the number itself, and the caller has to free
  // it, which Bn does.
  BIGNUM* raw = nullptr;
  if (EVP_PKEY_get_bn_param(pkey, OSSL_PKEY_PARAM_RSA_E, &raw) != 1) return 0;
  Bn e(raw);
  // Keeps the value within what BN_get_word can return. The 0 given for a larger one is no usable
  // exponent, so the comparison in kyv_rsa_load_pem turns the key down.
  if (BN_num_bits(e.get()) > 32) return 0;
  return BN_get_word(e.get());
}

// Wraps a library key into ours, copying its modulus out. Takes ownership of
// pkey; nullptr with *err when the modulus cannot be read.
kyv_rsa_key* wrap_key(Pkey pkey, std::string* err) {
  BIGNUM* raw = nullptr;
  if (EVP_PKEY_get_bn_param(pkey.get(), OSSL_PKEY_PARAM_RSA_N, &raw) != 1) {
    set_err(err, ssl_errors("the key has no modulus"));
    return nullptr;
  }
  Bn n(raw);
  auto key = std::make_unique<kyv_rsa_key>();
  // BN_num_bytes leaves out leading zeros and BN_bn2bin writes exactly that many bytes; a 1024-bit
  // modulus takes 128.
  key->modulus.assign(static_cast<size_t>(BN_num_bytes(n.get())), '\0');
  BN_bn2bin(n.get(), reinterpret_cast<unsigned char*>(key->modulus.data()));
  // Ownership moves only after the last step that can fail. Until then Pkey frees the library key,
  // which deleting the struct would not do.
  key->pkey = pkey.release();
  return key.release();
}

// A public RSA key of the big-endian modulus and the exponent 65535.
Pkey public_key_of(const void* modulus, size_t mod_len, std::string* err) {
  // The cast to int relies on kyv_rsa_public_new having bounded mod_len first.
  Bn n(BN_bin2bn(static_cast<const unsigned char*>(modulus), static_cast<int>(mod_len), nullptr));
  Bn e(BN_new());
  if (!n || !e || BN_set_word(e.get(), KYV_RSA_EXPONENT) != 1) {
    set_err(err, ssl_errors("out of memory"));
    return nullptr;
  }
  // The length check in the caller counts leading zero bytes, this one does not: 128 bytes that
  // begin with 100 zeros have at most 28 significant ones.
  if (static_cast<size_t>(BN_num_bytes(n.get())) < KYV_RSA_MODULUS_MIN) {
    set_err(err, "modulus has " + std::to_string(BN_num_bytes(n.get())) +
                     " significant bytes, fewer than " + std::to_string(KYV_RSA_MODULUS_MIN));
    return nullptr;
  }
  ParamBld bld(OSSL_PARAM_BLD_new());
  if (!bld || OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_N, n.get()) != 1 ||
      OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_E, e.get()) != 1) {
    set_err(err, ssl_errors("cannot build key parameters"));
    return nullptr;
  }
  // The builder only refers to n and e until this call copies them out, so both must live at least
  // this long.
  Params params(OSSL_PARAM_BLD_to_param(bld.get()));
  PkeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
  EVP_PKEY* raw = nullptr;
  if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
      EVP_PKEY_fromdata(ctx.get(), &raw, EVP_PKEY_PUBLIC_KEY, params.get()) != 1) {
    set_err(err, ssl_errors("cannot make the public key"));
    return nullptr;
  }
  return Pkey(raw);
}

// Answers "no passphrase" so that reading an encrypted PEM fails instead of
// prompting on the terminal.
int no_passphrase(char*, int, int, void*) { return 0; }

// Writes all n bytes, riding out short writes and EINTR.
bool write_all(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    // An interrupted call wrote nothing, so the same range is tried again.
    if (w < 0 && errno == EINTR) continue;
    // Zero counts as failure too, otherwise a descriptor that takes no bytes would keep the loop
    // running forever.
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

// Syncs the folder holding path, so the rename survives a crash.
void sync_folder(const std::string& path) {
  std::string dir = path;
  size_t slash = dir.rfind('/');
  // "key.pem" gives ".", "/key.pem" gives "/" and "/a/b/key.pem" gives "/a/b".
  dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : dir.substr(0, slash));
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // Best effort: the file is already in place by now, so a failure here is not reported.
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

// ---- RSA ----------------------------------------------------------------------

kyv_rsa_key* kyv_rsa_generate(int bits, std::string* err) {
  // Sizes other than KYV_RSA_BITS can be generated and used in memory, but kyv_rsa_load_pem will
  // refuse them once saved.
  if (bits < 512 || bits > 4096) {
    set_err(err, "key size " + std::to_string(bits) + " out of range 512..4096");
    return nullptr;
  }
  // The error queue belongs to the thread and outlives a call; without this, ssl_errors could
  // report leftovers of earlier work.
  ERR_clear_error();
  PkeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
  Bn e(BN_new());
  EVP_PKEY* raw = nullptr;
  if (!ctx || !e || BN_set_word(e.get(), KYV_RSA_EXPONENT) != 1 ||
      EVP_PKEY_keygen_init(ctx.get()) != 1 ||
      EVP_PKEY_CTX_set_rsa_keygen_bits(ctx.get(), bits) != 1 ||
      EVP_PKEY_CTX_set1_rsa_keygen_pubexp(ctx.get(), e.get()) != 1 ||
      EVP_PKEY_generate(ctx.get(), &raw) != 1) {
    set_err(err, ssl_errors("key generation failed"));
    return nullptr;
  }
  return wrap_key(Pkey(raw), err);
}

void kyv_rsa_free(kyv_rsa_key* key) {
  if (!key) return;
  EVP_PKEY_free(key->pkey);
  delete key;
}

std::string kyv_rsa_modulus(const kyv_rsa_key* key) { return key->modulus; }

// Returns the plaintext length, which can be 0 for an empty message, so callers must test for -1.
// On failure *out is left empty. As *out is cleared first, `in` must not point into it. The
// library context is made anew for each call and the key itself is only read.
int kyv_rsa_decrypt(const kyv_rsa_key* key, const void* in, size_t len, std::string* out,
                    std::string* err) {
  out->clear();
  if (len == 0) {
    set_err(err, "empty block");
    return -1;
  }
  ERR_clear_error();
  PkeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key->pkey, nullptr));
  size_t n = 0;
  const auto* src = static_cast<const unsigned char*>(in);
  // With a null output the library only reports an upper bound for the size, which for RSA is the
  // modulus length. The second call sets n to the true length, and the buffer is cut to it.
  if (!ctx || EVP_PKEY_decrypt_init(ctx.get()) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1 ||
      EVP_PKEY_decrypt(ctx.get(), nullptr, &n, src, len) != 1) {
    set_err(err, ssl_errors("decryption failed"));
    return -1;
  }
  std::string buf(n, '\0');
  if (EVP_PKEY_decrypt(ctx.get(), reinterpret_cast<unsigned char*>(buf.data()), &n, src, len) !=
      1) {
    // Wipes whatever plaintext the failed call may have left before the buffer is released.
    OPENSSL_cleanse(buf.data(), buf.size());
    set_err(err, ssl_errors("decryption failed"));
    return -1;
  }
  buf.resize(n);
  *out = std::move(buf);
  return static_cast<int>(n);
}

// Members are destroyed in reverse order, so the context goes before its key. Each encryption
// works through this one context, so a key must not be used by two threads at once.
struct kyv_rsa_public {
  Pkey pkey;
  PkeyCtx ctx;  // set up for PKCS #1 v1.5 encryption once
};

void kyv_rsa_public_free(kyv_rsa_public* key) { delete key; }

kyv_rsa_public* kyv_rsa_public_new(const void* modulus, size_t mod_len, std::string* err) {
  // Checked before anything is allocated; the upper bound also keeps the later conversion to int
  // in range.
  if (mod_len < KYV_RSA_MODULUS_MIN || mod_len > KYV_RSA_MODULUS_MAX) {
    set_err(err, "modulus of " + std::to_string(mod_len) + " bytes out of range " +
                     std::to_string(KYV_RSA_MODULUS_MIN) + ".." +
                     std::to_string(KYV_RSA_MODULUS_MAX));
    return nullptr;
  }
  ERR_clear_error();
  std::unique_ptr<kyv_rsa_public> key;
  try {
    key.reset(new kyv_rsa_public);
  } catch (const std::bad_alloc&) {
    set_err(err, "out of memory");
    return nullptr;
  }
  key->pkey = public_key_of(modulus, mod_len, err);
  if (!key->pkey) return nullptr;
  key->ctx.reset(EVP_PKEY_CTX_new_from_pkey(nullptr, key->pkey.get(), nullptr));
  if (!key->ctx || EVP_PKEY_encrypt_init(key->ctx.get()) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(key->ctx.get(), RSA_PKCS1_PADDING) != 1) {
    set_err(err, ssl_errors("encryption failed"));
    return nullptr;
  }
  return key.release();
}

// Padding takes at least 11 bytes, so a 1024-bit key accepts up to 117 bytes of input and fails
// with -1 beyond that. The output is as long as the modulus, and because the padding is random the
// same input gives different output each time.
int kyv_rsa_encrypt_public(kyv_rsa_public* key, const void* in, size_t len, std::string* out,
                           std::string* err) {
  out->clear();
  ERR_clear_error();
  size_t n = 0;
  const auto* src = static_cast<const unsigned char*>(in);
  if (EVP_PKEY_encrypt(key->ctx.get(), nullptr, &n, src, len) != 1) {
    set_err(err, ssl_errors("encryption failed"));
    return -1;
  }
  std::string buf(n, '\0');
  if (EVP_PKEY_encrypt(key->ctx.get(), reinterpret_cast<unsigned char*>(buf.data()), &n, src, len) !=
      1) {
    set_err(err, ssl_errors("encryption failed"));
    return -1;
  }
  buf.resize(n);
  *out = std::move(buf);
  return static_cast<int>(n);
}

// Builds the public key, uses it once and frees it on return. For repeated encryption with one
// modulus, keeping a kyv_rsa_public saves that setup. When the key cannot be made, *err has
// already been filled by kyv_rsa_public_new.
int kyv_rsa_encrypt_with_modulus(const void* modulus, size_t mod_len, const void* in, size_t len,
                                 std::string* out, std::string* err) {
  out->clear();
  std::unique_ptr<kyv_rsa_public, void (*)(kyv_rsa_public*)> key(kyv_rsa_public_new(modulus, mod_len, err),
                                                                 kyv_rsa_public_free);
  if (!key) return -1;
  return kyv_rsa_encrypt_public(key.get(), in, len, out, err);
}

// ---- Key file -------------------------------------------------------------------

int kyv_rsa_save_pem(const kyv_rsa_key* key, const char* path, std::string* err) {
  ERR_clear_error();
  // A secure-memory BIO wipes the PEM text when it is freed.
  Bio mem(BIO_new(BIO_s_secmem()));
  // No cipher is given, so the PEM text is unencrypted and the 0600 mode of the file is what keeps
  // other users out.
  if (!mem || PEM_write_bio_PrivateKey(mem.get(), key->pkey, nullptr, nullptr, 0, nullptr,
                                       nullptr) != 1) {
    set_err(err, ssl_errors("cannot encode the key"));
    return -1;
  }
  // pem points into the BIO's own memory and is valid only while mem lives.
  char* pem = nullptr;
  long pem_len = BIO_get_mem_data(mem.get(), &pem);

  // Placed beside the target so that rename stays within one file system and replaces the old file
  // in a single step. mkostemp writes the chosen name over the X's, so tmp names the real file
  // afterwards.
  std::string tmp = std::string(path) + ".XXXXXX";
  int fd = ::mkostemp(tmp.data(), O_CLOEXEC);  // O_CREAT | O_EXCL, mode 0600
  if (fd < 0) {
    set_err(err, errno_text("create", tmp));
    return -1;
  }
  // Names the first step that failed and stays null while all goes well. Syncing before the rename
  // matters: otherwise a crash could leave the final name on a file whose contents never reached
  // the disk.
  const char* step = nullptr;
  if (::fchmod(fd, 0600) != 0)
    step = "chmod";
  else if (!write_all(fd, pem, static_cast<size_t>(pem_len)))
    step = "write";
  else if (::fsync(fd) != 0)
    step = "fsync";
  if (::close(fd) != 0 && !step) step = "close";
  if (!step && ::rename(tmp.c_str(), path) != 0) step = "rename";
  if (step) {
    // A failure up to and including the rename leaves an earlier key file at path untouched; only
    // the temporary one is removed.
    set_err(err, errno_text(step, tmp));
    ::unlink(tmp.c_str());
    return -1;
  }
  sync_folder(path);
  return 0;
}

kyv_rsa_key* kyv_rsa_load_pem(const char* path, std::string* err) {
  const std::string name(path);
  // O_NONBLOCK: a FIFO put in place of the file must not hang the start.
  int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    set_err(err, errno_text("open", name));
    return nullptr;
  }
  struct stat st {};
  std::string text;
  // Failures are collected here instead of returned at once, so the descriptor is closed and the
  // text wiped in these cases too, and errno is read before close can change it. Each later check
  // runs only while this is empty, so the first problem is the one reported.
  std::string problem;
  // The checks query the open descriptor, not the path, so they apply to the very file that is
  // read.
  if (::fstat(fd, &st) != 0) {
    problem = errno_text("stat", name);
  } else if (!S_ISREG(st.st_mode)) {
    problem = name + " is not a regular file";
  } else if ((st.st_mode & 077) != 0) {
    // Mode 0640 leaves 040 after the mask and is refused, shown as "0640"; 0600 leaves 0 and
    // passes.
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    problem = name + " has mode " + mode + ": group and others must have no access";
  } else if (st.st_size > kPemMaxBytes) {
    problem = name + " is larger than " + std::to_string(kPemMaxBytes) + " bytes";
  } else {
    text.resize(static_cast<size_t>(st.st_size));
    size_t got = 0;
    while (got < text.size()) {
      ssize_t r = ::read(fd, text.data() + got, text.size() - got);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) {
        problem = errno_text("read", name);
        break;
      }
      // The file became shorter after fstat; the text is cut to what was read and the PEM parser
      // decides whether it is enough.
      if (r == 0) break;
      got += static_cast<size_t>(r);
    }
    text.resize(got);
  }
  ::close(fd);

  ERR_clear_error();
  Pkey pkey;
  if (problem.empty()) {
    // The BIO reads text in place without copying, so it has to be gone before the wipe below; the
    // block's end sees to that.
    Bio mem(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
    EVP_PKEY* raw = nullptr;
    if (mem) raw = PEM_read_bio_PrivateKey(mem.get(), nullptr, no_passphrase, nullptr);
    pkey.reset(raw);
    if (!pkey) problem = name + ": no private key: " + ssl_errors("unreadable PEM");
  }
  OPENSSL_cleanse(text.data(), text.size());
  if (problem.empty() && !EVP_PKEY_is_a(pkey.get(), "RSA")) {
    problem = name + ": not an RSA key";
  }
  if (problem.empty() && EVP_PKEY_get_bits(pkey.get()) != KYV_RSA_BITS) {
    problem = name + ": key of " + std::to_string(EVP_PKEY_get_bits(pkey.get())) +
              " bits, expected " + std::to_string(KYV_RSA_BITS);
  }
  if (problem.empty() && key_exponent(pkey.get()) != KYV_RSA_EXPONENT) {
    problem = name + ": public exponent is not " + std::to_string(KYV_RSA_EXPONENT);
  }
  // Matching size and exponent do not show that the private numbers belong to the modulus; this
  // check tests that they fit together.
  if (problem.empty()) {
    PkeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, pkey.get(), nullptr));
    if (!ctx || EVP_PKEY_check(ctx.get()) != 1) {
      problem = name + ": inconsistent key: " + ssl_errors("check failed");
    }
  }
  if (!problem.empty()) {
    ERR_clear_error();
    set_err(err, problem);
    return nullptr;
  }
  return wrap_key(std::move(pkey), err);
}

// ---- Digests and random bytes -------------------------------------------------

void kyv_md5(const void* data, size_t len, uint8_t out[16]) {
  // There is no return value to carry a failure, so a library that offers no MD5, as in a
  // FIPS-only setup, ends the process here instead of leaving callers with an unset digest.
  unsigned int n = 0;
  if (EVP_Digest(data, len, out, &n, EVP_md5(), nullptr) != 1 || n != 16) {
    std::fprintf(stderr, "kyv_md5: the crypto library cannot compute MD5: %s\n",
                 ssl_errors("unknown error").c_str());
    std::abort();
  }
}

// RAND_bytes takes an int length, so larger requests go in pieces. After -1 part of the buffer may
// be filled, and none of it should be used.
int kyv_random_bytes(void* out, size_t n) {
  auto* p = static_cast<unsigned char*>(out);
  while (n > 0) {
    int chunk = n > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(n);
    if (RAND_bytes(p, chunk) != 1) return -1;
    p += chunk;
    n -= static_cast<size_t>(chunk);
  }
  return 0;
}

// Adds to the generator's state and does not replace it, so seeding with the same data does not
// make later output repeat.
void kyv_random_seed(const void* data, size_t n) {
  const auto* p = static_cast<const char*>(data);
  while (n > 0) {
    int chunk = n > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(n);
    RAND_seed(p, chunk);
    p += chunk;
    n -= static_cast<size_t>(chunk);
  }
}

// ---- Password and login block ---------------------------------------------------

void kyv_passwd_digest(uint32_t uid, const uint8_t credential16[16], uint8_t out[16]) {
  // Four bytes of uid, lowest first whatever the host's byte order (0x01020304 is stored as 04 03
  // 02 01), then the 16-byte inner digest.
  uint8_t buf[20];
  buf[0] = static_cast<uint8_t>(uid);
  buf[1] = static_cast<uint8_t>(uid >> 8);
  buf[2] = static_cast<uint8_t>(uid >> 16);
  buf[3] = static_cast<uint8_t>(uid >> 24);
  // This inner digest is the same value kyv_admin_userpasswd sends, so whoever holds that record
  // can work out the final digest without the credential.
  kyv_md5(credential16, 16, buf + 4);
  kyv_md5(buf, sizeof buf, out);
  OPENSSL_cleanse(buf, sizeof buf);
}

// CRYPTO_memcmp takes the same time wherever the first difference lies, which memcmp does not
// promise; the timing thus tells nothing about how many bytes matched.
bool kyv_digest_equal(const uint8_t a[16], const uint8_t b[16]) {
  return CRYPTO_memcmp(a, b, 16) == 0;
}

void kyv_authdata(const std::string& credential, uint8_t out32[32]) {
  // A longer credential is cut and a shorter one keeps zeros behind it: 16 characters are followed
  // by 16 zero bytes. At full length there is no terminator, so the result must not be read as a C
  // string.
  const size_t n = credential.size() < KYV_AUTHDATA_LEN ? credential.size() : KYV_AUTHDATA_LEN;
  std::memset(out32, 0, KYV_AUTHDATA_LEN);
  std::memcpy(out32, credential.data(), n);
}

std::string kyv_login_block(const uint8_t authdata32[32], const uint8_t session_key16[16]) {
  // Both parts may contain zero bytes, so they are copied by length; 32 bytes of login data and
  // the 16-byte session key make 48.
  std::string block(reinterpret_cast<const char*>(authdata32), KYV_AUTHDATA_LEN);
  block.append(reinterpret_cast<const char*>(session_key16), KYV_SK_LENGTH);
  return block;
}
