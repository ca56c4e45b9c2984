#pragma once
// Byte-level pieces of the wire protocol shared by the client, the message
// server and the dispatch daemon: little-endian words, sizes, type codes,
// records, confirmations, the body form of every command, compression of
// counted bodies and the decoding of texts from the wire.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// ---- Words --------------------------------------------------------------

// Appends v as four little-endian bytes.
void kyv_put_u32(std::string& out, uint32_t v);
// Reads four little-endian bytes at p (no alignment needed).
uint32_t kyv_get_u32(const void* p);

// ---- Sizes --------------------------------------------------------------

constexpr size_t KYV_HELLO_BODY = 20;        // C_HELLO: five words
constexpr size_t KYV_LOGIN_ANSWER = 12;      // client's answer to C_HELLO, no command byte
constexpr size_t KYV_AUTHDATA_LEN = 32;      // authentication data of the login
constexpr size_t KYV_SK_LENGTH = 16;         // RC4 session key
constexpr size_t KYV_RECORD_HEADER = 24;     // six header words of a record
constexpr size_t KYV_CONFIRM_SIZE = 24;      // C_CIPM body
constexpr size_t KYV_CHUNK_MAX = 65520;      // records per answer block
constexpr uint32_t KYV_MAX_RECORD = 1048608; // largest size word of a record
// Largest counted body (as sent or inflated) any side accepts: the largest
// record plus a batch of about 64 KB fits well within it.
constexpr uint32_t KYV_MAX_BODY = 2097152;
// Largest RSA modulus a C_PUBLICKEY may announce; the system's key is 128
// bytes, a larger one is cut to its first 128 bytes by the client.
constexpr uint32_t KYV_MAX_PUBLICKEY = 4096;
constexpr uint32_t KYV_COMPRESSED = 0x80000000u;  // bit 31 of a length word
constexpr size_t KYV_CLIENT_COMPRESS_OVER = 16384;  // C_SIPM body incl. length word

// ---- Type codes ---------------------------------------------------------

// (group shl 8) or kind.
uint32_t MakeTypeCode(uint32_t group, uint32_t kind);
// The low byte.
uint32_t TypeCodeKind(uint32_t type_code);
// The code shifted right by 8 (unsigned).
uint32_t TypeCodeGroup(uint32_t type_code);

// ---- Records ------------------------------------------------------------

// One message or object: the six header words and the data. On the wire a
// size word (24 + data length) comes first.
struct kyv_record {
  uint32_t w[6];
  std::string data;
};

// Appends the record in wire form: size word, six words, data.
void kyv_record_append(std::string& out, const kyv_record& rec);

// Walks a list of records back to back and appends them to out. 0, or -7
// when a size word is below 24, above KYV_MAX_RECORD or runs past the end of
// the data; nothing is appended then.
int kyv_records_parse(const void* p, size_t n, std::vector<kyv_record>& out);

// The 24-byte confirmation record (body of C_CIPM).
struct kyv_confirm {
  uint32_t w[6];
};

std::string kyv_confirm_encode(const kyv_confirm& c);
kyv_confirm kyv_confirm_decode(const void* p24);

// ---- Body forms ---------------------------------------------------------

enum kyv_body_kind {
  KYV_BODY_NONE,       // the command byte alone
  KYV_BODY_FIXED,      // size bytes
  KYV_BODY_COUNTED,    // u32 length (bit 31: zlib stream), then the data
  KYV_BODY_INFON,      // u32 type, u32 n, n bytes
  KYV_BODY_PUBLICKEY,  // u32 len, len bytes (never compressed)
  KYV_BODY_UNKNOWN     // the sender never sends this code
};

enum kyv_sender { KYV_FROM_SERVER, KYV_FROM_CLIENT };

struct kyv_body_form {
  kyv_body_kind kind;
  uint32_t size;  // bytes of a fixed body, else 0
};

// The body that follows the command byte cmd when `from` sends it. From the
// server a C_ERROR has 12 bytes; the shorter C_ERROR that answers a request
// already holding an error is a matter of the reader (KyvFrameReader).
kyv_body_form kyv_body_form_of(int cmd, kyv_sender from);

// ---- Compression --------------------------------------------------------

// The client compresses only C_SIPM bodies longer than 16384 bytes,
// length word included.
bool kyv_client_compresses(int cmd, size_t payload_len);
// The server compresses a payload when the integer part of 1.2 x len + 32
// exceeds 12288, that is from 10215 bytes on.
bool kyv_server_compresses(size_t payload_len);

// zlib one-call compression at the default level; out is replaced.
// 0, or -60 when zlib fails.
int kyv_deflate(const void* p, size_t n, std::string& out);

// Inflates a zlib stream into a buffer of 8 times its size, and while that
// is too small into one of 8 times the last size, never beyond cap; out is
// replaced. 0; -20 when the stream is corrupt or truncated or its data would
// exceed cap; -60 when zlib runs out of memory. No buffer of more than cap
// bytes is ever allocated.
int kyv_inflate(const void* p, size_t n, size_t cap, std::string& out);

// A counted frame: command byte, length word, data. With compress the
// payload goes as a zlib stream with bit 31 in the length word; when
// compression fails or gives nothing the payload goes plain. The payload
// must be below 2 GB.
std::string kyv_counted_frame(uint8_t cmd, std::string_view payload, bool compress);

// ---- Text ---------------------------------------------------------------

// A text from the wire: one that begins with the UTF-8 byte-order mark loses
// the mark and the rest is converted from UTF-8 to windows-1251 (bytes that
// do not convert become '?'); any other text is returned unchanged.
std::string kyv_text_from_wire(std::string_view text);
