/*
 * Opens a server connection, logs in over it, moves frames through it and holds the jobs waiting
 * for it. ConnectToServer picks the route, and ConnectAndLogin runs the handshake over it and then
 * sets encryption. From then on received bytes pass from the socket through the cipher to the
 * caller, and sent bytes go the other way, so they must be ciphered in exactly the order they
 * travel. FLock guards the queue, the current job and the worker pointer; the open, notify and
 * encryption flags are atomics because Disconnect may run on another thread than the reads.
 */
#include "session/IdBaseClient.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "SDK/UnitLog.h"
#include "SDK/base64.h"
#include "platform/core/stringlist.h"
#include "protocol/commands.h"
#include "protocol/wire.h"
#include "session/DigestAuth.h"

namespace {

// How long stray bytes on a socket about to be reused for the tunnel are
// looked for, milliseconds.
constexpr int kStrayBytesWaitMs = 40;
// How much of such stray bytes the log shows.
constexpr size_t kStrayBytesLogged = 512;
// CONNECT requests of one tunnel, the first included. A proxy that keeps
// calling its Digest nonce stale would otherwise be asked for ever.
constexpr int kMaxTunnelRequests = 8;

// A decimal number made only of digits (at most 18 of them); false else.
bool ParseDecimal(std::string_view s, uint64_t& v)
{
    s = TrimControls(s);
    // Eighteen digits stay below 2^63, so the sum cannot overflow. After a false result v may hold
    // a partial number: "12x" leaves 12.
    if (s.empty() || s.size() > 18) return false;
    v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + static_cast<uint64_t>(c - '0');
    }
    return true;
}

// The chunk size at the start of a chunk line, hexadecimal; false when the
// line does not start with one or it has more than 15 digits.
bool ParseChunkSize(std::string_view line, uint64_t& v)
{
    line = TrimControls(line);
    v = 0;
    size_t digits = 0;
    for (char c : line) {
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else
            break;
        // Fifteen hexadecimal digits are 60 bits, so v cannot overflow; leading zeros count as
        // digits too. Parsing stops at the first other character, so "1a;name=x" gives 26.
        if (++digits > 15) return false;
        v = v * 16 + static_cast<uint64_t>(d);
    }
    return digits > 0;
}

}  // namespace

// ---- THttpHeader ----------------------------------------------------------

int THttpHeader::KindOf(std::string_view Name)
{
    const std::string n = Cp1251Lower(Name);
    if (n == "content-length") return 1;
    if (n == "proxy-authenticate") return 2;
    if (n == "transfer-encoding") return 3;
    if (n == "proxy-authorization") return 4;
    return 0;
}

// The kind is worked out once, here. ValueOf, Has and LogText compare the number alone, so a tag
// put into Tags by other means needs its Kind set.
void THttpHeader::Add(std::string_view Name, std::string_view Value)
{
    Tags.push_back({std::string(Name), std::string(Value), KindOf(Name)});
}

std::string THttpHeader::ValueOf(int Kind) const
{
    for (const THttpTagVal& t : Tags)
        if (t.Kind == Kind) return t.Value;
    return std::string();
}

bool THttpHeader::Has(int Kind) const
{
    return std::any_of(Tags.begin(), Tags.end(), [Kind](const THttpTagVal& t) { return t.Kind == Kind; });
}

std::string THttpHeader::Text() const
{
    std::string s = FirstLine + "\r\n";
    for (const THttpTagVal& t : Tags) s += t.Name + ": " + t.Value + "\r\n";
    return s + "\r\n" + Body;
}

std::string THttpHeader::LogText() const
{
    std::string s = FirstLine + "\r\n";
    for (const THttpTagVal& t : Tags) s += t.Name + ": " + (t.Kind == 4 ? std::string("***") : t.Value) + "\r\n";
    return s + "\r\n" + Body;
}

int THttpHeader::Status() const
{
    // In "HTTP/1.0 407 Proxy Authentication Required" the blanks are at 8 and 12, and the three
    // characters between them give 407. A line that ends after the number works as well, since its
    // end stands in for the second blank.
    const size_t a = FirstLine.find(' ');
    if (a == std::string::npos) return 0;
    size_t b = FirstLine.find(' ', a + 1);
    if (b == std::string::npos) b = FirstLine.size();
    uint64_t v = 0;
    if (!ParseDecimal(std::string_view(FirstLine).substr(a + 1, b - a - 1), v) || v > 999) return 0;
    return static_cast<int>(v);
}

THttpHeader ReadHttpAnswer(TTcpSocket& Socket, int TimeoutMs)
{
    THttpHeader h;
    h.FirstLine = Socket.ReadLine(kMaxHttpLine, TimeoutMs);
    for (;;) {
        const std::string line = Socket.ReadLine(kMaxHttpLine, TimeoutMs);
        if (line.empty()) break;
        // Tested before the line is added, so Tags never grows past the cap.
        if (h.Tags.size() >= kMaxHttpHeaders) throw Exception("proxy answer with too many header lines");
        const size_t colon = line.find(':');
        if (colon == std::string::npos) {
            // A line without a colon is kept as a name with an empty value and counts towards the
            // cap.
            h.Add(TrimControls(line), "");
        } else {
            h.Add(TrimControls(std::string_view(line).substr(0, colon)), TrimControls(std::string_view(line).substr(colon + 1)));
        }
    }
    // Content-Length takes precedence: the chunked form is looked at only when that header is
    // absent.
    if (h.Has(1)) {
        uint64_t len = 0;
        if (!ParseDecimal(h.ValueOf(1), len)) throw Exception("proxy answer with a bad Content-Length");
        // The announced length must pass the cap before the resize, or the proxy could make the
        // client allocate whatever it names.
        if (len > kMaxHttpBody)
            throw Exception(Format("proxy answer announces %s bytes, more than %d", std::to_string(len),
                                   static_cast<int>(kMaxHttpBody)));
        h.Body.resize(static_cast<size_t>(len));
        if (len > 0) Socket.ReadExact(h.Body.data(), h.Body.size(), TimeoutMs);
    } else if (Cp1251Lower(h.ValueOf(3)).find("chunked") != std::string::npos) {
        for (;;) {
            const std::string line = Socket.ReadLine(kMaxHttpLine, TimeoutMs);
            uint64_t size = 0;
            if (!ParseChunkSize(line, size)) throw Exception("proxy answer with a bad chunk size");
            if (size == 0) {
                // The line after the zero chunk is taken off the socket too, so that it is not
                // left in front of what follows.
                Socket.ReadLine(kMaxHttpLine, TimeoutMs);
                break;
            }
            // Written as a subtraction so that a huge size cannot wrap around; Body never exceeds
            // the cap, so the difference is never negative. With 1048000 bytes held, a chunk of
            // 576 still fits and one of 577 is refused.
            if (size > kMaxHttpBody - h.Body.size())
                throw Exception(Format("proxy answer longer than %d bytes", static_cast<int>(kMaxHttpBody)));
            const size_t at = h.Body.size();
            h.Body.resize(at + static_cast<size_t>(size));
            Socket.ReadExact(h.Body.data() + at, static_cast<size_t>(size), TimeoutMs);
            // Takes the line end behind the chunk's data. Left unread, it would be parsed as the
            // next chunk size and fail.
            Socket.ReadLine(kMaxHttpLine, TimeoutMs);
        }
    }
    return h;
}

std::string BasicProxyAuthorization(std::string_view User, std::string_view Password, std::string_view)
{
    // The user name loses its colons, which would end it early. No realm
    // follows the credentials: proxies (tinyproxy) take everything after
    // "Basic " as the Base64 text and refuse the request otherwise.
    std::string user(User);
    // User "a:b" with password "c" is encoded as "ab:c". Colons in the password stay, because the
    // first colon alone separates the two.
    user.erase(std::remove(user.begin(), user.end(), ':'), user.end());
    return "Basic " + EncodeBase64(user + ":" + std::string(Password));
}

// ---- TIdBaseClient --------------------------------------------------------

TIdBaseClient::TIdBaseClient(TConnectionHost* AHost) : FHost(AHost) {}

// The notice is switched off first so that the container is not called about an object being
// destroyed. The worker is stopped before the queue is emptied, so that it does not take jobs
// while they are being freed. Nothing may leave a destructor, so errors of the stop are swallowed.
TIdBaseClient::~TIdBaseClient()
{
    FDestroying = true;
    FNotifyDisconnect = false;
    try {
        StopThread(true);
    } catch (...) {
    }
    for (TIdJob* job : TakeAllJobs()) delete job;
}

TThread* TIdBaseClient::Worker() const
{
    std::lock_guard<std::mutex> lock(FLock);
    return FWorker;
}

void TIdBaseClient::SetWorker(TThread* AWorker)
{
    std::lock_guard<std::mutex> lock(FLock);
    FWorker = AWorker;
}

bool TIdBaseClient::StopRequested() const
{
    // Terminated is asked under the lock because StopThread clears FWorker under the same lock
    // before it deletes the thread.
    std::lock_guard<std::mutex> lock(FLock);
    return FWorker != nullptr && FWorker->Terminated();
}

std::string TIdBaseClient::GetName() const
{
    return Host + ":" + std::to_string(Port);
}

void TIdBaseClient::Log(const std::string& Text)
{
    // A failing log must not break the read, write or disconnect that reports through it.
    try {
        if (FHost)
            FHost->WriteLog(Text);
        else
            WriteLog(Text);
    } catch (...) {
    }
}

// ---- Connecting -------------------------------------------------------------

void TIdBaseClient::ConnectToServer()
{
    // Closing through Disconnect gives the container its notice for the old connection, unless the
    // notice is held back as in ConnectAndLogin.
    if (FOpen) Disconnect();
    const TProxyInfo proxy = GetProxyInfo();
    if (proxy.Enabled && proxy.Kind == kProxyHttp)
        HttpsConnect(proxy);
    else
        FSocket.ConnectVia(Socks, Host, Port);
    // Set only once the route stands. A connect that raised leaves FOpen false, so a later
    // Disconnect reports no loss of a connection that never was.
    FOpen = true;
}

void TIdBaseClient::HttpsConnect(const TProxyInfo& Proxy)
{
    // Both counters live here and go down by reference, so they span the whole chain of repeated
    // requests. Attempts counts those sent with credentials and can be lowered by a stale nonce;
    // Requests only rises.
    int attempts = 0;
    int requests = 0;
    try {
        HttpsTunnel(Proxy, std::string(), attempts, requests);
    } catch (...) {
        FSocket.Close();
        throw;
    }
}

// One CONNECT through the proxy, repeated with credentials when the proxy
// asks for them (at most kMaxTunnelRequests in all). Returns when the
// tunnel stands; any other final status raises "<status> <reason>".
void TIdBaseClient::HttpsTunnel(const TProxyInfo& Proxy, const std::string& Authorization, int& Attempts,
                                int& Requests)
{
    ++Requests;
    THttpHeader req;
    req.FirstLine = Format("%s %s HTTP/1.0", std::string("CONNECT"), Host + ":" + std::to_string(Port));
    if (!Authorization.empty()) {
        req.Add("Proxy-Authorization", Authorization);
        ++Attempts;
    }
    if (FSocket.Connected() && FSocket.Fill(kStrayBytesWaitMs)) {
        std::string stray(std::min(FSocket.Buffered(), kStrayBytesLogged), '\0');
        FSocket.ReadExact(stray.data(), stray.size(), kStrayBytesWaitMs);
        Log("***************\r\n" + stray + "\r\n****************");
    }
    // Each request goes out on a fresh connection to the proxy, so a repeat does not depend on the
    // proxy keeping the refused one open.
    FSocket.Close();
    FSocket.Connect(Proxy.Host, Proxy.Port);
    FSocket.WriteAll(req.Text());
    Log("HTTP " + Host + "--> \r\n" + req.LogText());

    const THttpHeader ans = ReadHttpAnswer(FSocket, kReadTimeoutMs);
    Log("HTTP " + Host + "<-- \r\n" + ans.Text());
    const int status = ans.Status();
    if (status == 0 || status == 200) return;

    // When the proxy calls each nonce stale, Attempts swings between 1 and 0 and would never stop
    // the chain. Requests does: a 407 to the eighth request fails this test and ends in the
    // exception below.
    if (status == 407 && Proxy.Authenticate && !Proxy.User.empty() && !Proxy.Password.empty() &&
        Requests < kMaxTunnelRequests) {
        for (const THttpTagVal& tag : ans.Tags) {
            if (tag.Kind != 2) continue;
            const std::string_view value = TrimControls(tag.Value);
            const size_t blank = value.find(' ');
            // Without a blank, substr takes the whole value as the scheme and rest stays empty.
            const std::string scheme = Cp1251Lower(value.substr(0, blank));
            const std::string_view rest = blank == std::string_view::npos ? std::string_view() : value.substr(blank + 1);
            if (scheme == "basic") {
                // Basic credentials do not change from one try to the next, so they are sent only
                // while no authorised request has been counted. Otherwise the loop goes on to the
                // proxy's next challenge, which may be a Digest one.
                if (Attempts == 0)
                    return HttpsTunnel(Proxy, BasicProxyAuthorization(Proxy.User, Proxy.Password, rest), Attempts,
                                       Requests);
            } else if (scheme == "digest") {
                std::string answer;
                // A refusal here is not final either; later Proxy-Authenticate lines still get
                // their turn.
                if (BuildDigestAuthorization(rest, Proxy.User, Proxy.Password, Attempts, answer, "", "CONNECT", "/"))
                    return HttpsTunnel(Proxy, answer, Attempts, Requests);
            }
        }
    }
    FSocket.Close();
    // The status, a blank and the rest of the status line.
    std::string reason;
    const size_t a = ans.FirstLine.find(' ');
    if (a != std::string::npos) {
        const size_t b = ans.FirstLine.find(' ', a + 1);
        if (b != std::string::npos) reason = ans.FirstLine.substr(b + 1);
    }
    // "HTTP/1.0 403 Forbidden" raises "403 Forbidden".
    throw Exception(std::to_string(status) + " " + reason);
}

bool TIdBaseClient::ConnectAndLogin()
{
    // Encryption and the last login error are reset first, so a reconnect neither ciphers its
    // first bytes with an old state nor shows an old failure.
    FEncrypted = false;
    LoginErrorKind = esNone;
    LoginErrorCode = 0;
    LoginErrorText.clear();
    // Until the handshake is through, a failure reaches the container as
    // its error (by the worker, or ClientError below), never as a
    // disconnect as well.
    FNotifyDisconnect = false;
    try {
        ConnectToServer();
    } catch (...) {
        // The notice must be attached again on this way out too, or later losses of the connection
        // would go unreported.
        FOpen = false;
        FNotifyDisconnect = true;
        throw;
    }

    const uint32_t uid = FHost ? FHost->HostUserId() : UserId;
    const uint32_t build = FHost ? FHost->HostClientBuild() : ClientBuild;
    TAuthJob job(uid, FHost ? FHost->HostCredential() : Credential, build);
    try {
        job.Execute(this);
    } catch (const std::exception& e) {
        // Handshake exceptions become the job's error, so those raised and those the job set
        // itself take the same path below.
        job.SetErrorFromException(e);
    }
    if (job.HasError()) {
        LoginErrorKind = job.ErrorKind();
        LoginErrorCode = job.ErrorCode();
        LoginErrorText = job.ErrorText();
        Log(GetName() + " login failed: " + LoginErrorText);
        if (FHost) FHost->ClientError(this, job.ErrorKind(), job.ErrorCode());
        // Called while the notice is still off: the container has just had ClientError and must
        // not also get ClientDisconnected for the same failure.
        Disconnect();
        FNotifyDisconnect = true;
        return false;
    }
    FNotifyDisconnect = true;
    // Set after the handshake job has finished, and only for the secure protocol; with another
    // protocol word the traffic stays plain.
    FEncrypted = Protocol == KYV_PROTO_SECURE;
    return true;
}

bool TIdBaseClient::CheckForDisconnect()
{
    if (FSocket.CheckConnected()) return true;
    Disconnect();
    return false;
}

void TIdBaseClient::Disconnect()
{
    // A socket the peer closed counts as open until here: the container
    // hears of each lost connection once.
    const bool was_open = FOpen.exchange(false);
    // The exchange lets exactly one caller see true, so two threads that disconnect at once still
    // produce a single notice. The socket is closed before the container is told.
    FSocket.Close();
    FEncrypted = false;
    if (was_open && FNotifyDisconnect && FHost) {
        try {
            FHost->ClientDisconnected(this);
        } catch (...) {
        }
    }
}

void TIdBaseClient::StopThread(bool ADisconnect)
{
    // Stops recursion: the container's ClientDisconnected, raised further down, may lead back
    // here.
    if (FStopDepth > 0) return;
    ++FStopDepth;
    TThread* worker;
    {
        // The pointer is taken out under the lock but the wait happens outside it. The worker
        // needs FLock to take jobs and to check its stop request, so waiting with it held could
        // deadlock.
        std::lock_guard<std::mutex> lock(FLock);
        worker = FWorker;
        FWorker = nullptr;
    }
    if (worker) {
        if (worker->ThreadID() == std::this_thread::get_id()) {
            // A thread cannot wait for itself, so it is only marked to end and to free itself;
            // deleting it here would destroy the object whose code is still running.
            worker->FreeOnTerminate = true;
            worker->Terminate();
        } else {
            worker->Terminate();
            // A worker blocked in a read wakes when the socket goes down.
            if (ADisconnect) FSocket.Close();
            // A thread that was never started has nothing to wait for and is just deleted.
            if (worker->Started()) {
                try {
                    worker->WaitFor();
                } catch (...) {
                }
            }
            delete worker;
        }
    }
    // The close above only wakes the worker. This call also clears the flags and gives the notice,
    // which FOpen still allows because the close did not touch it.
    if (ADisconnect) {
        try {
            Disconnect();
        } catch (...) {
        }
    }
    --FStopDepth;
}

// ---- Reading and writing ------------------------------------------------------

bool TIdBaseClient::WaitForData(int Milliseconds)
{
    // The end time is fixed once on the steady clock, so the steps do not add up to a longer wait
    // and a change of the system time has no effect.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(Milliseconds);
    for (;;) {
        // Comes before the stop and closed tests, so bytes that already arrived can still be read
        // after the peer has closed.
        if (FSocket.Buffered() > 0) return true;
        if (FDestroying || StopRequested() || !FSocket.Connected()) return false;
        const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
        if (left <= 0) return false;
        // Short steps let a stop request be noticed soon: a wait of 120 ms is split into about 50,
        // 50 and 20.
        if (FSocket.Fill(static_cast<int>(std::min<int64_t>(left, kWaitStepMs)))) return true;
    }
}

void TIdBaseClient::ReadData(void* Buffer, size_t Count, std::string_view Note)
{
    if (Count == 0) return;
    // A stop request or destruction also ends this wait early. It then shows as a time-out while
    // the socket is still connected, and as a closed connection otherwise.
    if (FSocket.Buffered() == 0 && !WaitForData(kReadTimeoutMs)) {
        if (!FSocket.Connected()) throw EConnClosedGracefully();
        throw TReadTimeOutException();
    }
    FSocket.ReadExact(Buffer, Count, kReadTimeoutMs);
    // Runs over exactly the bytes taken from the socket, once each. A byte skipped or decrypted
    // twice would put the cipher out of step for the rest of the stream.
    if (FEncrypted) FCipher.DecryptReceive(Buffer, Count);
    if (!Note.empty()) Log(Format("--> %d bytes %s", static_cast<int>(Count), std::string(Note)));
}

std::string TIdBaseClient::ReadData(size_t Count, std::string_view Note)
{
    std::string s(Count, '\0');
    ReadData(s.data(), Count, Note);
    return s;
}

uint32_t TIdBaseClient::ReadWord(std::string_view Note)
{
    uint8_t b[4];
    ReadData(b, 4, Note);
    return kyv_get_u32(b);
}

uint8_t TIdBaseClient::ReadCommand()
{
    uint8_t c = 0;
    // The empty note suppresses the byte-count line, as the label below says more.
    ReadData(&c, 1, std::string_view());
    Log("--> " + kyv_cmd_label(c));
    return c;
}

bool TIdBaseClient::ReadCountedBody(std::string& Out, std::string_view Note)
{
    Out.clear();
    const uint32_t word = ReadWord(std::string_view());
    // The top bit is a flag and the rest the length: 0x80000010 announces 16 compressed bytes,
    // 0x10 announces 16 plain ones.
    const bool compressed = (word & KYV_COMPRESSED) != 0;
    const uint32_t len = word & ~KYV_COMPRESSED;
    if (len > KYV_MAX_BODY) {
        Log(Format("--> counted body of %u bytes refused", len));
        Disconnect();
        throw EProtocolError(Format("counted body of %u bytes is over the limit", len));
    }
    std::string data = ReadData(len, Note);
    if (!compressed) {
        Out.swap(data);
        return true;
    }
    // The whole body has been read by now, so a failed inflate leaves the stream in step. The
    // caller gets false and the connection stays usable, unlike with a length over the limit.
    if (kyv_inflate(data.data(), data.size(), KYV_MAX_BODY, Out) != 0) {
        Out.clear();
        return false;
    }
    return true;
}

void TIdBaseClient::WriteData(const void* Buffer, size_t Count)
{
    // The cipher works in place, so it gets a copy and the caller's buffer stays as it was.
    std::string copy(static_cast<const char*>(Buffer), Count);
    if (FEncrypted) FCipher.EncryptSend(copy.data(), copy.size());
    FSocket.WriteAll(copy);
    Log(Format("<-- %d bytes", static_cast<int>(Count)));
}

void TIdBaseClient::WriteCommand(uint8_t Command)
{
    char c = static_cast<char>(Command);
    if (FEncrypted) FCipher.EncryptSend(&c, 1);
    FSocket.WriteAll(&c, 1);
    Log("<-- " + kyv_cmd_label(Command));
}

void TIdBaseClient::WriteFrame(uint8_t Command, const void* Body, size_t Count, std::string_view Note)
{
    std::string frame;
    frame.reserve(Count + 1);
    frame.push_back(static_cast<char>(Command));
    frame.append(static_cast<const char*>(Body), Count);
    // Command and body are ciphered in one run, in the order they are sent, just as the receiver
    // will decrypt them.
    if (FEncrypted) FCipher.EncryptSend(frame.data(), frame.size());
    FSocket.WriteAll(frame);
    Log(Format("<-- %s %d bytes %s", kyv_cmd_label(Command), static_cast<int>(Count), std::string(Note)));
}

void TIdBaseClient::WriteCountedFrame(uint8_t Command, uint32_t Word, std::string_view Note, const void* Data,
                                      size_t Count)
{
    std::string frame;
    frame.reserve(Count + 5);
    frame.push_back(static_cast<char>(Command));
    // Word goes out as given and is not checked against Count; the caller must put the matching
    // length, and the compression bit where it applies, into it. Word and command account for the
    // 5 bytes reserved beyond Count.
    kyv_put_u32(frame, Word);
    frame.append(static_cast<const char*>(Data), Count);
    if (FEncrypted) FCipher.EncryptSend(frame.data(), frame.size());
    FSocket.WriteAll(frame);
    Log(Format("<-- %s %u %d bytes %s", kyv_cmd_label(Command), Word, static_cast<int>(Count), std::string(Note)));
}

// ---- Jobs ---------------------------------------------------------------------

void TIdBaseClient::AddJob(TIdJob* Job)
{
    if (!Job) return;
    std::lock_guard<std::mutex> lock(FLock);
    FQueue.push_back(Job);
}

void TIdBaseClient::AddJobs(const std::vector<TIdJob*>& Jobs)
{
    // One lock for the whole list keeps these jobs together and in order; jobs added by another
    // thread cannot land between them. Null entries are skipped.
    std::lock_guard<std::mutex> lock(FLock);
    for (TIdJob* job : Jobs)
        if (job) FQueue.push_back(job);
}

int TIdBaseClient::PendingJobCount()
{
    std::lock_guard<std::mutex> lock(FLock);
    // The queue is not added while a job runs: one running and three queued give 1, and three
    // queued with none running give 3.
    return FCurrentJob ? 1 : static_cast<int>(FQueue.size());
}

TIdJob* TIdBaseClient::TakeNextJob(int* Remaining)
{
    std::lock_guard<std::mutex> lock(FLock);
    TIdJob* job = nullptr;
    if (!FQueue.empty()) {
        // Removing the job passes it to the caller, so the destructor no longer frees it.
        job = FQueue.front();
        FQueue.erase(FQueue.begin());
    }
    if (Remaining) *Remaining = static_cast<int>(FQueue.size());
    return job;
}

std::vector<TIdJob*> TIdBaseClient::TakeAllJobs()
{
    std::lock_guard<std::mutex> lock(FLock);
    std::vector<TIdJob*> all;
    // The swap empties the queue in one step under the lock, so no job can be handed out twice.
    all.swap(FQueue);
    return all;
}

TIdJob* TIdBaseClient::CurrentJob()
{
    std::lock_guard<std::mutex> lock(FLock);
    return FCurrentJob;
}

void TIdBaseClient::SetCurrentJob(TIdJob* Job)
{
    std::lock_guard<std::mutex> lock(FLock);
    FCurrentJob = Job;
}

bool TIdBaseClient::RunJob(TIdJob* Job, bool Rethrow)
{
    try {
        Job->Execute(this);
        return true;
    } catch (const std::exception& e) {
        // The error is stored in the job before any rethrow, so it is there whichever way the
        // caller learns of the failure. An exception not derived from std::exception is not caught
        // here and passes on unrecorded.
        Job->SetErrorFromException(e);
        if (Rethrow) throw;
        return false;
    }
}
