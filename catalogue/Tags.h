#pragma once
// Fields of an element's content. The content is a flat text of fields,
// each "<key>value</key>", in any order, without attributes or nesting;
// keys are case-sensitive and values are windows-1251 text. A field is read
// by its first occurrence: the text between the first "<key>" and the first
// "</key>" after it; a field without its closing tag reads as empty (also
// when a later field of the same key is closed: fields do not nest).
//
// Element content, references, styles and presence texts. The text
// functions are pure and callable from any thread; those taking an element
// belong to the GUI thread like the model.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/object.h"

// The value of the field `key`; empty when it is missing.
std::string GetTagValue(std::string_view key, std::string_view content);
// True when the opening tag "<key>" occurs.
bool HasTag(std::string_view key, std::string_view content);
// The value as a decimal integer (optional sign, 32 bits); `def` when the
// field is missing, empty or not such a number.
int GetTagInt(std::string_view key, std::string_view content, int def);
// GetTagInt with the default 0.
int GetTagIntOrZero(std::string_view key, std::string_view content);

// ---------------------------------------------------------------------------
// More content readers

// The value with "," and "." both taken as the decimal separator, rounded
// to three decimal places; `def` when missing, empty or not a number.
double GetTagFloat(std::string_view key, std::string_view content, double def);
// The text after the first start marker up to the first end marker after
// it; empty when either is missing.
std::string CopyBetween(std::string_view startMark, std::string_view endMark, std::string_view text);
// In an HTML template, the tag <INPUT TYPE="SELECT" NAME="<name>" ...>: the
// double-quoted values of the two attributes named (up to the tag's ">").
// True when the input exists.
bool ParseSelectInputOptions(std::string_view html, std::string_view selectName, std::string& values,
                             std::string& options, std::string_view valuesAttr = "VALUES",
                             std::string_view optionsAttr = "OPTIONS");

// ---------------------------------------------------------------------------
// Documents: everything before the first "<edit " is the skin (an HTML
// template), everything from it on the element's values.

// The skin's part before its first "<edit ", then "<edit ", then the
// element's part after its first "<edit " (empty when it has none); the
// whole skin when the skin has no "<edit ".
std::string MergeSkinDocument(std::string_view skin, std::string_view element);

// ---------------------------------------------------------------------------
// References: "<catalogue>:<id>", "nil" for none.

class TBaseElement;

// "nil" for nullptr or an element without a catalogue.
std::string GetElementRef(const TBaseElement* element);
// The references of the list's elements joined by the separator.
std::string JoinElementRefs(const std::vector<TBaseElement*>& list, char separator);
// Empties ids, then appends the id of every "<catalogue>:<id>" run of the
// text whose catalogue is the one given (duplicates stay).
void CollectCatalogIDs(int catalog, std::vector<int>& ids, std::string_view text);

// ---------------------------------------------------------------------------
// Styles: "catFontStyle:fsBold,fsUnderline;catFontColor:clNavy;terBgColor:$00E0E0E0;"

constexpr uint32_t kStyleColorNone = 0x1FFFFFFF;

// Font style bits.
constexpr uint8_t kFontBold = 1;
constexpr uint8_t kFontItalic = 2;
constexpr uint8_t kFontUnderline = 4;
constexpr uint8_t kFontStrikeOut = 8;

struct TStyleRecord {
    bool HasFontStyle = false;
    bool HasFontColor = false;
    bool HasBgColor = false;
    bool HasBrdColor = false;
    uint8_t FontStyle = 0;
    uint32_t FontColor = kStyleColorNone;
    uint32_t BgColor = kStyleColorNone;
    uint32_t BrdColor = kStyleColorNone;
};

// The display style of an element: the catalogue-view record ("cat") and
// the terminal-view record ("ter").
class TStyleObj : public TObject {
public:
    TStyleRecord Cat;
    TStyleRecord Ter;
};

// A style keyed by a text (a bond status).
class TStyleObjKey : public TStyleObj {
public:
    std::string Key;
};

// Parses the record of one prefix ("cat" or "ter") out of a style text.
void ParseStyleRecord(std::string_view styleText, std::string_view prefix, TStyleRecord& record);
// An empty text frees the element's style; otherwise the style is made on
// first use and both records are parsed from the text.
void SetStyleText(TBaseElement* element, std::string_view text);
// The element's style (made when missing) gets the catalogue-view font
// colour navy; command rows of the views use it.
void SetCommandElementStyle(TBaseElement* element, int kind);

// ---------------------------------------------------------------------------
// Presence

// Status numbers.
constexpr int kStatusUnknown = 0;
constexpr int kStatusOnline = 1;
constexpr int kStatusOffline = 2;
constexpr int kStatusAway = 3;
constexpr int kStatusNA = 4;

// Status flag bits (bits 0 and 4 belong to the contact list).
constexpr uint8_t kStatusFlagDND = 2;
constexpr uint8_t kStatusFlagPhone = 4;
constexpr uint8_t kStatusFlagLineBusy = 8;

// The status number and flags of a presence text; `present` false stands
// for no text at all (offline).
int ParseUserStatus(std::string_view text, bool present, uint8_t& flags);
// The caption of a status number 1 to 5 (ending in a blank); empty
// otherwise.
std::string StatusCaption(int status);

// Composes status overlays: (overlay strip, its frame, base key) -> the key
// of the base strip with that frame drawn over each of its frames. The
// image registry of the GUI layer installs its MakeOverlayStrip here when it
// is made and removes it when freed (this layer draws nothing itself).
using TStatusOverlayMaker = std::function<std::string(const std::string&, int, const std::string&)>;
void SetStatusOverlayMaker(TStatusOverlayMaker maker);
// The image-strip key of a user's status picture: "LINE_STATUSES", wrapped
// (when an overlay maker is installed) in this order by frame 0 of
// "LIVE_MESSAGE_INSTATUS" (live message), frame 1 of "BTN_ATTENTION_ON"
// (attention mark), frame 4 of "MARK_UNDER" (fired) and frame 0 of "DND"
// (do-not-disturb flag). The picture is the frame numbered by the status.
std::string MakeStatusImageKey(uint8_t statusFlags, bool hasLiveMessage, bool attentionOn, bool fired);
