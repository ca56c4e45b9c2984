// The login service's gate job against a scripted peer on loopback: the
// gate handshake, the URL frame, plain and compressed replies, refusals,
// and the addresses tried in order.
#include <gtest/gtest.h>

#include <string>

#include "protocol/commands.h"
#include "protocol/wire.h"
#include "session/ClientContainer.h"
#include "session/LoginService.h"
#include "session/tests/loopback_peer.h"

namespace {

using kyvsession::TLoopbackPeer;
using kyvsession::TPeerConn;

// The peer only compares this text with what the job sends; the address inside it is not fetched.
const std::string kUrl = "http://127.0.0.1:1/auth?login=a&pwd=4142";

// The gate's side up to the URL: greeting, login answer (protocol 1, user
// 0), C_OK, then the URL frame, checked.
void GateHandshake(TPeerConn& c)
{
    // The peer speaks first. The job answers with three words and sends the URL only after C_OK,
    // so the order of reads and writes here is the order of the protocol.
    c.WriteByte(C_HELLO);
    c.Write(std::string(KYV_HELLO_BODY, '\0'));
    EXPECT_EQ(c.ReadU32(), static_cast<uint32_t>(KYV_PROTO_HTTP));
    EXPECT_EQ(c.ReadU32(), 0u);
    EXPECT_EQ(c.ReadU32(), 77u);  // the client build
    c.WriteByte(C_OK);
    const uint32_t len = c.ReadU32();
    // Asserted before the read, so that with a wrong length the peer does not wait for bytes that
    // never come.
    ASSERT_EQ(len, kUrl.size());
    EXPECT_EQ(c.Read(len), kUrl);
}

TEST(LoginGateJob, RepliesAndRefusals)
{
    // One repeated letter packs to far less than 20000 bytes, so a reply left packed could not
    // pass for the expected one.
    const std::string big(20000, 'z');
    struct Row {
        const char* name;
        std::function<void(TPeerConn&)> answer;
        int code;
        std::string reply;
    };
    // The replies differ in shape: C_HTTP is followed by a length and data, C_ERROR by three words
    // with the code first, C_END by the code alone.
    const Row rows[] = {
        {"plain reply",
         [](TPeerConn& c) {
             c.WriteByte(C_HTTP);
             c.WriteU32(5);
             c.Write("hello");
         },
         0, "hello"},
        {"compressed reply",
         [&](TPeerConn& c) {
             std::string packed;
             ASSERT_EQ(kyv_deflate(big.data(), big.size(), packed), 0);
             c.WriteByte(C_HTTP);
             // The length is that of the packed bytes, and the flag in the same word tells the job
             // to unpack them.
             c.WriteU32(static_cast<uint32_t>(packed.size()) | KYV_COMPRESSED);
             c.Write(packed);
         },
         0, big},
        {"old server: bad command (2)",
         [](TPeerConn& c) {
             c.WriteByte(C_ERROR);
             c.WriteU32(2);
             c.WriteU32(0);
             c.WriteU32(0);
         },
         2, ""},
        {"host not allowed (3), connection closed at once",
         [](TPeerConn& c) {
             c.WriteByte(C_ERROR);
             c.WriteU32(3);
             c.WriteU32(0);
             c.WriteU32(0);
         },
         3, ""},
        {"fetch failed: C_END 60",
         [](TPeerConn& c) {
             c.WriteByte(C_END);
             c.WriteU32(60);
         },
         60, ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        TLoopbackPeer peer([&](TPeerConn& c) {
            GateHandshake(c);
            r.answer(c);
        });
        TWebUrlJob job(kUrl);
        // Must match the build number that GateHandshake expects.
        job.ClientBuild = 77;
        job.Addresses.push_back({"127.0.0.1", peer.Port(), {}});
        // Called directly on the test's thread, so the result can be read as soon as it returns.
        job.DoBackground();
        EXPECT_EQ(job.ErrorCode(), r.code) << job.ErrorText();
        // A refusal leaves the reply empty; the code alone tells what happened.
        EXPECT_EQ(job.Reply, r.reply);
    }
}

TEST(LoginGateJob, AddressesAreTriedInOrderUntilOneAnswers)
{
    TLoopbackPeer peer([](TPeerConn& c) {
        GateHandshake(c);
        c.WriteByte(C_HTTP);
        c.WriteU32(2);
        c.Write("ok");
    });
    // Returns without sending the greeting, so the job loses this connection before the handshake
    // starts.
    TLoopbackPeer dead([](TPeerConn&) {});
    const int deadPort = dead.Port();
    TWebUrlJob job(kUrl);
    job.ClientBuild = 77;
    // The first address refuses the connection (its peer takes one and
    // closes it at once), the second answers.
    job.Addresses.push_back({"127.0.0.1", deadPort, {}});
    job.Addresses.push_back({"127.0.0.1", peer.Port(), {}});
    job.DoBackground();
    // The failure at the first address must not remain in the job once a later one has answered.
    EXPECT_EQ(job.ErrorCode(), 0) << job.ErrorText();
    EXPECT_EQ(job.Reply, "ok");
}

TEST(LoginGateJob, NoAddressOrCancelledEndsWithAnError)
{
    // With an empty address list the job fails by itself with a client error, before any
    // connection.
    TWebUrlJob none(kUrl);
    none.DoBackground();
    EXPECT_EQ(none.ErrorKind(), esUser);
    EXPECT_EQ(none.ErrorCode(), kJobErrNoServer);

    TWebUrlJob cancelled(kUrl);
    cancelled.Addresses.push_back({"127.0.0.1", 1, {}});
    // Cancelled before it starts, the job must report the cancellation and not a failure to
    // connect to the address it was given.
    cancelled.Cancel();
    cancelled.DoBackground();
    EXPECT_EQ(cancelled.ErrorCode(), kJobErrCancelled);
}

}  // namespace
