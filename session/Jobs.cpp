/*
 * Runs the exchanges of a client session as job objects, each of which sends one request over a
 * TIdBaseClient connection and reads its answer. Constructors and entry methods build request
 * bodies from 32-bit words, and Execute writes the frame and reads the reply, leaving unexpected
 * commands to ExpectCommand. That method also queues messages that arrive in the middle of an
 * exchange. A failure is kept in the job as a kind, a code and a text, looked up in the tables
 * below or taken from an exception. Groups run their member jobs in order and spread a group
 * failure to those not yet run. The buffer readers at the end decode the same word layouts and
 * move a caller-held position.
 */
#include "session/Jobs.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <sstream>

#include "SDK/UnitLog.h"
#include "platform/core/clock.h"
#include "platform/core/cp1251.h"
#include "protocol/commands.h"
#include "protocol/results.h"
#include "protocol/wire.h"
#include "session/IdBaseClient.h"
#include "session/TcpSocket.h"

namespace {

struct TCodeText {
    int code;
    const char* text;  // UTF-8 in the source; W() makes it windows-1251
};

// Looked up by position, not by a stored number: code 1 is the first entry, so code 3 gives the
// third text. Inserting or removing a line in the middle shifts the meaning of the codes after it.
const char* const kClientErrorTexts[] = {
        "Получена недопустимая команда",
        "Неверный формат команды",
        "Отменено пользователем",
        "Сервер разорвал соединение",
        "Неизвестный протокол",
        "Неизвестная версия прокси",
        "Истекло время выполнения операции",
        "Не указан адрес сервера",
        "Ошибка отправки буфера",
        "Ошибка получения буфера",
        "указан несуществующий IP адресс",
        "Невозможно определить IP адресс. DNS сервер не отвечает",
        "Неизвестная версия протокола прокси",
        "Нет допустимых методов использования указаного прокси сервера",
        "Выбраный прокси сервером метод соединения не поддерживается",
        "Получен неверный тип адреса назначения",
        "Исключительная ситуация при получении буфера",
        "Груповая отправка отменена",
};

// The codes have gaps, so the table is searched by code rather than indexed. SOCKS5 replies and
// the SOCKS4 replies from 90 up can share it because their numbers do not overlap.
const TCodeText kSocksErrorTexts[] = {
        {0, "SOCKS5: Выполнено успешно"},
        {1, "SOCKS5: Ошибка SOCKS-сервера"},
        {2, "SOCKS5: Соединение запрещено набором правил"},
        {3, "SOCKS5: Сеть недоступна"},
        {4, "SOCKS5: Хост недоступен"},
        {5, "SOCKS5: Отказ в соединении"},
        {6, "SOCKS5: Истечение TTL"},
        {7, "SOCKS5: Команда не поддерживается"},
        {8, "SOCKS5: Тип адреса не поддерживается"},
        {10, "SOCKS5: Неверный логин/пароль"},
        {90, "SOCKS4: Запрос обработан положительно"},
        {91, "SOCKS4: Запрос отклонен SOCKS сервером"},
        {92, "SOCKS4: Запрос отклонён потому, что SOCKS cервер не может соединиться с identd на клиенте"},
        {93, "SOCKS4: Запрос отклонён. USERID не принят"},
};

// The POSIX error texts by number; 71 has none.
const TCodeText kSocketErrorTexts[] = {
        {0, "не используется"},
        {1, "операция не разрешена"},
        {2, "не найден файл или директория"},
        {3, "не найден процесс"},
        {4, "прерывание во время вызова функции"},
        {5, "ошибка ввода/вывода"},
        {6, "не найдено устройство или адрес"},
        {7, "слишком длинный список аргументов"},
        {8, "ошибка исполнения файла"},
        {9, "ошибка в дескрипторе файла"},
        {10, "не найден дочерний процесс"},
        {11, "предотвращение блокировки системы"},
        {12, "невозможно выделить память"},
        {13, "доступ запрещен"},
        {14, "неверный адрес"},
        {15, "неблокируемое устройство"},
        {16, "ресурс занят"},
        {17, "файл уже существует"},
        {18, "неверная ссылка на файл"},
        {19, "операция не поддерживается устройством"},
        {20, "директория не обнаружена"},
        {21, "неверная попытка открыть директорию"},
        {22, "неверный аргумент"},
        {23, "слишком много файлов в системе"},
        {24, "слишком много открытых файлов"},
        {25, "ошибочная функция контроля за устройством"},
        {26, "текстовый файл занят"},
        {27, "файл слишком велик"},
        {28, "нет свободного места"},
        {29, "ошибочный поиск"},
        {30, "файловая система только для чтения"},
        {31, "слишком много связей"},
        {32, "ошибка канала связи"},
        {33, "аргумент вышел за границы домена"},
        {34, "аргумент вышел за границы"},
        {35, "ресурс временно недоступен"},
        {36, "операция в процессе"},
        {37, "операция уже в процессе"},
        {38, "сокетная операция произведена не над сокетом"},
        {39, "требуется указать адрес назначения"},
        {40, "длина сообщения слишком велика"},
        {41, "неверный тип протокола для сокета"},
        {42, "протокол не доступен"},
        {43, "протокол не поддерживается"},
        {44, "тип сокета не поддерживается"},
        {45, "операция не поддерживается"},
        {46, "семейство протоколов не поддерживается"},
        {47, "семейство адресов не поддерживается семейством протоколов"},
        {48, "адрес уже используется"},
        {49, "не удается связаться с указанным адресом"},
        {50, "сеть не работает"},
        {51, "сеть не доступна"},
        {52, "сервер прошел перезагрузку"},
        {53, "разрыв соединения"},
        {54, "соединение закрыто"},
        {55, "не доступно место для буфера"},
        {56, "сокет уже подсоединен"},
        {57, "сокет не подсоединен"},
        {58, "невозможно послать данные после закрытия сокета"},
        {59, ""},
        {60, "истекло время жизни соединения"},
        {61, "сервер не отвечает"},
        {62, "слишком много уровней связи для линков"},
        {63, "слишком длинное имя файла"},
        {64, "сервер не работает"},
        {65, "нет связи с сервером"},
        {66, "директория не пуста"},
        {67, "слишком много процессов"},
        {68, "слишком много пользователей"},
        {69, "закончилась квота на дисковое пространство"},
        {70, "ошибка файловой системы"},
        {72, "ошибочная RPC структура"},
        {73, "неправильная версия RPC"},
        {74, "RPC программа не доступна"},
        {75, "неверная версия программы"},
        {76, "неверная процедура для программы"},
        {77, "блокировка не возможна"},
        {78, "функция не запрограммирована"},
};

// Codes above this base are reduced by it before the lookup, so 10061 and 61 find the same row.
constexpr int kSocketErrorBase = 10000;
constexpr int kSocketNoConnection = 1001;
constexpr int kSocketNoCryptoLibrary = 1111;

// Indexed by the numeric value of TErrorKind, so the order here must follow the enum.
const char* const kErrorKindNames[] = {"esNone", "esClient", "esProxy", "esUser", "esServer"};

// A kind outside 0 to 4 is printed as a number instead of indexing past the names. SetError needs
// this when it reports an unknown kind.
std::string KindName(TErrorKind Kind)
{
    const int k = static_cast<int>(Kind);
    return k >= 0 && k <= 4 ? kErrorKindNames[k] : std::to_string(k);
}

// The message of the exception being handled, if any.
bool CurrentExceptionText(std::string& text)
{
    std::exception_ptr e = std::current_exception();
    if (!e) return false;
    try {
        // An exception_ptr gives no direct access to its object, so the exception is thrown again
        // and caught here by type.
        std::rethrow_exception(e);
    } catch (const std::exception& x) {
        text = x.what();
    } catch (...) {
        // An exception not derived from std::exception still returns true, with an empty text, so
        // the caller can tell it from having no exception at all.
        text.clear();
    }
    return true;
}

}  // namespace

// Valid codes run from 1 to 18, the size of the table. Code 0 or 19 throws EConvertError, which
// SetError meets inside its own try block.
std::string JobClientErrorText(int Code)
{
    constexpr int count = static_cast<int>(std::size(kClientErrorTexts));
    if (Code < 1 || Code > count) throw EConvertError(Format("client error code %d out of range", Code));
    return W(kClientErrorTexts[Code - 1]);
}

std::string JobSocksErrorText(int Code)
{
    for (const TCodeText& t : kSocksErrorTexts)
        if (t.code == Code) return W(t.text);
    return W("Неизвестная ошибка SOCKS сервера");
}

// Reduces the code first, then tries the table, then the two special numbers, and last falls back
// to a text with the bare number. For example 10054 is reduced to 54 and finds that row, while 54
// is looked up unchanged.
std::string JobSocketErrorText(int Code)
{
    const int reduced = Code > kSocketErrorBase ? Code - kSocketErrorBase : Code;
    for (const TCodeText& t : kSocketErrorTexts)
        if (t.code == reduced) return W(t.text);
    if (reduced == kSocketNoConnection) return W("Нет соединения с сервером");
    if (reduced == kSocketNoCryptoLibrary) return W("Библиотека kyvcrypt.dll не найдена");
    // Prints the code as the caller gave it, not the reduced one: 10071 has no row and is shown as
    // #10071.
    return W("Ошибка сокета #") + std::to_string(Code);
}

// The code is kept beside the message so that SetErrorFromException can store it as a server
// error.
TEndWorkException::TEndWorkException(int ACode)
    : Exception(W("Сервер разорвал соединение. Ошибка ") + "\"" + kyv_result_text(ACode) + "\""), Code(ACode)
{
}

// ---- TIdJob -------------------------------------------------------------

TIdJob::TIdJob(TJobEvent AOnDone) : OnDone(AOnDone), CreatedTime(GetTickCount64()) {}

// Runs the handler before releasing OwnedObject, so the handler can still reach that object. Parts
// belonging to derived classes are already destroyed by then, and the handler must not rely on
// them.
TIdJob::~TIdJob()
{
    // An exception leaving a destructor would end the program. The handler and the release have
    // separate try blocks so that a failure in the first does not skip the second.
    try {
        OnDestroy(this);
    } catch (...) {
    }
    try {
        OwnedObject.reset();
    } catch (...) {
    }
}

std::string TIdJob::GetDescription()
{
    return Name + Format("Class=%s Job=%s", ClassNameOf(this), kyv_cmd_label(Command));
}

// Sends nothing and only stamps the start time. The overrides below set StartTime themselves
// rather than call this.
void TIdJob::Execute(TIdBaseClient*)
{
    StartTime = GetTickCount64();
}

void TIdJob::DoBackground()
{
    OnBackground(this);
}

// Stores the kind and code, then derives the text from the table that belongs to the kind. A
// lookup that throws a std::exception does not escape: its message becomes part of the error text.
void TIdJob::SetError(TErrorKind Kind, int Code)
{
    // Set before the text is looked up, so the kind and code stand even if the lookup fails.
    FErrorKind = Kind;
    FErrorCode = Code;
    try {
        switch (Kind) {
        // The text comes from the first source present: the message left by SetErrorFromException,
        // then the exception now being handled, then a fixed text.
        case esNone: {
            std::string text;
            if (FHasCause)
                FErrorText = FCauseText;
            else if (CurrentExceptionText(text))
                FErrorText = text;
            else
                FErrorText = "No Error Sender Finded";
            break;
        }
        case esClient:
            FErrorText = JobSocketErrorText(Code);
            break;
        case esProxy:
            FErrorText = JobSocksErrorText(Code);
            break;
        case esUser:
            FErrorText = JobClientErrorText(Code);
            break;
        case esServer:
            FErrorText = kyv_result_text(Code);
            break;
        default:
            throw EConvertError(Format("unknown error kind %d", static_cast<int>(Kind)));
        }
    } catch (const std::exception& e) {
        // The kind name and the number are joined without a space, giving for example esUser99.
        FErrorText = Format(W("При расшифровке ошибки под номером %s%d. Возникла исключительная ситуация \"%s\""),
                            KindName(Kind), Code, std::string(e.what()));
    }
}

// Maps an exception to an error kind and code. The first type that matches decides, so a class
// derived from another one tested here must be placed before its base.
void TIdJob::SetErrorFromException(const std::exception& E)
{
    if (const auto* end = dynamic_cast<const TEndWorkException*>(&E)) {
        SetError(esServer, end->Code);
        return;
    }
    if (dynamic_cast<const TReadTimeOutException*>(&E)) {
        SetError(esUser, kJobErrTimeout);
        return;
    }
    if (const auto* sock = dynamic_cast<const ESocketError*>(&E)) {
        SetError(esClient, sock->Code);
        return;
    }
    if (const auto* socks = dynamic_cast<const ESocksError*>(&E)) {
        SetError(esProxy, socks->Code);
        return;
    }
    if (dynamic_cast<const EBadCommandError*>(&E)) {
        SetError(esUser, kJobErrBadCommand);
        return;
    }
    if (dynamic_cast<const EProtocolError*>(&E)) {
        SetError(esUser, kJobErrBadFormat);
        return;
    }
    // SetError takes only a kind and a code, so the message of an exception with no mapping
    // travels through these fields. The code -1 sets this state apart from the 0 that ClearError
    // leaves.
    FCauseText = E.what();
    FHasCause = true;
    SetError(esNone, -1);
    // Dropped at once, or a later SetError with esNone would repeat this old message.
    FHasCause = false;
    FCauseText.clear();
}

void TIdJob::ClearError()
{
    FErrorKind = esNone;
    FErrorCode = 0;
    FErrorText.clear();
}

// ---- TOnlineJob ---------------------------------------------------------

TOnlineJob::TOnlineJob(uint32_t ARef1, uint32_t AId, uint32_t ATypeCode, uint32_t ARef2, TJobEvent AOnDone)
    : TJob(AOnDone), Ref1(ARef1), Ref2(ARef2), TypeCode(ATypeCode), Id(AId)
{
}

std::string TOnlineJob::GetDescription()
{
    return Format("%s type=%d", TJob::GetDescription(), TypeCode);
}

// Takes over the six words of a server confirmation. The references and server numbers are stored
// even when the result word is nonzero, and that result then becomes an esServer error. Confirm24
// must point at a complete confirmation.
void TOnlineJob::TakeConfirmation(const void* Confirm24)
{
    const kyv_confirm c = kyv_confirm_decode(Confirm24);
    Ref1 = c.w[0];
    Ref2 = c.w[1];
    // The third word depends on the request: a time in the answer to C_SIPM, a type code for other
    // commands.
    if (Command == C_SIPM)
        Time = c.w[2];
    else
        TypeCode = c.w[2];
    ServerId = c.w[4];
    MsgNumber = c.w[5];
    const int32_t result = static_cast<int32_t>(c.w[3]);
    if (result != 0) SetError(esServer, result);
}

// ---- TSIPMJob -----------------------------------------------------------

TSIPMJob::TSIPMJob(uint32_t ARef1, uint32_t ARef2, uint32_t AId, uint32_t ATypeCode, std::string_view AText,
                   int32_t ATimeAlive, TJobEvent AOnDone)
    : TOnlineJob(ARef1, AId, ATypeCode, ARef2, AOnDone), TimeAlive(ATimeAlive)
{
    Command = C_SIPM;
    Compress = true;
    Text.assign(AText);
    // Must come last, because it serializes the fields and the text set before it.
    BuildBody();
}

std::unique_ptr<TSIPMJob> TSIPMJob::CreateFromStream(uint32_t ARef1, uint32_t ARef2, uint32_t AId,
                                                     uint32_t ATypeCode, std::istream& AText, int32_t ATimeAlive,
                                                     TJobEvent AOnDone)
{
    // The length word precedes the text in the body, so the stream is read to its end before
    // anything is built.
    std::ostringstream whole;
    whole << AText.rdbuf();
    return std::make_unique<TSIPMJob>(ARef1, ARef2, AId, ATypeCode, whole.str(), ATimeAlive, AOnDone);
}

// Lays out a length word, six header words and the raw text. The length leaves out its own four
// bytes: a 10-byte text gives a length of 34 and a body of 38 bytes. Body is a snapshot, so a
// later change to a field or to Text needs another call.
void TSIPMJob::BuildBody()
{
    Body.clear();
    Body.reserve(4 + KYV_RECORD_HEADER + Text.size());
    kyv_put_u32(Body, static_cast<uint32_t>(Text.size() + KYV_RECORD_HEADER));
    kyv_put_u32(Body, Ref1);
    kyv_put_u32(Body, Ref2);
    kyv_put_u32(Body, Id);
    kyv_put_u32(Body, TypeCode);
    // This word holds the place where TakeRecord finds the time in an incoming record.
    kyv_put_u32(Body, 0);
    kyv_put_u32(Body, static_cast<uint32_t>(TimeAlive));
    Body += Text;
}

// Converts Text in place and leaves Body as it was built. A second call would convert text that is
// already converted.
void TSIPMJob::DecodeText()
{
    Text = kyv_text_from_wire(Text);
}

// ---- TRIPMJob -----------------------------------------------------------

TRIPMJob::TRIPMJob(TJobEvent AOnDone) : TOnlineJob(0, 0, 0, 0, AOnDone) {}

// Expects a record without its length word, starting at the six header words. One that is too
// short sets an error and leaves the fields alone, while a record of exactly the header size is
// accepted with an empty text.
bool TRIPMJob::TakeRecord(std::string_view Record)
{
    if (Record.size() < KYV_RECORD_HEADER) {
        SetError(esUser, kJobErrBadFormat);
        return false;
    }
    const char* p = Record.data();
    ServerId = kyv_get_u32(p);
    MsgNumber = kyv_get_u32(p + 4);
    Id = kyv_get_u32(p + 8);
    TypeCode = kyv_get_u32(p + 12);
    Time = kyv_get_u32(p + 16);
    TimeAlive = static_cast<int32_t>(kyv_get_u32(p + 20));
    Text.assign(Record.substr(KYV_RECORD_HEADER));
    return true;
}

// Builds the words in the order TakeConfirmation reads them. The zero in the fourth word reports
// success, and the server id and message number appear twice, as the reference pair and as the
// final pair.
std::string TRIPMJob::ConfirmationBody() const
{
    kyv_confirm c{};
    c.w[0] = ServerId;
    c.w[1] = MsgNumber;
    c.w[2] = TypeCode;
    c.w[3] = 0;
    c.w[4] = ServerId;
    c.w[5] = MsgNumber;
    return kyv_confirm_encode(c);
}

// ---- TCustomShortMsgJob -------------------------------------------------

TCustomShortMsgJob::TCustomShortMsgJob(uint8_t ACommand, std::string ARequest, TShortMsgBlockEvent AOnBlock,
                                       TShortMsgAnswerEvent AOnAnswer)
    : Request(std::move(ARequest)), OnAnswer(AOnAnswer), OnBlock(AOnBlock)
{
    // The same byte also marks the answer blocks that Execute accepts for this request.
    Command = ACommand;
}

// Cuts the collected Answer into records and returns how many were added. List is not cleared and
// Answer is not consumed, so a second call appends the same records again.
int TCustomShortMsgJob::ParseRecords(std::vector<std::unique_ptr<TObject>>& List) const
{
    constexpr size_t kSizeWord = 4;
    int added = 0;
    size_t pos = 0;
    // The position moves only over records that were checked to fit, so this subtraction cannot
    // wrap below zero.
    while (Answer.size() - pos >= kSizeWord + KYV_RECORD_HEADER) {
        const char* p = Answer.data() + pos;
        const uint32_t size = kyv_get_u32(p);
        // The size word counts header and text but not itself: a size of 34 means 10 bytes of text
        // and moves the position by 38. A size below the header or beyond the remaining data ends
        // the parse, and the records before it are kept.
        if (size < KYV_RECORD_HEADER || size > Answer.size() - pos - kSizeWord) break;
        auto info = std::make_unique<TCustomShortMsgInfo>();
        info->ServerId = kyv_get_u32(p + 4);
        info->MsgNumber = kyv_get_u32(p + 8);
        info->Id = kyv_get_u32(p + 12);
        info->TypeCode = kyv_get_u32(p + 16);
        info->Time = kyv_get_u32(p + 20);
        info->TimeAlive = static_cast<int32_t>(kyv_get_u32(p + 24));
        info->Text.assign(p + kSizeWord + KYV_RECORD_HEADER, size - KYV_RECORD_HEADER);
        List.push_back(std::move(info));
        ++added;
        pos += kSizeWord + size;
    }
    return added;
}

// ---- TGroupOfJobs -------------------------------------------------------

TGroupOfJobs::TGroupOfJobs(TJobEvent AOnDone) : TJob(AOnDone) {}

// With OwnsJobs set the group deletes the members it still holds. Jobs taken out by
// ExtractUnfailed are no longer in the list and belong to whoever received them.
TGroupOfJobs::~TGroupOfJobs()
{
    if (!OwnsJobs) return;
    for (TIdJob* job : FJobs) delete job;
}

// Null is dropped here, which lets the loops over FJobs dereference without a test. An owning
// group must not be given the same job twice, since it would delete it twice.
void TGroupOfJobs::AddJob(TIdJob* Job)
{
    if (Job) FJobs.push_back(Job);
}

TIdJob* TGroupOfJobs::GetJob(int Index) const
{
    if (Index < 0 || Index >= JobCount()) return nullptr;
    return FJobs[static_cast<size_t>(Index)];
}

// Having no error is the only test, so a job that has not run yet counts as unfailed too.
TIdJob* TGroupOfJobs::FirstUnfailedJob() const
{
    for (TIdJob* job : FJobs)
        if (!job->HasError()) return job;
    return nullptr;
}

bool TGroupOfJobs::HasFailed() const
{
    if (HasError()) return true;
    return std::any_of(FJobs.begin(), FJobs.end(), [](const TIdJob* j) { return j->HasError(); });
}

// Prefers the first failed member to the group's own text, so after a stop the caller sees the
// cause rather than the notice that the group was cancelled.
std::string TGroupOfJobs::GetErrorText() const
{
    for (const TIdJob* job : FJobs)
        if (job->HasError()) return job->ErrorText();
    return ErrorText();
}

// Moves the jobs without an error to the end of List, in order, and returns how many. Failed ones
// stay in the group, and with them any ownership.
int TGroupOfJobs::ExtractUnfailed(std::vector<TIdJob*>& List)
{
    int moved = 0;
    std::vector<TIdJob*> kept;
    for (TIdJob* job : FJobs) {
        if (job->HasError()) {
            kept.push_back(job);
        } else {
            List.push_back(job);
            ++moved;
        }
    }
    FJobs.swap(kept);
    return moved;
}

// Marks the group and the members from CurrentIndex on, and leaves earlier results alone. If job 1
// of jobs 0 to 4 fails and stops the group, CurrentIndex is 2, so jobs 2, 3 and 4 get the cancel
// error while job 1 keeps its own.
void TGroupOfJobs::SetError(TErrorKind Kind, int Code)
{
    TJob::SetError(Kind, Code);
    for (int i = std::max(CurrentIndex, 0); i < JobCount(); ++i) FJobs[static_cast<size_t>(i)]->SetError(Kind, Code);
}

// ---- Exchanges ----------------------------------------------------------

namespace {

// The answer of one request is capped: blocks past it fail the job.
constexpr size_t kMaxAnswerBytes = 64u * 1024 * 1024;

// A message arriving inside an exchange (its C_RIPM byte already read)
// waits on the connection's queue, unconfirmed; the worker confirms and
// delivers it after this exchange.
void QueueIncomingMessage(TIdBaseClient* C)
{
    auto msg = std::make_unique<TRIPMJob>();
    msg->Confirm = false;
    // ReadRecord also sets Command to C_RIPM, which later tells Execute that the record is already
    // here and only the confirmation remains.
    msg->ReadRecord(C);
    // The pointer is released only after the read, so an exception while reading still frees the
    // message.
    C->AddJob(msg.release());
}

// Writes the length word at the head of a counted body: the bytes after it.
void SetLengthWord(std::string& Counted)
{
    // The body must already begin with a four-byte slot, which is overwritten in place. A body of
    // 12 bytes gets the length 8, and a bare slot gets 0.
    std::string len;
    kyv_put_u32(len, static_cast<uint32_t>(Counted.size() - 4));
    Counted.replace(0, 4, len);
}

}  // namespace

// Returns false when the expected command has arrived, and the caller then reads its body. True
// means the exchange is over with an error set, and nothing more may be read for it. C_END leaves
// by exception instead.
bool TIdJob::ExpectCommand(TIdBaseClient* C, uint8_t Received, uint8_t Expected)
{
    for (;;) {
        if (Received == Expected) return false;
        switch (Received) {
        case C_ERROR: {
            if (HasError()) {
                // Our own C_ERROR was already sent for this request; the
                // server's answer carries the code alone.
                SetError(esServer, static_cast<int32_t>(C->ReadWord("Error")));
                return true;
            }
            // All 12 bytes are taken off the stream although only the first word is used, because
            // the rest would otherwise be read as the next command.
            const std::string err = C->ReadData(12, "Error");
            const uint32_t code = kyv_get_u32(err.data());
            SetError(esServer, static_cast<int32_t>(code));
            // The reply to a server error is a C_ERROR frame that repeats the received code.
            std::string ack;
            kyv_put_u32(ack, code);
            C->WriteFrame(C_ERROR, ack.data(), ack.size(), "");
            return true;
        }
        case C_END:
            throw TEndWorkException(static_cast<int32_t>(C->ReadWord("End")));
        case C_RIPM:
            QueueIncomingMessage(C);
            // The queued message was not the answer, so the next command is tested from the top of
            // the loop.
            Received = C->ReadCommand();
            continue;
        default:
            // The body of a command out of place has no known end: the
            // stream is closed so that nothing after it is read as a
            // command, and the next session starts from a fresh greeting.
            C->Log(Format("Unexpected CMD=%s waiting for %s", kyv_cmd_label(Received), kyv_cmd_label(Expected)));
            SetError(esUser, kJobErrBadCommand);
            C->Disconnect();
            return true;
        }
    }
}

// Sends Body, packed if that is enabled and worthwhile, and waits for a C_CIPM confirmation.
// TakeConfirmation then stores the server's numbers and its result.
void TOnlineJob::Execute(TIdBaseClient* C)
{
    StartTime = GetTickCount64();
    // A job with no body or no command finishes here without sending anything and without an
    // error.
    if (Body.empty() || Command == 0) return;
    bool sent = false;
    if (Compress && Body.size() > KYV_CLIENT_COMPRESS_OVER) {
        std::string z;
        bool packed = false;
        try {
            // The first four bytes are the plain length word. They are left out of the packing
            // because the compressed frame gets a length word of its own.
            packed = kyv_deflate(Body.data() + 4, Body.size() - 4, z) == 0 && !z.empty();
        } catch (...) {
            SetError(esUser, kJobErrBadFormat);
        }
        if (packed) {
            // The length word carries the packed size and the compression flag together, which is
            // how the receiver can tell the two forms apart.
            C->WriteCountedFrame(Command, static_cast<uint32_t>(z.size()) | KYV_COMPRESSED, Name + " compressed",
                                 z.data(), z.size());
            sent = true;
        }
    }
    if (!sent) C->WriteFrame(Command, Body.data(), Body.size(), Name);
    if (ExpectCommand(C, C->ReadCommand(), C_CIPM)) return;
    const std::string conf = C->ReadData(KYV_CONFIRM_SIZE, "CIPM");
    TakeConfirmation(conf.data());
}

// Called once the C_RIPM byte has been read. An unreadable body sets an error and leaves the
// record fields as they were.
void TRIPMJob::ReadRecord(TIdBaseClient* C)
{
    Command = C_RIPM;
    std::string body;
    if (!C->ReadCountedBody(body, "RIPM")) {
        SetError(esUser, kJobErrBadFormat);
        return;
    }
    TakeRecord(body);
}

void TRIPMJob::SendConfirmation(TIdBaseClient* C)
{
    // A record that could not be read is not confirmed.
    if (HasError()) return;
    const std::string body = ConfirmationBody();
    C->WriteFrame(C_CIPM, body.data(), body.size(), "confirm");
}

// Serves two cases. A message queued during another exchange already has its record and only needs
// confirming, while a fresh job first reads the record and confirms it if Confirm is set.
void TRIPMJob::Execute(TIdBaseClient* C)
{
    StartTime = GetTickCount64();
    if (Command == C_RIPM) {
        SendConfirmation(C);
        return;
    }
    ReadRecord(C);
    if (Confirm) SendConfirmation(C);
}

// Sends the request and collects answer blocks until the server sends C_OK. Each block is
// acknowledged with C_OK, including one that was lost or refused. An error set on the way stays in
// the job when the answer ends normally.
void TCustomShortMsgJob::Execute(TIdBaseClient* C)
{
    StartTime = GetTickCount64();
    C->WriteFrame(Command, Request.data(), Request.size(), Name);
    for (;;) {
        const uint8_t cmd = C->ReadCommand();
        if (cmd == C_OK) return;
        if (cmd == Command) {
            std::string data;
            if (!C->ReadCountedBody(data, "block")) {
                // The block is lost but the stream is whole: acknowledge it so
                // the answer runs to its end, and keep the failure.
                SetError(esUser, kJobErrBadFormat);
            } else if (data.size() > kMaxAnswerBytes - Answer.size()) {
                // The block is compared with the room left under the cap: with 60 MiB held, a
                // block of 4 MiB is still taken and one of 5 MiB is refused.
                SetError(esUser, kJobErrBadFormat);
            } else {
                AddAnswerBlock(data);
                OnBlock(this);
            }
            C->WriteCommand(C_OK);
            continue;
        }
        if (cmd == C_RIPM) {
            // The message is no part of the answer, so no C_OK is sent for it and the loop goes on
            // waiting for blocks.
            QueueIncomingMessage(C);
            continue;
        }
        // C_OK and C_RIPM were handled above, so this call ends in an error or an exception and
        // its result need not be tested.
        ExpectCommand(C, cmd, C_OK);
        return;
    }
}

void TGroupOfJobs::ExecuteJob(TIdJob* Job, TIdBaseClient* C)
{
    Job->Execute(C);
}

void TGroupOfJobs::Execute(TIdBaseClient* C)
{
    StartTime = GetTickCount64();
    ExecuteFrom(C, 0);
}

// Runs the members from First on, so a group can be continued part way. SucceededCount adds to any
// earlier count. Without StopOnFailure a failed member does not stop the ones after it.
void TGroupOfJobs::ExecuteFrom(TIdBaseClient* C, int First)
{
    for (int i = First; i < JobCount(); ++i) {
        // Set before the job runs: if it throws, a later SetError on the group marks this job and
        // those behind it.
        CurrentIndex = i;
        if (!C->Connected()) {
            SetError(esUser, kJobErrDisconnected);
            return;
        }
        TIdJob* job = FJobs[static_cast<size_t>(i)];
        ExecuteJob(job, C);
        if (!job->HasError()) {
            ++SucceededCount;
        } else if (StopOnFailure) {
            // Steps past the failed job so that the cancel error does not replace its own.
            CurrentIndex = i + 1;
            SetError(esUser, kJobErrGroupCancelled);
            return;
        }
    }
    // Past the last member, so a later SetError on the group touches no finished job.
    CurrentIndex = JobCount();
}

// ---- TKeepConnectJob ----------------------------------------------------

TKeepConnectJob::TKeepConnectJob(TJobEvent AOnDone) : TJob(AOnDone)
{
    Command = C_OK;
}

void TKeepConnectJob::Execute(TIdBaseClient* C)
{
    StartTime = GetTickCount64();
    C->WriteCommand(C_OK);
    // The result is not needed: an expected C_OK has no body to read, and anything else has
    // already set the error.
    ExpectCommand(C, C->ReadCommand(), C_OK);
}

// ---- TSScrOnlineObj, TSScrOnlineObjs --------------------------------------

TSScrOnlineObj::TSScrOnlineObj(uint8_t ACommand, uint32_t ARef1, uint32_t ARef2, uint32_t ATypeCode, uint32_t AId,
                               TJobEvent AOnDone)
    : TOnlineJob(ARef1, AId, ATypeCode, ARef2, AOnDone)
{
    // This body has no length word in front. Compress must stay off for it, since Execute takes
    // the first four bytes as a length when packing.
    Command = ACommand;
    kyv_put_u32(Body, ARef1);
    kyv_put_u32(Body, ARef2);
    kyv_put_u32(Body, ATypeCode);
    kyv_put_u32(Body, AId);
}

TSScrOnlineObjs::TSScrOnlineObjs(uint8_t ACommand, uint32_t ARef1, uint32_t ARef2, const void* Bytes, size_t Count,
                                 TJobEvent AOnDone)
    : TOnlineJob(ARef1, 0, 0, ARef2, AOnDone)
{
    Command = ACommand;
    // Counts the two reference words and the payload, so 5 payload bytes give 13.
    kyv_put_u32(Body, static_cast<uint32_t>(8 + Count));
    kyv_put_u32(Body, ARef1);
    kyv_put_u32(Body, ARef2);
    // The payload is copied into Body, and Bytes is not touched when Count is zero.
    if (Count > 0) Body.append(static_cast<const char*>(Bytes), Count);
}

// ---- Requests with answer blocks ------------------------------------------

namespace {

std::string TimeRequest(uint32_t type, uint32_t since)
{
    std::string r;
    kyv_put_u32(r, type);
    kyv_put_u32(r, since);
    return r;
}

// The second word counts only the bytes behind it, not the type word in front.
std::string NumbRequest(uint32_t type, const void* bytes, size_t count)
{
    std::string r;
    kyv_put_u32(r, type);
    kyv_put_u32(r, static_cast<uint32_t>(count));
    if (count > 0) r.append(static_cast<const char*>(bytes), count);
    return r;
}

// An empty request still has a length of 8, covering the two zero words that AddWords leaves in
// place in front of the entries.
std::string EmptyCountedRequest()
{
    std::string r;
    kyv_put_u32(r, 8);
    kyv_put_u32(r, 0);
    kyv_put_u32(r, 0);
    return r;
}

}  // namespace

TShortMsgJobTime::TShortMsgJobTime(uint32_t AType, uint32_t ASinceTime, TShortMsgBlockEvent AOnBlock,
                                   TShortMsgAnswerEvent AOnAnswer)
    : TCustomShortMsgJob(C_GETINFOT, TimeRequest(AType, ASinceTime), AOnBlock, AOnAnswer)
{
}

TShortMsgJobNumb::TShortMsgJobNumb(uint32_t AType, const void* Bytes, size_t Count, TShortMsgBlockEvent AOnBlock,
                                   TShortMsgAnswerEvent AOnAnswer)
    : TCustomShortMsgJob(C_GETINFON, NumbRequest(AType, Bytes, Count), AOnBlock, AOnAnswer)
{
}

TShortMsgJobRcvStoredObjOffline::TShortMsgJobRcvStoredObjOffline(TShortMsgAnswerEvent AOnAnswer)
    : TCustomShortMsgJob(C_GETPM, EmptyCountedRequest(), nullptr, AOnAnswer)
{
}

// Refreshes the length after each entry, so Request can be sent at any point. One two-word entry
// brings the request to 20 bytes with a length of 16, and a three-word entry to 24 bytes with a
// length of 20.
void TShortMsgJobRcvStoredObjOffline::AddWords(std::initializer_list<uint32_t> Words)
{
    for (uint32_t w : Words) kyv_put_u32(Request, w);
    SetLengthWord(Request);
    ++FEntries;
}

void TShortMsgJobRcvStoredObjOffline::AddEntry(uint32_t ATypeCode, uint32_t AId)
{
    AddWords({ATypeCode, AId});
}

// Returns true when there is nothing more to read and false when a record was taken, so a loop
// runs while the result is false. At the end, or at a record that does not fit, the position stays
// put and Header and RecordText keep the previous record.
bool TShortMsgJobRcvStoredObjOffline::NextRecord()
{
    constexpr size_t kHead = 4 + KYV_RECORD_HEADER;
    if (FReadPos > Answer.size() || Answer.size() - FReadPos < kHead) return true;
    const char* p = Answer.data() + FReadPos;
    const uint32_t size = kyv_get_u32(p);
    if (size < KYV_RECORD_HEADER || size > Answer.size() - FReadPos - 4) return true;
    // Header[0] is the size word, and the six header fields follow from Header[1].
    for (int i = 0; i < 7; ++i) Header[i] = kyv_get_u32(p + 4 * i);
    RecordText.assign(p + kHead, size - KYV_RECORD_HEADER);
    FReadPos += 4 + size;
    return false;
}

TShortMsgJobRcvStoredObjOfflineEx::TShortMsgJobRcvStoredObjOfflineEx(TShortMsgAnswerEvent AOnAnswer)
    : TShortMsgJobRcvStoredObjOffline(AOnAnswer)
{
    // Replaces the command set by the base constructor. The request head is the same, but the
    // entries for this command have three words.
    Command = C_GETPM4;
}

void TShortMsgJobRcvStoredObjOfflineEx::AddEntry(uint32_t ATypeCode, uint32_t AUserId, uint32_t AServerCounter)
{
    AddWords({ATypeCode, AUserId, AServerCounter});
}

// ---- TDelHistoryJob -----------------------------------------------------

TDelHistoryJob::TDelHistoryJob(TJobEvent AOnDone) : TJob(AOnDone)
{
    Command = C_DELHISTORY;
    // Reserves the length slot. Each entry then adds 8 bytes, so two entries give a length of 16
    // in a body of 20 bytes.
    kyv_put_u32(Body, 0);
}

void TDelHistoryJob::AddEntry(uint32_t AServerId, uint32_t AMsgNumber)
{
    kyv_put_u32(Body, AServerId);
    kyv_put_u32(Body, AMsgNumber);
    SetLengthWord(Body);
}

void TDelHistoryJob::Execute(TIdBaseClient* C)
{
    StartTime = GetTickCount64();
    C->WriteFrame(C_DELHISTORY, Body.data(), Body.size(), Name);
    ExpectCommand(C, C->ReadCommand(), C_OK);
}

// ---- TKYVMsgStream, TSendBufJob -------------------------------------------

void TKYVMsgStream::WriteInt32(int32_t V)
{
    kyv_put_u32(FData, static_cast<uint32_t>(V));
}

void TKYVMsgStream::WriteCardinal(uint32_t V)
{
    kyv_put_u32(FData, V);
}

void TKYVMsgStream::WriteGuid(const std::array<uint8_t, 16>& Guid)
{
    FData.append(reinterpret_cast<const char*>(Guid.data()), Guid.size());
}

void TKYVMsgStream::WriteFourBytes(uint8_t B0, uint8_t B1, uint8_t B2, uint8_t B3)
{
    WriteByte(B0);
    WriteByte(B1);
    WriteByte(B2);
    WriteByte(B3);
}

// The prefix counts bytes, and the text is written as given, without a terminator.
// ReadBufferPrefixedString reads this form but also converts the text with kyv_text_from_wire.
void TKYVMsgStream::WriteString(std::string_view S)
{
    kyv_put_u32(FData, static_cast<uint32_t>(S.size()));
    FData.append(S);
}

bool IsValidMsgRef(const TMsgRef& Ref)
{
    return (Ref.Kind == 2 || Ref.Kind == 3) && Ref.ServerId != 0 && Ref.MsgNumber != 0;
}

void TKYVMsgStream::WriteMsgRef(const TMsgRef& Ref)
{
    // An invalid reference writes nothing at all, not even a placeholder. ReadBufferMsgRef can
    // notice that only when fewer than nine bytes remain, so an optional reference belongs at the
    // end of the data.
    if (!IsValidMsgRef(Ref)) return;
    WriteByte(Ref.Kind);
    WriteCardinal(Ref.ServerId);
    WriteCardinal(Ref.MsgNumber);
}

TSendBufJob::TSendBufJob(TJobEvent AOnDone) : TJob(AOnDone)
{
    // Reserves the slot for the length word, which Execute fills in once the content is complete.
    Stream.WriteCardinal(0);
}

void TSendBufJob::Execute(TIdBaseClient* C)
{
    StartTime = GetTickCount64();
    std::string& data = Stream.Data();
    // SetLengthWord replaces the first four bytes and needs them to exist.
    if (data.size() < 4) data.insert(0, 4 - data.size(), '\0');
    SetLengthWord(data);
    C->WriteFrame(Command, data.data(), data.size(), Name);
    if (ExpectCommand(C, C->ReadCommand(), C_CIPM)) return;
    // Taken off the stream so that the next read begins at a command byte.
    C->ReadData(KYV_CONFIRM_SIZE, "CIPM");
}

// ---- Readers ---------------------------------------------------------------

namespace {

// Every bounds check of the readers below passes through here, apart from the early test in
// ReadBufferMsgRef. On failure it throws and leaves Pos unchanged. The returned pointer refers
// into Buf and is valid only as long as that data.
const char* Take(std::string_view Buf, uint64_t& Pos, size_t N)
{
    // Pos is tested first so that the subtraction cannot wrap, and comparing with the remainder
    // avoids an overflow in Pos + N.
    if (Pos > Buf.size() || Buf.size() - Pos < N)
        throw EReadError(Format("buffer read of %d bytes past the end", static_cast<int>(N)));
    const char* p = Buf.data() + Pos;
    Pos += N;
    return p;
}

}  // namespace

uint8_t ReadBufferByte(std::string_view Buf, uint64_t& Pos)
{
    return static_cast<uint8_t>(*Take(Buf, Pos, 1));
}

int32_t ReadBufferInt32(std::string_view Buf, uint64_t& Pos)
{
    return static_cast<int32_t>(kyv_get_u32(Take(Buf, Pos, 4)));
}

uint32_t ReadBufferDWord(std::string_view Buf, uint64_t& Pos)
{
    return kyv_get_u32(Take(Buf, Pos, 4));
}

uint32_t ReadBufferCardinal(std::string_view Buf, uint64_t& Pos)
{
    return kyv_get_u32(Take(Buf, Pos, 4));
}

std::array<uint8_t, 16> ReadBufferGuid(std::string_view Buf, uint64_t& Pos)
{
    std::array<uint8_t, 16> g{};
    std::memcpy(g.data(), Take(Buf, Pos, 16), 16);
    return g;
}

void ReadBufferRecordHeader(std::string_view Buf, uint64_t& Pos, uint32_t Header[7])
{
    // Seven words of four bytes: the size word and the six header fields, in the same order as
    // NextRecord fills them.
    const char* p = Take(Buf, Pos, 28);
    for (int i = 0; i < 7; ++i) Header[i] = kyv_get_u32(p + 4 * i);
}

std::string ReadBufferPrefixedString(std::string_view Buf, uint64_t& Pos, uint32_t MaxLength)
{
    // Works on a copy, so a length that is too large or a truncated text leaves Pos at the prefix.
    // After a successful read of 5 bytes of text Pos has moved by 9.
    uint64_t at = Pos;
    const uint32_t len = kyv_get_u32(Take(Buf, at, 4));
    // MaxLength limits the bytes on the wire, before conversion. It is tested before the text is
    // taken, so an excessive length gets this message rather than the one about the end of the
    // buffer.
    if (len > MaxLength) throw EReadError(W("Длина строки превышает максимальное значение"));
    const char* p = Take(Buf, at, len);
    Pos = at;
    return kyv_text_from_wire(std::string_view(p, len));
}

// A reference takes nine bytes, one for the kind and four for each number. With fewer left it
// returns the reference as constructed and does not move Pos, instead of throwing. The values read
// are not checked here; IsValidMsgRef does that.
TMsgRef ReadBufferMsgRef(std::string_view Buf, uint64_t& Pos)
{
    TMsgRef r;
    if (Pos > Buf.size() || Buf.size() - Pos < 9) return r;
    r.Kind = ReadBufferByte(Buf, Pos);
    r.ServerId = ReadBufferCardinal(Buf, Pos);
    r.MsgNumber = ReadBufferCardinal(Buf, Pos);
    return r;
}
