/*
 * Drives the client side of a login from the greeting to an accepted session, reading and writing
 * in strict turn on the connection's worker thread. Execute takes the greeting, answers with
 * protocol, user id and build, then finishes at once for the HTTP gate, sends the authentication
 * data as it is for a plain session, or hands over to SecureLogin. There the connection's own
 * cipher object supplies the kept key, or receives a fresh one sent under RSA. Protocol failures
 * are recorded with SetError or ExpectCommand and end the job by a plain return.
 */
#include "session/AuthJob.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cstring>

#include "platform/core/clock.h"
#include "protocol/commands.h"
#include "protocol/crypto.h"
#include "protocol/wire.h"
#include "session/IdBaseClient.h"

namespace {

// A server that keeps refusing our key block with C_INVALIDSK gets this
// many blocks; then the handshake gives up instead of looping for ever.
constexpr int kMaxKeyOffers = 16;

}  // namespace

// ---- TRC4crypt ------------------------------------------------------------

TRC4crypt::TRC4crypt()
{
    // Key is still all zeros here; this only gives both states a defined start, and SessionHandle
    // 0 marks the key as not agreed.
    SetKeys();
}

// The two directions share the key but advance separately: after 32 bytes sent, the receive state
// is still at the start of its stream.
void TRC4crypt::SetKeys()
{
    kyv_rc4_init(&FSend, Key, sizeof Key);
    kyv_rc4_init(&FReceive, Key, sizeof Key);
}

void TRC4crypt::NewKey()
{
    if (kyv_random_bytes(Key, sizeof Key) != 0) throw Exception("the random generator cannot deliver a session key");
    // The handle stays 0 until C_HSK brings a new one, so a handshake that breaks off in between
    // does not make the next one offer a key the server never confirmed.
    SessionHandle = 0;
    SetKeys();
}

// Works in place and moves the stream on by Length, so bytes must be encrypted in the order they
// are sent.
void TRC4crypt::EncryptSend(void* Data, size_t Length)
{
    kyv_rc4_crypt(&FSend, static_cast<uint8_t*>(Data), Length);
}

void TRC4crypt::DecryptReceive(void* Data, size_t Length)
{
    kyv_rc4_crypt(&FReceive, static_cast<uint8_t*>(Data), Length);
}

// ---- TRSAcrypt ------------------------------------------------------------

void TRSAcrypt::SetPublicKey(std::string_view Modulus)
{
    FModulus.assign(Modulus.substr(0, std::min(Modulus.size(), kRsaModulusBytes)));
}

std::string TRSAcrypt::Encrypt(const void* Data, size_t Length) const
{
    if (FModulus.empty()) throw Exception("RSA: no public key");
    std::string out, err;
    if (kyv_rsa_encrypt_with_modulus(FModulus.data(), FModulus.size(), Data, Length, &out, &err) < 0)
        throw Exception("RSA: " + err);
    return out;
}

// ---- TAuthJob -------------------------------------------------------------

TAuthJob::TAuthJob(uint32_t AUserId, std::string ACredential, uint32_t AClientBuild)
    : UserId(AUserId), Credential(std::move(ACredential)), ClientBuild(AClientBuild)
{
    Name = "Auth";
}

void TAuthJob::Execute(TIdBaseClient* C)
{
    StartTime = GetTickCount64();
    if (!C->WaitForData(kGreetingTimeoutMs)) {
        SetError(esUser, kJobErrTimeout);
        return;
    }
    if (ExpectCommand(C, C->ReadCommand(), C_HELLO)) return;
    const std::string hello = C->ReadData(KYV_HELLO_BODY, "Hello");
    // Five consecutive u32 words: Hello[3], for example, is read at offset 12.
    for (int i = 0; i < 5; ++i) Hello[i] = kyv_get_u32(hello.data() + 4 * i);

    if (TConnectionHost* host = C->Container()) {
        // A connection the host turns down closes before the login answer, so it sends neither
        // user id nor credential.
        if (!host->ActivateClient(C)) {
            C->Log("Client RCV Hello message " + C->GetName());
            C->Disconnect();
            SetError(esUser, 3);
            return;
        }
        host->RcvHello(C, this, Hello[2], Hello[3], Hello[4]);
    }

    std::string answer;
    kyv_put_u32(answer, static_cast<uint32_t>(C->Protocol));
    kyv_put_u32(answer, UserId);
    kyv_put_u32(answer, ClientBuild);
    C->WriteData(answer.data(), answer.size());
    if (ExpectCommand(C, C->ReadCommand(), C_OK)) return;
    // The HTTP gate logs nobody in: the caller's request follows at once.
    if (C->Protocol == KYV_PROTO_HTTP) return;

    uint8_t auth[KYV_AUTHDATA_LEN];
    kyv_authdata(Credential, auth);
    if (C->Protocol == KYV_PROTO_PLAIN) {
        C->WriteData(auth, sizeof auth);
        OPENSSL_cleanse(auth, sizeof auth);
        ExpectCommand(C, C->ReadCommand(), C_OK);
        return;
    }
    SecureLogin(C, auth);
    OPENSSL_cleanse(auth, sizeof auth);
}

void TAuthJob::SecureLogin(TIdBaseClient* C, const uint8_t AuthData[32])
{
    TRC4crypt& rc4 = C->Cipher();
    std::string handle;
    const bool keyAgreed = rc4.SessionHandle != 0;
    kyv_put_u32(handle, keyAgreed ? rc4.SessionHandle : kNoSessionHandle);
    C->WriteData(handle.data(), handle.size());

    uint8_t cmd = C->ReadCommand();
    if (cmd == C_OK && !keyAgreed) {
        // We offered no kept key, so there is none to resume: a server that
        // claims to hold one would have the credential go under a key that
        // was never agreed (all zeros on a first connection). The login is
        // refused and nothing of the credential is written.
        C->Log("the server resumed a session key that was never agreed; login refused");
        C->Disconnect();
        SetError(esUser, kJobErrBadCommand);
        return;
    }
    if (cmd == C_OK) {
        // The server still holds our key: the authentication data goes
        // under it, and the server may hand out a new key.
        rc4.SetKeys();
        // Encryption overwrites its input, and AuthData is the caller's const buffer, hence the
        // copy.
        uint8_t enc[KYV_AUTHDATA_LEN];
        std::memcpy(enc, AuthData, sizeof enc);
        rc4.EncryptSend(enc, sizeof enc);
        C->WriteData(enc, sizeof enc);
        cmd = C->ReadCommand();
        if (cmd == C_NEWSK) {
            std::string sk = C->ReadData(KYV_SK_LENGTH + 4, "NewSK");
            // Rewinds the receive state: the new key and its handle are decrypted under the old
            // key from the start of the stream.
            rc4.SetKeys();
            rc4.DecryptReceive(sk.data(), sk.size());
            std::memcpy(rc4.Key, sk.data(), KYV_SK_LENGTH);
            rc4.SessionHandle = kyv_get_u32(sk.data() + KYV_SK_LENGTH);
            OPENSSL_cleanse(sk.data(), sk.size());
            rc4.SetKeys();
            return;
        }
        if (cmd == C_OK) {
            // Sending the authentication data advanced the send state alone; session traffic
            // starts with both at the beginning.
            rc4.SetKeys();
            return;
        }
        // The command is already known to be wrong; the call is made to record the error.
        ExpectCommand(C, cmd, C_OK);
        return;
    }
    if (cmd != C_PUBLICKEY) {
        ExpectCommand(C, cmd, C_PUBLICKEY);
        return;
    }

    const uint32_t len = C->ReadWord("PublicKey length");
    // Checked before the body is read, so a false length cannot make the client wait for
    // gigabytes: 4096 passes, 4097 is refused.
    if (len > kMaxAnnouncedModulus) {
        C->Log(Format("public key of %u bytes refused", len));
        C->Disconnect();
        SetError(esUser, kJobErrBadFormat);
        return;
    }
    TRSAcrypt rsa;
    rsa.SetPublicKey(C->ReadData(len, "PublicKey"));
    for (int offer = 0;; ++offer) {
        // Offers 0 to 15 are sent; a sixteenth C_INVALIDSK brings the counter to 16 and ends the
        // login.
        if (offer == kMaxKeyOffers) {
            SetError(esUser, kJobErrBadCommand);
            return;
        }
        rc4.NewKey();
        std::string block = kyv_login_block(AuthData, rc4.Key);
        const std::string enc = rsa.Encrypt(block.data(), block.size());
        // The block holds the authentication data and session key in the clear, so it is wiped
        // once encrypted.
        OPENSSL_cleanse(block.data(), block.size());
        std::string frame;
        kyv_put_u32(frame, static_cast<uint32_t>(enc.size()));
        frame += enc;
        C->WriteData(frame.data(), frame.size());
        cmd = C->ReadCommand();
        if (cmd != C_INVALIDSK) break;
    }
    if (cmd != C_HSK) {
        ExpectCommand(C, cmd, C_HSK);
        return;
    }
    rc4.SessionHandle = C->ReadWord("HSK");
    rc4.SetKeys();
}
