// The display-name styles of users: how the users catalogue composes a
// person's name (nickname, last and first name, initials, company). The
// settings store a style by the Russian name the user picked; the main
// window applies the stored one to the users catalogue at each start.
#pragma once

#include <string>
#include <string_view>

// Styles 0..8, in the order the users catalogue numbers its name modes.
constexpr int kDisplayNameStyleCount = 9;
// The style used when the stored text names none: "Фамилия Имя".
constexpr int kDefaultDisplayNameStyle = 2;

// The Russian name (windows-1251) and the identifier of style Index; empty
// outside 0..8.
std::string DisplayNameStyleName(int Index);
std::string DisplayNameStyleIdent(int Index);

// The style whose Russian name or identifier equals Text (blanks around it
// ignored, windows-1251); Fallback when none does.
int FindDisplayNameStyle(std::string_view Text, int Fallback);
