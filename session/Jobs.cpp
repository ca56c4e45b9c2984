#include "session/Jobs.h"

#include <algorithm>
#include <iterator>
#include <sstream>

#include "SDK/UnitLog.h"
#include "platform/core/clock.h"
#include "platform/core/cp1251.h"
#include "protocol/commands.h"
#include "protocol/results.h"
#include "protocol/wire.h"

namespace {

struct TCodeText {
    int code;
    const char* text;  // UTF-8 in the source; W() makes it windows-1251
};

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

constexpr int kSocketErrorBase = 10000;
constexpr int kSocketNoConnection = 1001;
constexpr int kSocketNoCryptoLibrary = 1111;

const char* const kErrorKindNames[] = {"esNone", "esClient", "esProxy", "esUser", "esServer"};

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
        std::rethrow_exception(e);
    } catch (const std::exception& x) {
        text = x.what();
    } catch (...) {
        text.clear();
    }
    return true;
}

}  // namespace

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

std::string JobSocketErrorText(int Code)
{
    const int reduced = Code > kSocketErrorBase ? Code - kSocketErrorBase : Code;
    for (const TCodeText& t : kSocketErrorTexts)
        if (t.code == reduced) return W(t.text);
    if (reduced == kSocketNoConnection) return W("Нет соединения с сервером");
    if (reduced == kSocketNoCryptoLibrary) return W("Библиотека kyvcrypt.dll не найдена");
    return W("Ошибка сокета #") + std::to_string(Code);
}

TEndWorkException::TEndWorkException(int ACode)
    : Exception(W("Сервер разорвал соединение. Ошибка ") + "\"" + kyv_result_text(ACode) + "\""), Code(ACode)
{
}

// ---- TIdJob -------------------------------------------------------------

TIdJob::TIdJob(TJobEvent AOnDone) : OnDone(AOnDone), CreatedTime(GetTickCount64()) {}

TIdJob::~TIdJob()
{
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

void TIdJob::Execute(TIdBaseClient*)
{
    StartTime = GetTickCount64();
}

void TIdJob::DoBackground()
{
    OnBackground(this);
}

void TIdJob::SetError(TErrorKind Kind, int Code)
{
    FErrorKind = Kind;
    FErrorCode = Code;
    try {
        switch (Kind) {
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
        FErrorText = Format(W("При расшифровке ошибки под номером %s%d. Возникла исключительная ситуация \"%s\""),
                            KindName(Kind), Code, std::string(e.what()));
    }
}

void TIdJob::SetErrorFromException(const std::exception& E)
{
    if (const auto* end = dynamic_cast<const TEndWorkException*>(&E)) {
        SetError(esServer, end->Code);
        return;
    }
    FCauseText = E.what();
    FHasCause = true;
    SetError(esNone, -1);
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

void TOnlineJob::TakeConfirmation(const void* Confirm24)
{
    const kyv_confirm c = kyv_confirm_decode(Confirm24);
    Ref1 = c.w[0];
    Ref2 = c.w[1];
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
    BuildBody();
}

std::unique_ptr<TSIPMJob> TSIPMJob::CreateFromStream(uint32_t ARef1, uint32_t ARef2, uint32_t AId,
                                                     uint32_t ATypeCode, std::istream& AText, int32_t ATimeAlive,
                                                     TJobEvent AOnDone)
{
    std::ostringstream whole;
    whole << AText.rdbuf();
    return std::make_unique<TSIPMJob>(ARef1, ARef2, AId, ATypeCode, whole.str(), ATimeAlive, AOnDone);
}

void TSIPMJob::BuildBody()
{
    Body.clear();
    Body.reserve(4 + KYV_RECORD_HEADER + Text.size());
    kyv_put_u32(Body, static_cast<uint32_t>(Text.size() + KYV_RECORD_HEADER));
    kyv_put_u32(Body, Ref1);
    kyv_put_u32(Body, Ref2);
    kyv_put_u32(Body, Id);
    kyv_put_u32(Body, TypeCode);
    kyv_put_u32(Body, 0);
    kyv_put_u32(Body, static_cast<uint32_t>(TimeAlive));
    Body += Text;
}

void TSIPMJob::DecodeText()
{
    Text = kyv_text_from_wire(Text);
}

// ---- TRIPMJob -----------------------------------------------------------

TRIPMJob::TRIPMJob(TJobEvent AOnDone) : TOnlineJob(0, 0, 0, 0, AOnDone) {}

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
    Command = ACommand;
}

int TCustomShortMsgJob::ParseRecords(std::vector<std::unique_ptr<TObject>>& List) const
{
    constexpr size_t kSizeWord = 4;
    int added = 0;
    size_t pos = 0;
    while (Answer.size() - pos >= kSizeWord + KYV_RECORD_HEADER) {
        const char* p = Answer.data() + pos;
        const uint32_t size = kyv_get_u32(p);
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

TGroupOfJobs::~TGroupOfJobs()
{
    if (!OwnsJobs) return;
    for (TIdJob* job : FJobs) delete job;
}

void TGroupOfJobs::AddJob(TIdJob* Job)
{
    if (Job) FJobs.push_back(Job);
}

TIdJob* TGroupOfJobs::GetJob(int Index) const
{
    if (Index < 0 || Index >= JobCount()) return nullptr;
    return FJobs[static_cast<size_t>(Index)];
}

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

std::string TGroupOfJobs::GetErrorText() const
{
    for (const TIdJob* job : FJobs)
        if (job->HasError()) return job->ErrorText();
    return ErrorText();
}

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

void TGroupOfJobs::SetError(TErrorKind Kind, int Code)
{
    TJob::SetError(Kind, Code);
    for (int i = std::max(CurrentIndex, 0); i < JobCount(); ++i) FJobs[static_cast<size_t>(i)]->SetError(Kind, Code);
}
