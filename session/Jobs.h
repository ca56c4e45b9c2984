#pragma once
// Protocol jobs: every request the client makes of the server is a job
// object. A job knows its command, builds its body, runs its exchange on one
// connection's worker thread and carries its outcome (an error kind, code
// and text) back to the GUI thread, where its completion callback runs.
//
// This unit holds the jobs' data, their constructors, the bodies they build,
// the error model with its texts and the parts that take answers apart.
// The exchanges themselves (Execute over a connection) belong to the
// connection unit: Execute is virtual, and each exchange class gets its
// override there. Until then the exchange classes keep the base Execute,
// which only stamps the start time and runs nothing; a worker must not run
// them yet.
//
// Threads: a job is touched by one thread at a time (created on the GUI
// thread, run on a worker, delivered back to the GUI thread). Text is
// windows-1251.

#include <cstdint>
#include <exception>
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
    // TEndWorkException: esServer with its code; anything else esNone -1
    // with its message. Socket and SOCKS exceptions of the connection unit
    // are classified there.
    void SetErrorFromException(const std::exception& E);
    void ClearError();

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

protected:
    TErrorKind FErrorKind = esNone;
    int FErrorCode = 0;
    std::string FErrorText;

private:
    std::string FCauseText;  // message of the exception behind an esNone
    bool FHasCause = false;
};

// Asks the connection's worker to end the session (command 3) and close.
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
