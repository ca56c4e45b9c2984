#pragma once
// The handshake of every connection: the server's greeting, the client's
// login answer, the authentication data and, for an encrypted session, the
// agreement on a 16-byte RC4 session key (the kept key resumed, or a fresh
// key sent under the server's RSA public key).
//
// TRC4crypt belongs to one connection object and lives as long as it, so a
// later handshake of the same object can offer the kept session handle;
// only that connection's worker thread uses it. TRSAcrypt lives for one
// handshake.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "protocol/rc4.h"
#include "session/Jobs.h"

// Largest modulus a server may announce in C_PUBLICKEY; its first 128 bytes
// make the key.
constexpr uint32_t kMaxAnnouncedModulus = 4096;
// The modulus length the key is made of.
constexpr size_t kRsaModulusBytes = 128;
// How long the greeting is awaited, milliseconds.
constexpr int kGreetingTimeoutMs = 60000;
// The session handle offered when the connection holds none.
constexpr uint32_t kNoSessionHandle = 0xFFFFFFFFu;

class TRC4crypt : public TObject {
public:
    TRC4crypt();
    // Keys both states afresh from Key.
    void SetKeys();
    // Draws 16 new key bytes, sets the handle to 0 and keys both states.
    void NewKey();
    void EncryptSend(void* Data, size_t Length);
    void DecryptReceive(void* Data, size_t Length);

    uint8_t Key[16] = {};
    uint32_t SessionHandle = 0;  // the server's handle of the kept key; 0 none

private:
    kyv_rc4 FSend;
    kyv_rc4 FReceive;
};

class TRSAcrypt : public TObject {
public:
    // The key is the first 128 bytes given (read as a big-endian number)
    // with the exponent 65535. Fewer than 128 bytes are taken as they are
    // (a smaller number), never read beyond.
    void SetPublicKey(std::string_view Modulus);
    // PKCS #1 v1.5 encryption under the key; the block (128 bytes for the
    // system's key). Raises Exception when there is no key or the library
    // refuses it.
    std::string Encrypt(const void* Data, size_t Length) const;

private:
    std::string FModulus;
};

// Runs the handshake on a connection whose socket is open and whose
// encryption is off. Ends without error, or with the error kind and code of
// the failure (a greeting that did not come in 60 s is client error 7; a
// connection that lost the race for the greeting is client error 3).
// Socket failures, the read time-out and the server's C_END leave Execute
// as exceptions, as in every job.
class TAuthJob : public TJob {
public:
    TAuthJob(uint32_t AUserId, std::string ACredential, uint32_t AClientBuild);
    void Execute(TIdBaseClient* Connection) override;

    uint32_t UserId;
    std::string Credential;  // only its first 32 bytes travel; never logged
    uint32_t ClientBuild;
    uint32_t Hello[5] = {};  // the greeting's five words, once received

private:
    void SecureLogin(TIdBaseClient* C, const uint8_t AuthData[32]);
};
