/*
 * Holds the fixed description of the stored settings and of the settings pages, and answers
 * lookups on them. A static row table is converted on first use into a list that lives until the
 * program ends, and the page list is built the same way. Searches return pointers into that list,
 * so callers may hold them but must not expect a row per user or per window. Stored values are not
 * kept here: a row gives only file, section, key, control kind, limits and default. Defaults that
 * depend on the running program are worked out on request instead of being written in the table.
 */
#include "client/settings/SettingsKeys.h"

#include <strings.h>

#include <memory>

#include "client/HubSettings.h"
#include "client/PresenceNames.h"
#include "platform/core/color.h"
#include "platform/core/cp1251.h"

namespace {

using K = TSettingKind;
constexpr TSettingsFile App = TSettingsFile::App;
constexpr TSettingsFile Prof = TSettingsFile::Profile;

// The table is written in UTF-8 here and turned into windows-1251 once.
struct TRawKey {
    TSettingsFile File;
    // Section, Key and Parent are copied as plain pointers to the literals, without the
    // conversion, so they must stay ASCII.
    const char* Section;
    const char* Key;
    K Kind;
    int Page;
    // Empty for the two sound-file rows, which bring no caption of their own.
    const char* Caption;
    // nullptr and "" differ: nullptr sends DefaultOf to compute the value, while "" is itself the
    // default, as for ProxyAdres. Numbers and switches are written as text too, such as "20" or
    // "1".
    const char* Default;
    // Rows that set no range keep Min and Max both 0, which here means no limits were given, not a
    // range holding only zero. ProxyPort is such a row despite its numeric kind.
    int Min = 0, Max = 0, Step = 1;
    // The choices of a list or radio row. For ComboText the default is the text of an item
    // ("Socks4"), for Radio it is a number ("0"), so rewording a ComboText item means changing its
    // default as well.
    std::vector<const char*> Items = {};
    // -1 in every row except ChLetUnderMouseFocus, which gives 1.
    int32_t NotifyCode = -1;
    // Key of the row this one depends on, in the same file. Parents can chain: ProxyLogin names
    // ProxyAuth, which names ConnectingUseProxy.
    const char* Parent = nullptr;
};

// Rows are filled by position, so the order of the fields above is part of the table's format. A
// row may stop early and take the defaults, but one that needs a late field must spell out those
// before it, hence the "0, 0, 1, {}, -1" ahead of a parent.
const std::vector<TRawKey>& RawKeys()
{
    // Rows of one page need not be adjacent; the page number alone ties them together. Key names
    // must stay unique within a file even across sections, because the lookup ignores the section;
    // "oldstyle" is the one profile row outside "Options". The two idle intervals have ranges that
    // meet at 15 (1 to 15 and 15 to 120 minutes), so values within their limits never put the
    // first threshold above the second.
    static const std::vector<TRawKey> keys = {
        // ---- application file
        {App, "Connecting", "ConnectingUseProxy", K::Check, spProxy, "Использовать прокси сервер", "0"},
        {App, "Connecting", "ConnectionType", K::ComboText, spProxy, "Тип:", "Socks4", 0, 0, 1,
         {"Socks4", "Socks5", "HTTPS"}, -1, "ConnectingUseProxy"},
        {App, "Connecting", "ProxyAdres", K::Edit, spProxy, "Адрес:", "", 0, 0, 1, {}, -1, "ConnectingUseProxy"},
        {App, "Connecting", "ProxyPort", K::Port, spProxy, "Порт:", "", 0, 0, 1, {}, -1, "ConnectingUseProxy"},
        {App, "Connecting", "ProxyAuth", K::Check, spProxy, "Авторизация", "0", 0, 0, 1, {}, -1,
         "ConnectingUseProxy"},
        {App, "Connecting", "ProxyLogin", K::Edit, spProxy, "Пользователь:", "", 0, 0, 1, {}, -1, "ProxyAuth"},
        {App, "Connecting", "ProxyPasswd", K::Password, spProxy, "Пароль:", "", 0, 0, 1, {}, -1, "ProxyAuth"},
        {App, "KYV_Settings", "AutoSetKyvServers", K::Check, spServers, "Настраивать серверы автоматически", "1"},
        {App, "Main", "AllowRunAtSturtup", K::Check, spStartup, "Разрешить автозапуск при старте Windows", "0"},
        {App, "Colors", "COLOR_EVEN_LINE", K::Color, spColors, "Четные", nullptr},
        {App, "Colors", "COLOR_ODD_LINE", K::Color, spColors, "Нечетные", nullptr},
        {App, "Colors", "COLOR_MSG_RCV_1_HOUR", K::Color, spColors, "до 1 часа", nullptr},
        {App, "Colors", "COLOR_MSG_RCV_2_HOUR", K::Color, spColors, "от 1 до 2 часов", nullptr},
        {App, "Colors", "COLOR_MSG_RCV_4_HOUR", K::Color, spColors, "от 2 до 4 часов", nullptr},
        {App, "Colors", "COLOR_MSG_RCV_8_HOUR", K::Color, spColors, "от 4 до 8 часов", nullptr},
        // ---- profile file
        {Prof, "Options", "ChDontShowFormAtStart", K::Check, spContacts, "Скрывать окно Контакты при запуске", "0"},
        {Prof, "Options", "ContactFormOnTop", K::Check, spContacts, "Поверх всех окон", "1"},
        {Prof, "Options", "ChShowWarningDelContact", K::Check, spContacts, "Выводить предупреждение перед удалением",
         "1"},
        {Prof, "Options", "chAllowSortContactsByStatus", K::Check, spContacts,
         "Сортировать контакты по статусу (в сети)", "0"},
        {Prof, "Options", "chShowCountInGroups", K::Check, spContacts, "Отображать количество контактов в группе",
         "0"},
        {Prof, "Options", "ContactMinimizeBtn", K::Check, spContacts, "Добавить кнопку минимизации формы", "0"},
        {Prof, "Options", "ChContactFormTransparent", K::Check, spContacts, "Прозрачная форма контактов", "0"},
        {Prof, "Options", "speActiveFormTransparency", K::Track, spContacts, "Видимость активной формы:", "80", 1,
         100, 1, {}, -1, "ChContactFormTransparent"},
        {Prof, "Options", "speNonActiveFormTransparency", K::Track, spContacts, "Видимость неактивной формы:", "20",
         1, 100, 1, {}, -1, "ChContactFormTransparent"},
        {Prof, "Options", "ChShowWarningDelMsg", K::Check, spMessages,
         "Выводить предупреждение перед удалением из истории", "1"},
        {Prof, "Options", "ChMsgFormAsLineStatus", K::Check, spMessages,
         "Отображать статус пользователя в заголовке формы переписки ", "0"},
        {Prof, "Options", "EnsureNewMsgFormExsist", K::Check, spMessages,
         "Создавать окно переписки при поступлении нового сообщения", "1"},
        {Prof, "Options", "chBoldMsgHeader", K::Check, spMessages, "Отображать время и имя жирным шрифтом", "1"},
        {Prof, "Options", "chOtherLineMsgHeader", K::Check, spMessages, "Отображать время и имя в отдельной строке",
         "0"},
        {Prof, "Options", "msgformHistoryViewCountStyle", K::Radio, spMessages,
         "История сообщений в окне переписки", "0", 0, 0, 1,
         {"Показывать всегда", "Показывать, если обмен сообщениями с контактом был сегодня", "Не показывать"}},
        {Prof, "Options", "PlaySoundOnRcvMsg", K::Check, spSounds, "При поступлении нового сообщения", "1"},
        {Prof, "Options", "SoundMsgRcvFileName", K::SoundFile, spSounds, "", nullptr},
        {Prof, "Options", "PlaySoundOnRcvMsgVoice", K::Check, spSounds, "В режиме разговора", "1"},
        {Prof, "Options", "SoundMsgVoiceRcvFileName", K::SoundFile, spSounds, "", nullptr},
        {Prof, "Options", "ChAllowVoiceConnect", K::Check, spVoice, "Разрешить голосовую связь", "1"},
        {Prof, "Options", "ChAutoDenyCallsUnknUsers", K::Check, spVoice,
         "Автоматически отклонять звонки от пользователей вне контактов", "0", 0, 0, 1, {}, -1,
         "ChAllowVoiceConnect"},
        {Prof, "Options", "ChAutoDenyCallsInDND", K::Check, spVoice,
         "Автоматически отклонять звонки в статусе \"Не беспокоить\"", "1", 0, 0, 1, {}, -1, "ChAllowVoiceConnect"},
        {Prof, "Options", "chApplyUsbPhone", K::Check, spUsb, "Подключать USB-телефон (skypemate)", "1"},
        {Prof, "Options", "ChAutoUnMuteOut", K::Check, spVoice, "Автоматически включать звук на период звонка", "1"},
        {Prof, "Options", "InputSoundDevice", K::InputDevice, spVoice, "Вход - Микрофон, Гарнитура",
         "Default Device"},
        {Prof, "Options", "NotificationSoundDevice", K::OutputDevice, spVoice, "Поступающие звонки",
         "Default Device"},
        {Prof, "Options", "VoiceOutSoundDevice", K::OutputDevice, spVoice, "Голос", "Default Device"},
        {Prof, "Options", "ChShowWarningDelNotice", K::Check, spForum, "Выводить предупреждение перед удалением",
         "1"},
        {Prof, "Options", "chAllowUnreadNotices", K::Check, spForum, "Информировать о новых объявлениях", "1"},
        {Prof, "Options", "ChLetUnderMouseFocus", K::Check, spForum,
         "\"Подсвечивать\" объявление при совмещении с ним курсора", "0", 0, 0, 1, {}, 1},
        {Prof, "TASKS", "oldstyle", K::Check, spTasks, "Не выделять цветом тело пунктов", "0"},
        {Prof, "Options", "ShowStstusBar", K::Check, spGeneral, "Отображать строку статуса", "1"},
        {Prof, "Options", "RunAllAttOnAtStart", K::Check, spGeneral, "Открыть \"Не забыть\" при старте", "1"},
        {Prof, "Options", "CutCptUrls", K::Check, spGeneral, "Компактное отображение ссылок", "0"},
        {Prof, "Options", "CutCptFile", K::Check, spGeneral, "Компактное отображение файлов", "0"},
        {Prof, "Options", "DefaultSortDirectionIsDescended", K::Check, spGeneral,
         "Показывать последние сообщения сверху", "0"},
        {Prof, "Options", "ShowElipsisInView", K::Check, spGeneral, "Показывать многоточие при обрыве строки", "0"},
        {Prof, "Options", "ChAutoAwayOnTime", K::Check, spStatus, "При бездействии в течение", "1"},
        {Prof, "Options", "speAutoAwayOnTimeInterval", K::Spin, spStatus, "мин.", "7", 1, 15, 1, {}, -1,
         "ChAutoAwayOnTime"},
        {Prof, "Options", "ChAutoAwayOnWLock", K::Check, spStatus, "При блокировке Windows", "0"},
        {Prof, "Options", "ChAutoNAOnTime", K::Check, spStatus, "\"Отошел надолго\" при бездействии в течение",
         "1"},
        {Prof, "Options", "speAutoNAOnTimeInterval", K::Spin, spStatus, "мин.", "30", 15, 120, 1, {}, -1,
         "ChAutoNAOnTime"},
        {Prof, "Options", "ChAllowReconnect", K::Check, spStatus, "Восстанавливать соединение каждые", "1"},
        {Prof, "Options", "speReconnectTimeOut", K::Spin, spStatus, "сек.", "20", 10, 10000, 5, {}, -1,
         "ChAllowReconnect"},
        {Prof, "Options", "ChDontGoOnlineAtStart", K::Check, spStatus, "Не выходить в сеть при запуске", "0"},
        {Prof, "Options", "ChMessageHotkey", K::ComboText, spMessages, "Отправка сообщения по нажатию:",
         "Ctrl+Enter", 0, 0, 1, {"Ctrl+Enter", "Enter", "Двойной Enter"}},
        {Prof, "Options", "chAutoRestoreCntForm", K::Check, spContacts,
         "Восстанавливать форму когда мышь у края экрана", "0"},
        {Prof, "Options", "ChContactUserName", K::DisplayName, spContacts,
         "Отображение пользователя в списке контактов", "Фамилия Имя"},
        {Prof, "Options", "ChMsgShowSmiles", K::Check, spMessages, "Отображать \"смайлы\" в виде картинок", "1"},
        {Prof, "Options", "ChTabInMemoMsg", K::Check, spMessages, "Разрешить Tab в окне ввода сообщения", "0"},
        {Prof, "Options", "ChMenuByOneClick", K::Check, spGeneral,
         "Меню по клику левой кнопкой \"мыши\" на иконке приложения", "0"},
    };
    return keys;
}

// Keeps the windows-1251 texts of the table alive.
const char* Keep(const char* utf8)
{
    // Passes the "compute it" mark of a default through unchanged; turning it into an empty string
    // would make DefaultOf return "" for the colours and sounds.
    if (!utf8)
        return nullptr;
    // Each string has its own heap object because the vector moves its elements when it grows. A
    // short std::string stores its characters inside itself, so keeping strings directly in the
    // vector would leave earlier c_str() pointers dangling.
    static std::vector<std::unique_ptr<std::string>> texts;
    texts.push_back(std::make_unique<std::string>(utf8_to_cp1251(utf8)));
    return texts.back()->c_str();
}

}  // namespace

// Page is used as an unchecked index and must be 0 to 13. The order of the rows below is therefore
// the page numbering that the sp constants in the key table refer to: a page inserted or moved
// here needs the same change there.
const TSettingsPageInfo& SettingsPage(int Page)
{
    static const std::vector<TSettingsPageInfo> pages = [] {
        struct Raw {
            const char* caption;
            uint8_t code;
            bool child;
        };
        // Codes are not unique: five pages share 0, and the first of them in this order is
        // "Общие". A child row stands directly after the top-level row it belongs with, as
        // "Прокси" does after "Серверы".
        const Raw raw[] = {
            {"Контакты", 6, false},         {"Сообщения", 5, false},  {"Форум", 3, false},
            {"Задачи", 4, false},           {"Общие", 0, false},      {"Цвета", 0, true},
            {"Статус", 0, false},           {"Голосовая связь", 7, false}, {"USB Гарнитура", 8, true},
            {"Звуковое оповещение", 0, false}, {"Серверы", 9, false}, {"Прокси", 10, true},
            {"Параметры запуска", 0, false}, {"Обновления", 2, false},
        };
        std::vector<TSettingsPageInfo> out;
        for (const Raw& r : raw)
            out.push_back({Keep(r.caption), r.code, r.child});
        return out;
    }();
    return pages[size_t(Page)];
}

// The list in its final windows-1251 form, in table order. It is built on the first call and not
// changed afterwards, which keeps references and pointers to its elements valid.
const std::vector<TSettingKey>& SettingsKeys()
{
    static const std::vector<TSettingKey> keys = [] {
        std::vector<TSettingKey> out;
        for (const TRawKey& r : RawKeys()) {
            // Also positional, so it must follow the field order of TSettingKey. Items starts
            // empty because its texts need converting one at a time; the default goes through the
            // same conversion and so still matches its item byte for byte.
            TSettingKey k{r.File, r.Section, r.Key, r.Kind, r.Page, Keep(r.Caption), Keep(r.Default),
                          r.Min, r.Max, r.Step, {}, r.NotifyCode, r.Parent};
            for (const char* item : r.Items)
                k.Items.push_back(Keep(item));
            out.push_back(std::move(k));
        }
        return out;
    }();
    return keys;
}

// Linear search by file and key name, ignoring ASCII letter case. For example, "chtabinmemomsg" in
// the profile finds ChTabInMemoMsg, while the same name in the application file gives nullptr,
// which callers must expect for any unknown key.
const TSettingKey* FindSettingKey(TSettingsFile File, const std::string& Key)
{
    for (const TSettingKey& k : SettingsKeys())
        if (k.File == File && strcasecmp(k.Key, Key.c_str()) == 0)
            return &k;
    return nullptr;
}

// Gives the default as the text an ini file would hold. A literal from the table wins, even an
// empty one; only rows with a nullptr default reach the comparisons below, and their values are
// fetched anew on each call.
std::string DefaultOf(const TSettingKey& Key)
{
    if (Key.Default)
        return Key.Default;
    // Copied into a std::string so that == compares characters and not pointers. Unlike
    // FindSettingKey this match is case-sensitive, so the names below must be spelled exactly as
    // in the table.
    const std::string key = Key.Key;
    const TListColors& c = ListColors();
    if (key == "COLOR_EVEN_LINE") return ColorToString(c.EvenLine);
    if (key == "COLOR_ODD_LINE") return ColorToString(c.OddLine);
    if (key == "COLOR_MSG_RCV_1_HOUR") return ColorToString(c.MsgRcv1Hour);
    if (key == "COLOR_MSG_RCV_2_HOUR") return ColorToString(c.MsgRcv2Hour);
    if (key == "COLOR_MSG_RCV_4_HOUR") return ColorToString(c.MsgRcv4Hour);
    if (key == "COLOR_MSG_RCV_8_HOUR") return ColorToString(c.MsgRcv8Hour);
    // The sound rows take their default from the program's own sound files, one for an ordinary
    // incoming message and another for a message during a conversation.
    if (key == "SoundMsgRcvFileName") return GetIncMsgSoundFile();
    if (key == "SoundMsgVoiceRcvFileName") return GetBongoSoundFile();
    // A new row with a nullptr default and no branch above ends here and silently gets an empty
    // default.
    return {};
}
