// kyvadmin: prints the body of a C_ADMINMSG (administrative records back to
// back, no length word) to standard output, so that scripts can set up
// accounts on a server through the protocol. Nothing is printed when an
// argument is wrong: the body is built whole before it is written.
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "protocol/admin_records.h"
#include "protocol/commands.h"
#include "protocol/crypto.h"
#include "protocol/rc4.h"
#include "protocol/wire.h"

namespace {

// Turns the command line into one byte string of records, then either writes it to standard output
// or delivers it over a logged-in connection. main reads the options first, appends the record of
// each command in order, and returns on a bad argument before the body goes anywhere. With a
// server given, send_records opens a link, login runs the handshake on it and starts its RC4
// states, and the body leaves as one frame whose reply byte decides the exit status. The digest
// command takes its own path: it prints one line and ends the run.
constexpr int kExitUsage = 2;
constexpr int kExitWrite = 1;
constexpr int kExitRefused = 3;
constexpr int kExitLogin = 4;
// Limit for a single poll, so it bounds the silence between arrivals, not the time a whole reply
// may take.
constexpr int kReadTimeoutMs = 65000;

const char kUsage[] =
    "usage: kyvadmin COMMAND ARGS [COMMAND ARGS ...]\n"
    "Prints a C_ADMINMSG body (the records, without the length word) to\n"
    "standard output; several commands give several records in order.\n"
    "\n"
    "commands:\n"
    "  passwd UID PASSWORD16HEX\n"
    "      R_USERPASSWD: the user's 16-byte password (the credential the\n"
    "      client logs in with) as 32 hex digits; the record carries its MD5.\n"
    "  right UID RIGHTS\n"
    "      R_USERRIGHT: the rights word, decimal or 0x hex (0xFF47 a user,\n"
    "      a negative word or one with bit 31 set blocks the user).\n"
    "  inforight UID TYPE:RIGHT [TYPE:RIGHT ...]\n"
    "      R_USERINFOMSGR: rights on information types (0x2000 read, bits of\n"
    "      0x1FFF post, 0 removes the type).\n"
    "\n"
    "\n"
    "  digest UID PASSWORD16HEX\n"
    "      prints the password digest the server stores for that user and\n"
    "      password (32 hex digits), to put the first administrator's row\n"
    "      into the database; no record is made.\n"
    "\n"
    "options (before the commands):\n"
    "  --send HOST:PORT --as UID --password-file FILE\n"
    "      logs in to the server at HOST:PORT as UID (RSA-protected login)\n"
    "      with the password read from FILE (32 hex digits) and sends the\n"
    "      records as C_ADMINMSG instead of printing them; exit status 3\n"
    "      when the server refuses them, 4 when the login or the connection\n"
    "      fails. With no commands it only logs in and checks the connection.\n"
    "\n"
    "Numbers are decimal or 0x hex. Exit status: 0 done, 1 the output could\n"
    "not be written, 2 a wrong argument (nothing is printed).\n"
    "\n"
    "example: kyvadmin passwd 1001 00112233445566778899AABBCCDDEEFF \\\n"
    "                  right 1001 0xFF47 inforight 1001 12:0x2000\n";

// A whole-argument number from `lo` to `hi`, decimal or 0x hex, with a sign.
bool parse_number(const char* s, long long lo, long long hi, long long* out) {
  if (s == nullptr || *s == '\0') return false;
  errno = 0;
  char* end = nullptr;
  long long v = strtoll(s, &end, 0);
  // strtoll reports overflow only through errno, hence the reset before the call. end == s means
  // no digits were found, and a leftover character refuses input such as "12x". *out is left alone
  // on failure.
  if (errno != 0 || end == s || *end != '\0' || v < lo || v > hi) return false;
  *out = v;
  return true;
}

// The range is checked in 64 bits before narrowing, so -1 and 4294967296 are refused instead of
// wrapping to a valid-looking UID.
bool parse_u32(const char* s, uint32_t* out) {
  long long v = 0;
  if (!parse_number(s, 0, UINT32_MAX, &v)) return false;
  *out = static_cast<uint32_t>(v);
  return true;
}

// A rights word: any signed or unsigned 32-bit value, kept as its bits.
bool parse_word(const char* s, int32_t* out) {
  // Held in 64 bits because the accepted range covers both signed and unsigned words. For example,
  // -65536 and 0xFFFF0000 both reduce to the bits FFFF0000 and are stored as -65536.
  long long v = 0;
  if (!parse_number(s, INT32_MIN, UINT32_MAX, &v)) return false;
  *out = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v) & 0xFFFFFFFFu));
  return true;
}

int hex_digit(char ch) {
  if (ch >= '0' && ch <= '9') return ch - '0';
  if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
  if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
  return -1;
}

// out may be partly filled when this returns false, so callers use it only after success.
bool parse_password(const char* s, uint8_t out[16]) {
  // Checking the length first keeps the index 2 * i + 1, at most 31, inside the string.
  if (strlen(s) != 32) return false;
  for (int i = 0; i < 16; ++i) {
    int hi = hex_digit(s[2 * i]), lo = hex_digit(s[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    // The first digit is the high half: "3F" gives 3 << 4 | 15 = 63.
    out[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  return true;
}

int usage_error(const char* what, const char* arg) {
  fprintf(stderr, "kyvadmin: %s%s%s\n(kyvadmin --help for the usage)\n", what, arg != nullptr ? ": " : "",
          arg != nullptr ? arg : "");
  return kExitUsage;
}

// The colon is what ends an inforight list: command names have none, so the first argument without
// one is taken as the next command.
bool is_pair(const char* s) { return strchr(s, ':') != nullptr; }

int write_all(const std::string& body) {
  size_t off = 0;
  while (off < body.size()) {
    ssize_t n = write(STDOUT_FILENO, body.data() + off, body.size() - off);
    if (n < 0 && errno == EINTR) continue;
    // Zero counts as failure too, since retrying without progress could loop forever.
    if (n <= 0) {
      fprintf(stderr, "kyvadmin: write(): %s\n", strerror(errno));
      return kExitWrite;
    }
    off += static_cast<size_t>(n);
  }
  return 0;
}

bool read_password_file(const char* path, uint8_t out[16]) {
  FILE* f = fopen(path, "r");
  if (f == nullptr) return false;
  // Only the first line is read. Cutting at CR or LF accepts either line ending, but a trailing
  // space stays, makes the length 33 and fails the parse.
  char buf[80] = "";
  bool ok = fgets(buf, sizeof buf, f) != nullptr;
  fclose(f);
  if (!ok) return false;
  buf[strcspn(buf, "\r\n")] = '\0';
  return parse_password(buf, out);
}

// A blocking connection with RC4 once the login is through.
struct link {
  int fd = -1;
  bool encrypted = false;
  // One state per direction, because RC4 advances with every byte it handles and the two
  // directions carry different amounts of data.
  kyv_rc4 send_state{}, recv_state{};

  // Every early return in login and send_records relies on this to close the socket.
  ~link() {
    if (fd >= 0) close(fd);
  }
  // Taken by value because encryption works in place; the caller's string stays plain.
  bool send_bytes(std::string bytes) {
    // Encrypted once, before the loop: a short send resumes inside the finished ciphertext, and
    // encrypting again would move the key stream out of step with the peer.
    if (encrypted) kyv_rc4_crypt(&send_state, reinterpret_cast<uint8_t*>(bytes.data()), bytes.size());
    for (size_t off = 0; off < bytes.size();) {
      // MSG_NOSIGNAL turns a closed peer into an error return, where SIGPIPE would end the process
      // without a message.
      ssize_t n = ::send(fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      off += static_cast<size_t>(n);
    }
    return true;
  }
  // Succeeds only with exactly n bytes; a timeout, an error or the peer closing early gives false.
  bool read_bytes(size_t n, std::string* out) {
    out->assign(n, '\0');
    for (size_t off = 0; off < n;) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, kReadTimeoutMs) <= 0) return false;
      ssize_t r = ::recv(fd, out->data() + off, n - off, 0);
      if (r <= 0) return false;
      off += static_cast<size_t>(r);
    }
    if (encrypted) kyv_rc4_crypt(&recv_state, reinterpret_cast<uint8_t*>(out->data()), n);
    return true;
  }
  bool read_u32(uint32_t* v) {
    std::string b;
    if (!read_bytes(4, &b)) return false;
    *v = kyv_get_u32(b.data());
    return true;
  }
  // -1 lies outside 0 to 255, so a failed read cannot be mistaken for a received byte.
  int read_byte() {
    std::string b;
    return read_bytes(1, &b) ? static_cast<uint8_t>(b[0]) : -1;
  }
};

// Logs in with the RSA-protected exchange; an error text or "".
std::string login(link* l, const std::string& hostport, uint32_t uid, const uint8_t password[16]) {
  size_t colon = hostport.rfind(':');
  if (colon == std::string::npos) return "HOST:PORT expected";
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  if (getaddrinfo(hostport.substr(0, colon).c_str(), hostport.substr(colon + 1).c_str(), &hints, &res) != 0 ||
      res == nullptr)
    return "cannot resolve " + hostport;
  // Stored in the link before connecting, so the destructor closes it if the connection fails.
  l->fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  bool connected = l->fd >= 0 && connect(l->fd, res->ai_addr, res->ai_addrlen) == 0;
  freeaddrinfo(res);
  if (!connected) return "cannot connect to " + hostport + ": " + strerror(errno);
  std::string hello, modulus, enc, err;
  // The server speaks first, and each later step waits for its reply before sending the next part.
  if (!l->read_bytes(1 + KYV_HELLO_BODY, &hello) || static_cast<uint8_t>(hello[0]) != C_HELLO) return "no greeting";
  std::string answer;
  for (uint32_t w : {static_cast<uint32_t>(KYV_PROTO_SECURE), uid, 1u}) kyv_put_u32(answer, w);
  if (!l->send_bytes(answer) || l->read_byte() != C_OK) return "login answer refused";
  std::string handle;
  kyv_put_u32(handle, 0xFFFFFFFFu);
  uint32_t n = 0;
  // The conditions run in wire order: send, command byte, length, modulus. The length is limited
  // to 1 to 512 before read_bytes allocates that much.
  if (!l->send_bytes(handle) || l->read_byte() != C_PUBLICKEY || !l->read_u32(&n) || n == 0 || n > 512 ||
      !l->read_bytes(n, &modulus))
    return "no public key";
  // The password fills the first 16 bytes and the rest stay zero.
  uint8_t auth[KYV_AUTHDATA_LEN] = {};
  memcpy(auth, password, 16);
  uint8_t key[KYV_SK_LENGTH];
  if (kyv_random_bytes(key, sizeof key) != 0) return "no random bytes";
  std::string block = kyv_login_block(auth, key);
  size_t mod_len = modulus.size() > 128 ? 128 : modulus.size();
  if (kyv_rsa_encrypt_with_modulus(modulus.data(), mod_len, block.data(), block.size(), &enc, &err) < 0)
    return "RSA: " + err;
  std::string frame;
  kyv_put_u32(frame, static_cast<uint32_t>(enc.size()));
  if (!l->send_bytes(frame + enc)) return "connection lost";
  int cmd = l->read_byte();
  uint32_t code = 0;
  // A C_END whose code cannot be read falls through to the next test, which reports a plain
  // failure.
  if (cmd == C_END && l->read_u32(&code)) return "login refused with code " + std::to_string(code);
  if (cmd != C_HSK || !l->read_u32(&code)) return "login failed";
  // Done only after the C_HSK word has been read, since that word still arrives in plain form.
  // From here send_bytes and read_bytes change every byte, both directions starting from the same
  // key.
  kyv_rc4_init(&l->send_state, key, sizeof key);
  kyv_rc4_init(&l->recv_state, key, sizeof key);
  l->encrypted = true;
  return "";
}

// Sends the records as C_ADMINMSG (with no records: C_CHECK, to check the
// login); the exit status.
int send_records(const std::string& hostport, uint32_t uid, const uint8_t password[16], const std::string& body) {
  link l;
  std::string err = login(&l, hostport, uid, password);
  if (!err.empty()) {
    fprintf(stderr, "kyvadmin: %s\n", err.c_str());
    return kExitLogin;
  }
  // The check byte and its reply already pass through RC4, so this tries the encrypted link as
  // well as the login.
  if (body.empty()) {
    if (!l.send_bytes(std::string(1, static_cast<char>(C_CHECK))) || l.read_byte() != C_OK) {
      fprintf(stderr, "kyvadmin: no answer from the server\n");
      return kExitLogin;
    }
    return 0;
  }
  std::string frame(1, static_cast<char>(C_ADMINMSG));
  kyv_put_u32(frame, static_cast<uint32_t>(body.size()));
  if (!l.send_bytes(frame + body)) {
    fprintf(stderr, "kyvadmin: connection lost\n");
    return kExitLogin;
  }
  int cmd = l.read_byte();
  uint32_t code = 0;
  std::string rest;
  if (cmd == C_OK) {
    std::string end(1, static_cast<char>(C_END));
    // The result is ignored: the records were accepted with C_OK, and a failed goodbye does not
    // change that.
    l.send_bytes(end + std::string(8, '\0'));
    return 0;
  }
  // The eight bytes after the code are read to complete the reply but not used. A reply cut short
  // is reported as no answer, with the login status instead of the refused one.
  if (cmd == C_ERROR && l.read_u32(&code) && l.read_bytes(8, &rest)) {
    fprintf(stderr, "kyvadmin: the server refused the records with code %u\n", code);
    return kExitRefused;
  }
  fprintf(stderr, "kyvadmin: no answer from the server\n");
  return kExitLogin;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage_error("no command", nullptr);
  if (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0) {
    fputs(kUsage, stdout);
    return 0;
  }
  std::string body;
  std::string send_to;
  uint32_t send_as = 0;
  uint8_t send_password[16] = {};
  int i = 1;
  // Options come in pairs of name and value and end at the first argument without "--"; one placed
  // after a command is taken as an unknown command.
  while (i < argc && strncmp(argv[i], "--", 2) == 0) {
    if (i + 1 >= argc) return usage_error("option needs a value", argv[i]);
    if (strcmp(argv[i], "--send") == 0) {
      send_to = argv[i + 1];
    } else if (strcmp(argv[i], "--as") == 0) {
      if (!parse_u32(argv[i + 1], &send_as)) return usage_error("bad UID", argv[i + 1]);
    } else if (strcmp(argv[i], "--password-file") == 0) {
      if (!read_password_file(argv[i + 1], send_password))
        return usage_error("cannot read 32 hex digits from", argv[i + 1]);
    } else {
      return usage_error("unknown option", argv[i]);
    }
    i += 2;
  }
  // Recognized only as the first command; it returns here, so --send has no effect on it.
  if (i < argc && strcmp(argv[i], "digest") == 0) {
    uint32_t uid = 0;
    uint8_t password[16], digest[16];
    if (i + 2 >= argc) return usage_error("digest needs UID PASSWORD16HEX", nullptr);
    if (!parse_u32(argv[i + 1], &uid)) return usage_error("bad UID", argv[i + 1]);
    if (!parse_password(argv[i + 2], password)) return usage_error("the password must be 32 hex digits", nullptr);
    kyv_passwd_digest(uid, password, digest);
    char hex[34];
    // Each call writes two digits and a terminator that the next call overwrites. The last one
    // lands at index 32, where the newline replaces it, leaving 33 bytes to print.
    for (int k = 0; k < 16; ++k) snprintf(hex + 2 * k, 3, "%02X", digest[k]);
    hex[32] = '\n';
    return write_all(std::string(hex, 33));
  }
  while (i < argc) {
    // i now points at the command's first argument, so i + 1 >= argc means that fewer than two are
    // left.
    const char* cmd = argv[i++];
    uint32_t uid = 0;
    if (strcmp(cmd, "passwd") == 0) {
      uint8_t password[16];
      if (i + 1 >= argc) return usage_error("passwd needs UID PASSWORD16HEX", nullptr);
      if (!parse_u32(argv[i], &uid)) return usage_error("bad UID", argv[i]);
      if (!parse_password(argv[i + 1], password)) return usage_error("the password must be 32 hex digits", nullptr);
      body += kyv_admin_userpasswd(uid, password);
      i += 2;
    } else if (strcmp(cmd, "right") == 0) {
      int32_t rights = 0;
      if (i + 1 >= argc) return usage_error("right needs UID RIGHTS", nullptr);
      if (!parse_u32(argv[i], &uid)) return usage_error("bad UID", argv[i]);
      if (!parse_word(argv[i + 1], &rights)) return usage_error("bad RIGHTS", argv[i + 1]);
      body += kyv_admin_userright(uid, rights);
      i += 2;
    } else if (strcmp(cmd, "inforight") == 0) {
      if (i >= argc || !parse_u32(argv[i], &uid))
        return usage_error("inforight needs UID", i < argc ? argv[i] : nullptr);
      ++i;
      std::vector<kyv_admin_pair> pairs;
      // In "12:0x2000 right 1001 0xFF47" the loop takes one pair and stops at "right", which the
      // outer loop then reads as a command.
      for (; i < argc && is_pair(argv[i]); ++i) {
        std::string arg = argv[i];
        size_t colon = arg.find(':');
        kyv_admin_pair p;
        if (!parse_u32(arg.substr(0, colon).c_str(), &p.type) || !parse_word(arg.c_str() + colon + 1, &p.right))
          return usage_error("bad TYPE:RIGHT", argv[i]);
        pairs.push_back(p);
      }
      if (pairs.empty()) return usage_error("inforight needs at least one TYPE:RIGHT", nullptr);
      body += kyv_admin_inforight(uid, pairs);
    } else {
      return usage_error("unknown command", cmd);
    }
  }
  // Reached only when every command has parsed, so a mistake in a later one keeps the earlier
  // records from being sent.
  if (!send_to.empty()) {
    // Zero is the starting value of send_as, so "--as 0" is treated like a missing option.
    if (send_as == 0) return usage_error("--send needs --as and --password-file", nullptr);
    return send_records(send_to, send_as, send_password, body);
  }
  return write_all(body);
}
