#include "client/DisplayNameStyle.h"

#include "platform/core/cp1251.h"
#include "platform/core/stringlist.h"

namespace {

struct TStyle {
    const char* Name;  // UTF-8 here, windows-1251 to callers
    const char* Ident;
};

constexpr TStyle kStyles[kDisplayNameStyleCount] = {
        {"Псевдоним", "dunsNick"},
        {"Псевдоним, Компания", "dunsNickCompany"},
        {"Фамилия Имя", "dunsFI"},
        {"Имя Фамилия", "dunsIF"},
        {"Фамилия Имя Отчество", "dunsFIO"},
        {"Фамилия Инициалы", "dunsFInitials"},
        {"Псевдоним, Фамилия Инициалы", "dunsNickFInitials"},
        {"Фамилия Инициалы, Псевдоним", "dunsFInitialsNick"},
        {"Фамилия Имя, Компания", "dunsFICompany"},
};

}  // namespace

std::string DisplayNameStyleName(int Index)
{
    if (Index < 0 || Index >= kDisplayNameStyleCount)
        return {};
    return W(kStyles[Index].Name);
}

std::string DisplayNameStyleIdent(int Index)
{
    if (Index < 0 || Index >= kDisplayNameStyleCount)
        return {};
    return kStyles[Index].Ident;
}

int FindDisplayNameStyle(std::string_view Text, int Fallback)
{
    const std::string_view text = TrimBlanks(Text);
    for (int i = 0; i < kDisplayNameStyleCount; ++i)
        if (text == DisplayNameStyleName(i) || text == kStyles[i].Ident)
            return i;
    return Fallback;
}
