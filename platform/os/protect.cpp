/*
 * Seals short texts with AES-256-GCM under a per-user key kept in a private file, and opens them
 * again. Sealing makes marker + base64(nonce, ciphertext, tag); opening takes the same layout
 * apart and gives out the text only when the tag matches. Both get the key from get_key, which
 * finds the folder, creates the key file on first use and caches the key per folder under a mutex.
 * Text without the marker passes through opening unchanged, so settings stored in plain form still
 * read.
 */
#include "platform/os/protect.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>

namespace {

// These sizes fix the layout of a sealed value, nonce first and tag last; changing one makes
// values already stored unreadable.
constexpr size_t kKeySize = 32;
constexpr size_t kNonceSize = 12;
constexpr size_t kTagSize = 16;
// Settings values are short; anything far larger is not ours.
constexpr size_t kMaxStoredSize = 1 << 20;
constexpr char kKeyFileName[] = "protect.key";
// Bound into every tag so a value sealed for another purpose never opens.
constexpr std::string_view kAad = "kyv-protect-1";

using Key = std::array<unsigned char, kKeySize>;

// ---------------------------------------------------------------------------
// Base64 (standard alphabet, padded), strict on decode.

constexpr char kB64[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Three bytes become four characters, and missing bytes count as zero bits and show as '='. The
// single byte 0x4D gives the six-bit groups 19 and 16, hence "TQ==".
std::string b64_encode(const unsigned char* p, size_t n) {
  std::string out;
  out.reserve((n + 2) / 3 * 4);
  for (size_t i = 0; i < n; i += 3) {
    unsigned v = p[i] << 16;
    if (i + 1 < n) v |= p[i + 1] << 8;
    if (i + 2 < n) v |= p[i + 2];
    out += kB64[(v >> 18) & 63];
    out += kB64[(v >> 12) & 63];
    out += i + 1 < n ? kB64[(v >> 6) & 63] : '=';
    out += i + 2 < n ? kB64[v & 63] : '=';
  }
  return out;
}

int b64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Answers false for a length that is not a multiple of 4 or a foreign character, line breaks
// included; *out may then hold a partial result. An empty input decodes to an empty string and
// true.
bool b64_decode(std::string_view s, std::string* out) {
  out->clear();
  if (s.size() % 4 != 0) return false;
  out->reserve(s.size() / 4 * 3);
  for (size_t i = 0; i < s.size(); i += 4) {
    const bool last = i + 4 == s.size();
    int pad = 0;
    unsigned v = 0;
    for (size_t k = 0; k < 4; ++k) {
      const char c = s[i + k];
      // Padding counts only in the last two places of the final group. Once one '=' was seen, a
      // further digit is refused below, so "TQ=A" fails, while "TQ==" has pad 2 and yields one
      // byte.
      if (c == '=' && last && k >= 2) {
        ++pad;
        v <<= 6;
        continue;
      }
      const int d = b64_value(c);
      if (d < 0 || pad > 0) return false;
      v = (v << 6) | static_cast<unsigned>(d);
    }
    out->push_back(static_cast<char>((v >> 16) & 0xFF));
    if (pad < 2) out->push_back(static_cast<char>((v >> 8) & 0xFF));
    if (pad < 1) out->push_back(static_cast<char>(v & 0xFF));
  }
  return true;
}

// ---------------------------------------------------------------------------
// Key folder and key file.

std::string home_dir() {
  const char* h = std::getenv("HOME");
  if (h && *h) return h;
  struct passwd pw;
  struct passwd* res = nullptr;
  char buf[4096];
  // The strings in pw point into buf, so the folder must be copied into the returned string before
  // this function ends.
  if (getpwuid_r(getuid(), &pw, buf, sizeof buf, &res) == 0 && res &&
      res->pw_dir && *res->pw_dir)
    return res->pw_dir;
  return {};
}

std::string with_slash(std::string s) {
  if (!s.empty() && s.back() != '/') s += '/';
  return s;
}

// Makes every missing folder of `path` (mode 0700) and leaves the last one
// 0700 when it belongs to us. False when the last one is not a folder we
// own or cannot be made.
bool make_private_dir(const std::string& path) {
  // Starts at 1 to skip a leading '/'. For "/home/u/.config" it tries "/home", "/home/u" and
  // "/home/u/.config"; folders that exist answer EEXIST and are passed over.
  for (size_t pos = 1; pos <= path.size(); ++pos) {
    if (pos != path.size() && path[pos] != '/') continue;
    const std::string part = path.substr(0, pos);
    if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  struct stat st;
  // lstat does not follow a link in the last place, so a link to a folder is refused. This needs a
  // path without a trailing '/', which would make the link be followed.
  if (lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) ||
      st.st_uid != getuid())
    return false;
  if ((st.st_mode & 0777) != 0700 && chmod(path.c_str(), 0700) != 0)
    return false;
  return true;
}

// Reads exactly kKeySize bytes from an existing key file that is a regular
// file of ours; tightens a too-open mode. False when the file is not there
// or not usable.
bool read_key_file(const std::string& file, Key* key) {
  // O_NOFOLLOW refuses a link as the key file, and the checks below use the open descriptor, so
  // they apply to the very file that is read.
  const int fd = open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
            st.st_uid == getuid() && st.st_size == kKeySize;
  if (ok && (st.st_mode & 0777) != 0600) ok = fchmod(fd, 0600) == 0;
  size_t got = 0;
  // A read may return fewer bytes than asked, so it goes on until 32 are in. End of file before
  // that counts as failure and leaves *key partly written.
  while (ok && got < kKeySize) {
    const ssize_t n = read(fd, key->data() + got, kKeySize - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) ok = false;
    else got += static_cast<size_t>(n);
  }
  close(fd);
  return ok;
}

// Writes a fresh random key into a private temporary file and links it in
// under the final name; when another process got there first, its key wins.
bool create_key_file(const std::string& dir, const std::string& file, Key* key) {
  Key fresh;
  if (RAND_bytes(fresh.data(), kKeySize) != 1) return false;
  std::string tmp = dir + "protect.key.XXXXXX";
  const int fd = mkstemp(tmp.data());  // mode 0600
  if (fd < 0) return false;
  bool ok = fchmod(fd, 0600) == 0;
  size_t put = 0;
  while (ok && put < kKeySize) {
    const ssize_t n = write(fd, fresh.data() + put, kKeySize - put);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) ok = false;
    else put += static_cast<size_t>(n);
  }
  // The data is flushed before the final name exists, so that a crash cannot leave a short key
  // under it.
  ok = ok && fsync(fd) == 0;
  close(fd);
  int link_errno = 0;
  // link fails with EEXIST instead of replacing the file, as rename would; replacing a key would
  // make everything sealed with it unreadable. An existing but unusable key file is therefore kept
  // too, and the read at the end answers false.
  if (ok && link(tmp.c_str(), file.c_str()) != 0) link_errno = errno;
  unlink(tmp.c_str());
  OPENSSL_cleanse(fresh.data(), kKeySize);
  if (!ok || (link_errno != 0 && link_errno != EEXIST)) return false;
  // Reads the key back from the final name, so that the winner and the loser of a race both use
  // the key on disk.
  return read_key_file(file, key);
}

// The current user's key, loaded once per key folder.
bool get_key(Key* key) {
  static std::mutex mu;
  static std::map<std::string, Key> cache;
  const std::string dir = os_protect_dir();
  if (dir.empty()) return false;
  // Held during the file work as well, so threads of one process do not race to create the key. A
  // failure is not cached; the next call tries again.
  std::lock_guard<std::mutex> lock(mu);
  auto it = cache.find(dir);
  if (it != cache.end()) {
    *key = it->second;
    return true;
  }
  std::string bare = dir;
  // os_protect_dir ends a non-empty answer with '/', and make_private_dir needs the path without
  // it.
  bare.pop_back();
  if (!make_private_dir(bare)) return false;
  const std::string file = dir + kKeyFileName;
  if (!read_key_file(file, key) && !create_key_file(dir, file, key))
    return false;
  cache.emplace(dir, *key);
  return true;
}

struct CtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using Ctx = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;

}  // namespace

// KYV_PROTECT_DIR is taken as the whole folder, while the other two get a subfolder:
// XDG_CONFIG_HOME=/cfg gives /cfg/kyv/. A relative XDG_CONFIG_HOME is ignored. Empty when no home
// folder is found either.
std::string os_protect_dir() {
  const char* over = std::getenv("KYV_PROTECT_DIR");
  if (over && *over) return with_slash(over);
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg && xdg[0] == '/') return with_slash(xdg) + "kyv/";
  const std::string home = home_dir();
  if (home.empty()) return {};
  return with_slash(home) + ".config/kyv/";
}

// An empty answer means failure, since even an empty text seals to the marker plus 40 characters
// (28 bytes in base64). The size limit also keeps the casts to int below in range.
std::string os_protect(std::string_view plain) {
  if (plain.size() > kMaxStoredSize) return {};
  Key key;
  if (!get_key(&key)) return {};
  std::string blob(kNonceSize + plain.size() + kTagSize, '\0');
  auto* out = reinterpret_cast<unsigned char*>(blob.data());
  // GCM must not use a nonce twice with one key, so each call draws a new one; sealing the same
  // text twice thus gives different results.
  bool ok = RAND_bytes(out, kNonceSize) == 1;
  Ctx ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  // The update with a null output only feeds kAad into the tag. The ciphertext is as long as the
  // text, so the tag goes right after it, at 12 + plain.size().
  ok = ok && ctx &&
       EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(),
                          out) == 1 &&
       EVP_EncryptUpdate(ctx.get(), nullptr, &len,
                         reinterpret_cast<const unsigned char*>(kAad.data()),
                         static_cast<int>(kAad.size())) == 1 &&
       EVP_EncryptUpdate(ctx.get(), out + kNonceSize, &len,
                         reinterpret_cast<const unsigned char*>(plain.data()),
                         static_cast<int>(plain.size())) == 1 &&
       EVP_EncryptFinal_ex(ctx.get(), out + kNonceSize + len, &len) == 1 &&
       EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize,
                           out + kNonceSize + plain.size()) == 1;
  OPENSSL_cleanse(key.data(), kKeySize);
  if (!ok) return {};
  return std::string(kProtectMarker) + b64_encode(out, blob.size());
}

bool os_unprotect(std::string_view stored, std::string* plain) {
  plain->clear();
  if (stored.substr(0, kProtectMarker.size()) != kProtectMarker) {
    plain->assign(stored);
    return true;
  }
  // The largest sealed text, 1048576 + 28 bytes, takes 1398140 base64 characters, well below this
  // limit of 2097152.
  if (stored.size() > kMaxStoredSize * 2) return false;
  std::string blob;
  // Checked before get_key, so a malformed value does not cause a key file to be made. The minimum
  // of 28 bytes also keeps the subtraction for n from wrapping.
  if (!b64_decode(stored.substr(kProtectMarker.size()), &blob) ||
      blob.size() < kNonceSize + kTagSize)
    return false;
  Key key;
  if (!get_key(&key)) return false;
  const auto* in = reinterpret_cast<const unsigned char*>(blob.data());
  const size_t n = blob.size() - kNonceSize - kTagSize;
  std::string out(n, '\0');
  auto* dst = reinterpret_cast<unsigned char*>(out.data());
  Ctx ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  unsigned char tag[kTagSize];
  std::copy(in + kNonceSize + n, in + kNonceSize + n + kTagSize, tag);
  // The expected tag must be set before the final call, which compares it and fails on a wrong
  // key, a changed byte or another kAad.
  const bool ok =
      ctx &&
      EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(),
                         in) == 1 &&
      EVP_DecryptUpdate(ctx.get(), nullptr, &len,
                        reinterpret_cast<const unsigned char*>(kAad.data()),
                        static_cast<int>(kAad.size())) == 1 &&
      EVP_DecryptUpdate(ctx.get(), dst, &len, in + kNonceSize,
                        static_cast<int>(n)) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, tag) == 1 &&
      EVP_DecryptFinal_ex(ctx.get(), dst + len, &len) == 1;
  OPENSSL_cleanse(key.data(), kKeySize);
  if (!ok) {
    // The decrypted bytes are written before the tag is checked, so on failure they are wiped and
    // *plain stays empty.
    OPENSSL_cleanse(out.data(), out.size());
    return false;
  }
  *plain = std::move(out);
  return true;
}

std::string ProtectText(std::string_view text) { return os_protect(text); }

// Drops the success flag: a value that cannot be opened gives an empty string, the same as a
// sealed empty text. Callers that must tell these apart need os_unprotect.
std::string UnprotectText(std::string_view stored) {
  std::string plain;
  os_unprotect(stored, &plain);
  return plain;
}
