#pragma once
// Protocol jobs: every request the client makes of the server is a job
// object. A job knows its command, builds its body, runs its exchange on one
// connection's worker thread and carries its outcome (an error kind, code
// and text) back to the GUI thread, where its completion callback runs.
//
// This unit holds the jobs' data, their constructors, the bodies they build,
// their exchanges (Execute over a connection, session/IdBaseClient.h), the
// error model with its texts, the writer of message bodies and the readers
// of received buffers.
//
// Execute carries protocol failures in the job (an error kind and code);
// socket failures, the read time-out and the server's C_END leave it as
// exceptions, which the worker classifies with SetErrorFromException.
//
// Threads: a job is touched by one thread at a time (created on the GUI
// thread, run on a worker, delivered back to the GUI thread). Text is
// windows-1251.

#include <array>
#include <cstdint>
#include <exception>
#include <initializer_list>
#include <istream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/format.h"
#include "platform/core/object.h"
#include "platform/core/thread.h"
#include "platform/msg/msg.h"

class TIdBaseClient;  // one server connection (connection unit)

enum TErrorKind { esNone = 0, esClient = 1, esProxy = 2, esUser = 3, esServer = 4 };

// Client error codes (esUser).
constexpr int kJobErrBadCommand = 1;      // "Получена недопустимая команда"
constexpr int kJobErrBadFormat = 2;       // "Неверный формат команды"
constexpr int kJobErrDisconnected = 4;    // "Сервер разорвал соединение"
constexpr int kJobErrTimeout = 7;         // "Истекло время выполнения операции"
constexpr int kJobErrGroupCancelled = 18; // "Груповая отправка отменена"

// The text of a client error (esUser) 1..18; raises EConvertError for any
// other code.
std::string JobClientErrorText(int Code);
// The text of a SOCKS error (esProxy); unknown codes have a text too.
std::string JobSocksErrorText(int Code);
// The text of a socket error (esClient): codes above 10000 lose 10000
// first; 0..78 are the POSIX error texts, 1001 no connection, 1111 the
// missing crypto library, anything else "Ошибка сокета #<code>".
std::string JobSocketErrorText(int Code);

// Ends a session on the server's C_END; the message is "Сервер разорвал
// соединение. Ошибка " and the code's result text in double quotes.
class TEndWorkException : public Exception {
public:
    explicit TEndWorkException(int ACode);
    int Code;
};

class TCustomJob : public TObject {};

class TIdJob;
using TJobEvent = TEvent<TIdJob*>;
// Runs on the worker thread right after Execute: (job, stop check, thread).
using TJobThreadDoneEvent = TEvent<TIdJob*, bool&, TThread*>;

class TIdJob : public TCustomJob {
public:
    // Command 0, no error, free after delivery, created now.
    explicit TIdJob(TJobEvent AOnDone = nullptr);
    // Fires OnDestroy and frees the owned object; failures of both are
    // ignored.
    ~TIdJob() override;
    TIdJob(const TIdJob&) = delete;
    TIdJob& operator=(const TIdJob&) = delete;

    // Name + "Class=<class> Job=<command label>".
    virtual std::string GetDescription();
    // Runs the job's exchange on the connection's worker thread. The base
    // stamps the start time and does nothing else.
    virtual void Execute(TIdBaseClient* Connection);
    // Fires OnBackground (delivery thread).
    virtual void DoBackground();
    // Stores kind and code and makes the error text for them. For esNone
    // the text is the message of the exception being handled (or given to
    // SetErrorFromException), else "No Error Sender Finded".
    virtual void SetError(TErrorKind Kind, int Code);
    void SetUserError(int Code) { SetError(esUser, Code); }
    // TEndWorkException: esServer with its code; TReadTimeOutException:
    // esUser 7; ESocketError: esClient with its code; ESocksError: esProxy
    // with its code; EProtocolError: esUser 2; anything else esNone -1 with
    // its message.
    void SetErrorFromException(const std::exception& E);
    void ClearError();

    // Reacts to a command byte received where Expected was awaited; true
    // when the exchange failed. C_ERROR: the code is read (4 bytes when the
    // job already holds an error, else 12, and the job takes esServer with
    // it and answers C_ERROR); C_END raises TEndWorkException; C_RIPM is
    // read into an unconfirmed TRIPMJob queued on the connection and the
    // next byte is looked at; anything else is client error 1.
    bool ExpectCommand(TIdBaseClient* Connection, uint8_t Received, uint8_t Expected);

    TErrorKind ErrorKind() const { return FErrorKind; }
    int ErrorCode() const { return FErrorCode; }
    const std::string& ErrorText() const { return FErrorText; }
    bool HasError() const { return FErrorCode != 0; }

    TJobEvent OnDone;                 // GUI thread, when the job comes back
    uint64_t StartTime = 0;           // tick count when Execute began
    TJobThreadDoneEvent OnThreadDone; // worker thread, after Execute
    intptr_t StarterTag = 0;          // for the starter's use
    std::unique_ptr<TObject> OwnedObject;  // freed with the job
    std::string Name;                 // names the job in the log
    HWND StarterWnd = 0;              // told with message 1123 by some controllers
    uint64_t CreatedTime = 0;         // tick count at creation
    TJobEvent OnBackground;           // delivery thread, before the GUI step
    TJobEvent OnDestroy;              // when the job is freed
    uint8_t Command = 0;              // command byte of the exchange
    bool FreeAfterDelivery = true;    // a receiver that keeps the job clears it

    // Ties the completions (OnDone, OnAnswer) to a receiver that may be freed
    // before the job comes back: once every owner of Token let it go, the
    // job is delivered without calling them. GUI thread.
    void BindReceiver(const std::shared_ptr<const void>& Token)
    {
        FReceiver = Token;
        FReceiverBound = true;
    }
    bool ReceiverGone() const { return FReceiverBound && FReceiver.expired(); }

protected:
    TErrorKind FErrorKind = esNone;
    int FErrorCode = 0;
    std::string FErrorText;

private:
    std::string FCauseText;  // message of the exception behind an esNone
    bool FHasCause = false;
    std::weak_ptr<const void> FReceiver;
    bool FReceiverBound = false;
};

// Asks the connection's worker to end the session (command 3) and close.
// The worker handles it itself; it has no exchange of its own.
class TIdDisconnectJob : public TIdJob {
public:
    using TIdJob::TIdJob;
};

class TJob : public TIdJob {
public:
    using TIdJob::TIdJob;
};

// A request answered by a C_CIPM confirmation.
class TOnlineJob : public TJob {
public:
    TOnlineJob(uint32_t ARef1, uint32_t AId, uint32_t ATypeCode, uint32_t ARef2, TJobEvent AOnDone = nullptr);

    // Name + description + " type=<type code>".
    std::string GetDescription() override;
    // Sends Body (compressed above 16384 bytes when Compress is set) and
    // takes the C_CIPM confirmation. Nothing when Body is empty or the
    // command is 0.
    void Execute(TIdBaseClient* Connection) override;

    // Takes the 24-byte confirmation: ref1, ref2, w3 (the time for a C_SIPM,
    // else the type code), result, server id, message number. A result
    // other than 0 is a server error.
    void TakeConfirmation(const void* Confirm24);

    uint32_t Ref1 = 0;
    uint32_t Ref2 = 0;
    uint32_t ServerId = 0;     // from the confirmation
    uint32_t MsgNumber = 0;    // from the confirmation
    uint32_t TypeCode = 0;
    uint32_t Time = 0;         // w3 of a C_SIPM confirmation
    std::string Text;
    std::string Body;          // the counted body as sent: length word first
    uint32_t Id = 0;
    bool Compress = false;     // only a C_SIPM body may go compressed
};

// Sends one record (C_SIPM). The body is built at creation: length word
// (text length + 24), ref1, ref2, id, type code, 0, time-alive, text.
class TSIPMJob : public TOnlineJob {
public:
    TSIPMJob(uint32_t ARef1, uint32_t ARef2, uint32_t AId, uint32_t ATypeCode, std::string_view AText,
             int32_t ATimeAlive, TJobEvent AOnDone = nullptr);
    // The same with the text read whole from a stream.
    static std::unique_ptr<TSIPMJob> CreateFromStream(uint32_t ARef1, uint32_t ARef2, uint32_t AId,
                                                      uint32_t ATypeCode, std::istream& AText,
                                                      int32_t ATimeAlive, TJobEvent AOnDone = nullptr);
    // Passes the text through the decoding of texts received from the wire.
    void DecodeText();

    int32_t TimeAlive = 0;

private:
    void BuildBody();
};

// One incoming message (C_RIPM), confirmed with C_CIPM.
class TRIPMJob : public TOnlineJob {
public:
    explicit TRIPMJob(TJobEvent AOnDone = nullptr);

    // With the command already C_RIPM (read inside another exchange) it
    // only confirms; otherwise it reads the record's counted body (the
    // C_RIPM byte was read by the caller) and confirms when Confirm is set.
    void Execute(TIdBaseClient* Connection) override;
    // Reads the counted body of a C_RIPM whose command byte was read.
    void ReadRecord(TIdBaseClient* Connection);
    // Sends the C_CIPM confirmation; nothing when the job holds an error.
    void SendConfirmation(TIdBaseClient* Connection);

    // Takes a received record body: server id, message number, id, type
    // code, time and time-alive from its first 24 bytes, the text from the
    // rest. False (and client error 2) when it is shorter than 24 bytes.
    bool TakeRecord(std::string_view Record);
    // The C_CIPM body that confirms it: server id, message number, type
    // code, 0, server id, message number.
    std::string ConfirmationBody() const;
    // Sets the message group from the type code (when delivered).
    void SetDelivered() { MsgGroup = TypeCode >> 8; }

    int32_t TimeAlive = 0;
    bool Confirm = true;      // cleared for messages read inside another exchange
    uint32_t MsgGroup = 0;    // type code shifted right by 8
};

// One record of a request's answer.
class TCustomShortMsgInfo : public TObject {
public:
    std::string Text;
    uint32_t ServerId = 0;
    uint32_t MsgNumber = 0;
    uint32_t Id = 0;
    uint32_t TypeCode = 0;
    uint32_t Time = 0;
    int32_t TimeAlive = 0;
};

class TCustomShortMsgJob;
// GUI thread, in place of OnDone: (job, free after delivery).
using TShortMsgAnswerEvent = TEvent<TCustomShortMsgJob*, bool&>;
using TShortMsgBlockEvent = TEvent<TCustomShortMsgJob*>;

// A request answered by blocks of records; the data of every block is
// appended to the answer in arrival order.
class TCustomShortMsgJob : public TJob {
public:
    TCustomShortMsgJob(uint8_t ACommand, std::string ARequest, TShortMsgBlockEvent AOnBlock = nullptr,
                       TShortMsgAnswerEvent AOnAnswer = nullptr);

    // Sends the command and the request, then takes blocks until C_OK:
    // each block's data is appended, OnBlock runs and the block is
    // acknowledged with C_OK. A block that does not inflate is acknowledged
    // too, so the answer runs to its end, and leaves client error 2. A
    // C_RIPM goes onto the connection's queue unconfirmed.
    void Execute(TIdBaseClient* Connection) override;

    // Appends one block's data to the answer.
    void AddAnswerBlock(std::string_view Data) { Answer.append(Data); }
    size_t AnswerSize() const { return Answer.size(); }
    // Appends one TCustomShortMsgInfo per record of the answer to List,
    // until the data ends or a record cannot be taken (size below 24 or
    // past the end); answers how many were added. The answer stays.
    int ParseRecords(std::vector<std::unique_ptr<TObject>>& List) const;

    std::string Request;   // the request body
    std::string Answer;    // the records of every block, back to back
    intptr_t CallerValue = 0;
    TShortMsgAnswerEvent OnAnswer;
    TShortMsgBlockEvent OnBlock;  // worker thread, after every block
};

// Members run in order on one connection; with StopOnFailure the first
// failure ends the group.
class TGroupOfJobs : public TJob {
public:
    explicit TGroupOfJobs(TJobEvent AOnDone = nullptr);
    ~TGroupOfJobs() override;

    // Appends a member; the group owns it while OwnsJobs is set.
    void AddJob(TIdJob* Job);
    int JobCount() const { return static_cast<int>(FJobs.size()); }
    // nullptr for an index out of range.
    TIdJob* GetJob(int Index) const;
    TIdJob* FirstJob() const { return GetJob(0); }
    // The first member without error, nullptr when every one failed.
    TIdJob* FirstUnfailedJob() const;
    // The group or any member has an error.
    bool HasFailed() const;
    // The text of the first failed member, else the group's own.
    std::string GetErrorText() const;
    // Moves every member without error to List in order (not freeing it;
    // List's owner owns it now) and packs the group's list; answers how
    // many moved. The failed members stay.
    int ExtractUnfailed(std::vector<TIdJob*>& List);

    // Runs one member (the group's Execute calls it for each).
    virtual void ExecuteJob(TIdJob* Job, TIdBaseClient* Connection);
    // Runs the members in order; a closed connection is client error 4 for
    // every member left, and with StopOnFailure a failed member ends the
    // group with client error 18 on the members after it.
    void Execute(TIdBaseClient* Connection) override;
    // The same from the member at First on (members added while the group
    // runs).
    void ExecuteFrom(TIdBaseClient* Connection, int First);

    // Sets the error on the group and on every member from the current
    // index on, so members that did not run carry the group's error and a
    // failed member before them keeps its own.
    void SetError(TErrorKind Kind, int Code) override;

    bool OwnsJobs = true;
    bool StopOnFailure = true;
    int CurrentIndex = 0;
    int SucceededCount = 0;

private:
    std::vector<TIdJob*> FJobs;
};

// ---- Further exchanges ----------------------------------------------------

// Keep-alive: C_OK, answered by C_OK.
class TKeepConnectJob : public TJob {
public:
    explicit TKeepConnectJob(TJobEvent AOnDone = nullptr);
    void Execute(TIdBaseClient* Connection) override;
};

// C_FETCHPM, C_SUBSCRIBEPM or C_UNSUBSCRIBEPM with 16 bytes: ref1, ref2,
// type code, id; answered by C_CIPM.
class TSScrOnlineObj : public TOnlineJob {
public:
    TSScrOnlineObj(uint8_t ACommand, uint32_t ARef1, uint32_t ARef2, uint32_t ATypeCode, uint32_t AId,
                   TJobEvent AOnDone = nullptr);
};

// C_SUBSCRIBEPM3 (or another counted request): length word, ref1, ref2,
// then the caller's bytes; answered by C_CIPM.
class TSScrOnlineObjs : public TOnlineJob {
public:
    TSScrOnlineObjs(uint8_t ACommand, uint32_t ARef1, uint32_t ARef2, const void* Bytes, size_t Count,
                    TJobEvent AOnDone = nullptr);
};

// C_GETINFOT (or C_GETHISTORY): type, since-time.
class TShortMsgJobTime : public TCustomShortMsgJob {
public:
    TShortMsgJobTime(uint32_t AType, uint32_t ASinceTime, TShortMsgBlockEvent AOnBlock = nullptr,
                     TShortMsgAnswerEvent AOnAnswer = nullptr);
};

// C_GETINFON (or C_GETHISTORYN): type, byte count, the (server id, highest
// number) bytes.
class TShortMsgJobNumb : public TCustomShortMsgJob {
public:
    TShortMsgJobNumb(uint32_t AType, const void* Bytes, size_t Count, TShortMsgBlockEvent AOnBlock = nullptr,
                     TShortMsgAnswerEvent AOnAnswer = nullptr);
};

// C_GETPM: counted 0, 0, then (type code, id) pairs added with AddEntry.
// NextRecord walks the answer.
class TShortMsgJobRcvStoredObjOffline : public TCustomShortMsgJob {
public:
    explicit TShortMsgJobRcvStoredObjOffline(TShortMsgAnswerEvent AOnAnswer = nullptr);
    void AddEntry(uint32_t ATypeCode, uint32_t AId);
    int EntryCount() const { return FEntries; }
    // Steps to the next record of the answer: its size word and six header
    // words (Header), then its data (RecordText). True when no record is
    // left (or the rest cannot be a record).
    bool NextRecord();
    void Rewind() { FReadPos = 0; }

    uint32_t Header[7] = {};  // size, w1..w6 of the current record
    std::string RecordText;

protected:
    void AddWords(std::initializer_list<uint32_t> Words);
    int FEntries = 0;

private:
    size_t FReadPos = 0;
};

// C_GETPM4: counted 0, 0, then (type code, user id, server counter)
// triples.
class TShortMsgJobRcvStoredObjOfflineEx : public TShortMsgJobRcvStoredObjOffline {
public:
    explicit TShortMsgJobRcvStoredObjOfflineEx(TShortMsgAnswerEvent AOnAnswer = nullptr);
    void AddEntry(uint32_t ATypeCode, uint32_t AUserId, uint32_t AServerCounter);
};

// C_DELHISTORY: counted (server id, message number) pairs; answered C_OK.
class TDelHistoryJob : public TJob {
public:
    explicit TDelHistoryJob(TJobEvent AOnDone = nullptr);
    void AddEntry(uint32_t AServerId, uint32_t AMsgNumber);
    void Execute(TIdBaseClient* Connection) override;
    std::string Body;  // length word first
};

// A reference to a message: kind 2 or 3 with both numbers set is a
// reference; anything else is none.
struct TMsgRef {
    uint8_t Kind = 0;
    uint32_t ServerId = 0;
    uint32_t MsgNumber = 0;
};
bool IsValidMsgRef(const TMsgRef& Ref);

// Writes message bodies: bytes, 4-byte numbers, 16-byte ids, counted
// strings and message references, little-endian.
class TKYVMsgStream : public TObject {
public:
    void WriteByte(uint8_t V) { FData.push_back(static_cast<char>(V)); }
    void WriteInt32(int32_t V);
    void WriteCardinal(uint32_t V);
    void WriteGuid(const std::array<uint8_t, 16>& Guid);
    // Four byte arguments as one 4-byte field, in argument order.
    void WriteFourBytes(uint8_t B0, uint8_t B1, uint8_t B2, uint8_t B3);
    // u32 length, then the bytes; an empty text is the length 0 alone.
    void WriteString(std::string_view S);
    void WriteBytes(const void* P, size_t N) { FData.append(static_cast<const char*>(P), N); }
    // A set reference: kind byte, server id, number; nothing for no reference.
    void WriteMsgRef(const TMsgRef& Ref);
    const std::string& GetAsString() const { return FData; }
    std::string& Data() { return FData; }
    size_t Size() const { return FData.size(); }

private:
    std::string FData;
};

// C_GETCATALOGUE or C_GETCATALOGUE2 with a counted body built in Stream,
// whose first 4 bytes are the length word (written at Execute); answered
// by C_CIPM, whose result is not looked at.
class TSendBufJob : public TJob {
public:
    // Starts the stream with the length word; the caller writes the rest
    // (ref1, ref2, then its entries).
    explicit TSendBufJob(TJobEvent AOnDone = nullptr);
    void Execute(TIdBaseClient* Connection) override;
    TKYVMsgStream Stream;
};

// ---- Readers of received buffers -------------------------------------------
// Each reads at Pos and advances it; reading past the end raises
// EReadError.

class EReadError : public Exception {
public:
    using Exception::Exception;
};

uint8_t ReadBufferByte(std::string_view Buf, uint64_t& Pos);
int32_t ReadBufferInt32(std::string_view Buf, uint64_t& Pos);
uint32_t ReadBufferDWord(std::string_view Buf, uint64_t& Pos);
uint32_t ReadBufferCardinal(std::string_view Buf, uint64_t& Pos);
std::array<uint8_t, 16> ReadBufferGuid(std::string_view Buf, uint64_t& Pos);
// Size word and six header words (28 bytes).
void ReadBufferRecordHeader(std::string_view Buf, uint64_t& Pos, uint32_t Header[7]);
// u32 length, then the bytes, decoded as text from the wire; a length
// above MaxLength raises EReadError "Длина строки превышает максимальное
// значение".
std::string ReadBufferPrefixedString(std::string_view Buf, uint64_t& Pos, uint32_t MaxLength);
// 9 bytes when at least 9 remain, else an empty reference (Pos unchanged).
TMsgRef ReadBufferMsgRef(std::string_view Buf, uint64_t& Pos);
