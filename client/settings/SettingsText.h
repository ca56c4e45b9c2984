#pragma once
// The readers of settings texts and of the server's update announcement:
// pure functions of their input, fed with whatever a settings file or a
// server holds (the fuzz targets run them). Texts are windows-1251.

#include <cstdint>
#include <string>
#include <string_view>

// ---- value readers (pure; fed with whatever a settings file holds) ----------

// The value of a quoted option as stored: text beginning with '"' is the
// text between the quotation marks with doubled inner marks made single
// (an empty quoted part yields what follows its closing mark); any other
// text is taken unchanged.
std::string ReadQuotedValue(std::string_view Stored);
// The stored form of a quoted option: enclosed in '"', inner '"' doubled.
std::string QuoteValue(std::string_view Value);
// A colour text read leniently: the colour, or Fallback when the text is
// not a colour ("clRed", "$00F2F2F2", decimal).
uint32_t ReadColorText(std::string_view Text, uint32_t Fallback);
// A decimal number of the option texts; Fallback when it is not one.
int ReadIntText(std::string_view Text, int Fallback);

// ---- readers of the announcement (pure; the content comes from a server) ---

struct TControlVersion {
    int Ver = 0;          // <ver> as a number; 0 when missing or not a number
    std::string NewVer;   // <newver> trimmed
    std::string Url;      // <url> trimmed
    bool HasNewVer = false, HasUrl = false;
};
// The first <ver>, <newver> and <url> of the content; false when the content
// does not read (empty, or none of the three is there).
bool ReadControlVersion(std::string_view Content, TControlVersion& Out);
// A newer build than Running with an address: Url is set then.
bool NewerBuildAvailable(uint16_t Running, std::string_view Content, std::string& Url);
// The "Обновления" page's comparison: Current is the version text "a.b.c.d";
// true with Url and the newer version's text ("a.b.c." + newver) when
// newver is above the fourth part.
bool PageNewerVersion(const std::string& Current, std::string_view Content, std::string& Url,
                      std::string& NewVersionText);
// The reminder choices 0..4 ("1 час" ... "1 день") in ms; 0 for others.
uint32_t ReminderIntervalMs(int Index);

