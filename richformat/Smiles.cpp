// The smiley table and smileys in edits (see Smiles.h).

#include "richformat/Smiles.h"

#include "SDK/gui/ProgramResources.h"
#include "controls/ClipboardFunctions.h"
#include "platform/core/cp1251.h"
#include "platform/ui/stdctrls.h"

namespace {

// Created by the first AcquireSmiles and deleted by the ReleaseSmiles that drops the last
// reference. It is null outside that span, so users of GetSmiles must check.
TSmiles* g_smiles = nullptr;

struct TSmileRow {
    const char* Codes;    // separated by a blank
    const char* Caption;  // UTF-8 in the source
    // Picker row, 0 to 3. The constructor stores it as Kind, raised by 2.
    int Row;
    // Frame index in the picture strip, shared by all codes of the row.
    int Frame;
};

// In table order; the first code of each smiley is offered in the picker.
const TSmileRow kSmileRows[] = {
    {":-) :)", "Улыбнуться", 0, 0},
    {";-) ;)", "Подмигнуть", 0, 14},
    {":-D", "Рассмеяться", 0, 2},
    {":-P", "Показать язык", 0, 8},
    {":-* :*", "Поцелуй", 0, 7},
    {":-( :(", "Огорчиться", 1, 1},
    {";-( ;(", "Заплакать", 1, 5},
    {":-E :@", "Разозлиться", 1, 16},
    {":-X", "Ненормативная лексика", 1, 20},
    {":-[ |-)", "Прошу прощения", 1, 11},
    {":-|", "Равнодушие", 2, 6},
    {":-/", "Недоумение", 2, 38},
    {":-o", "Легкое удивление", 2, 17},
    {":-O", "Сильное удивление", 2, 3},
    {"@>>", "Cолнце", 2, 25},  // the first letter is the Latin C
    {":^!", "Важно!", 3, 39},
    {":^+", "Поддерживаю", 3, 42},
    {":^-", "Не поддерживаю", 3, 43},
    {":^#", "Пиво", 3, 30},
    {"@->", "Цветок", 3, 27},
};

}  // namespace

// Splits each row into one entry per code: ":-) :)" becomes ":-)" with kind 2 and ":)" with kind
// 1, both showing frame 0. An entry's position in Smiles is the index that button tags and
// inserted pictures carry, so the order must not change while the table is in use.
TSmiles::TSmiles() : TComponent(nullptr), Images(std::make_unique<TImageList>())
{
    for (const TSmileRow& r : kSmileRows) {
        std::string codes = r.Codes;
        bool first = true;
        size_t at = 0;
        // Codes must be separated by exactly one blank, as a second one would produce an entry
        // with an empty code.
        while (at < codes.size()) {
            size_t end = codes.find(' ', at);
            if (end == std::string::npos)
                end = codes.size();
            auto info = std::make_unique<TSmileInfo>();
            info->Code = codes.substr(at, end - at);
            info->Caption = W(r.Caption);
            info->ImageIndex = r.Frame;
            info->Kind = first ? uint8_t(r.Row + 2) : 1;
            if (FirstChars.find(info->Code[0]) == std::string::npos)
                FirstChars.push_back(info->Code[0]);
            Smiles.push_back(std::move(info));
            first = false;
            at = end + 1;
        }
    }
    std::string_view bytes = FindProgramResource(TResourceKind::Bitmap, "SMILES");
    if (!bytes.empty()) {
        try {
            TBitmap strip;
            strip.LoadFromData(std::string(bytes));
            if (strip.Height() > 0) {
                // The strip's height serves as both width and height of a frame, so frames must be
                // square. The size is set before adding because the list cuts the strip by it.
                // Fuchsia pixels become transparent.
                Images->SetSize(strip.Height(), strip.Height());
                Images->AddMasked(&strip, clFuchsia);
            }
        } catch (const std::exception&) {
            // A broken strip leaves the list empty: smileys then stay text.
        }
    }
}

TSmiles::~TSmiles() = default;

TSmileInfo* TSmiles::Items(int index) const
{
    // An index out of range gives nullptr, which InsertSmile and GetEditTextWithSmileCodes use as
    // their validity test.
    return index >= 0 && index < Count() ? Smiles[size_t(index)].get() : nullptr;
}

int TSmiles::FindNext(const std::string& text, int start, int& index) const
{
    index = -1;
    size_t n = text.size();
    // Converts the 1-based start to an offset, and values below 1 count as 1. In "Hi :-)" the
    // search from 1 returns 4 with index 0.
    for (size_t p = size_t(std::max(start, 1)) - 1; p < n; ++p) {
        // A cheap filter: the entries are tried only where some code could begin.
        if (FirstChars.find(text[p]) == std::string::npos)
            continue;
        for (size_t i = 0; i < Smiles.size(); ++i) {
            const std::string& code = Smiles[i]->Code;
            // Near the end of the text compare sees fewer characters than the code has, so a
            // cut-off ":-" does not match ":-)".
            if (text.compare(p, code.size(), code) == 0) {
                index = int(i);
                return int(p) + 1;
            }
        }
    }
    return int(n) + 1;
}

void TSmiles::NextPiece(std::string& text, int& index, std::string& before) const
{
    int pos = FindNext(text, 1, index);
    // Emptying the text lets a caller loop until nothing is left.
    if (index < 0) {
        before = text;
        text.clear();
        return;
    }
    // For "a ;) b" the position is 3, so before becomes "a " and the text keeps " b".
    before = text.substr(0, size_t(pos - 1));
    text.erase(0, size_t(pos - 1) + Smiles[size_t(index)]->Code.size());
}

TSmiles* AcquireSmiles()
{
    if (!g_smiles)
        g_smiles = new TSmiles;
    ++g_smiles->References;
    return g_smiles;
}

void ReleaseSmiles()
{
    if (!g_smiles)
        return;
    if (--g_smiles->References <= 0) {
        delete g_smiles;
        // The null makes a later AcquireSmiles build a new table instead of handing out the
        // deleted one.
        g_smiles = nullptr;
    }
}

TSmiles* GetSmiles() { return g_smiles; }

void InsertSmile(TCustomEdit* edit, int index, TSmiles* table, bool plain)
{
    if (!edit || !table || !table->Items(index))
        return;
    const TSmileInfo* info = table->Items(index);
    auto* rich = dynamic_cast<TRichEdit*>(edit);
    // If the strip failed to load, the image list is empty, this test fails and the code is
    // inserted as text.
    if (rich && !plain && info->ImageIndex < table->Images->Count()) {
        TBitmap bmp;
        bmp.SetSize(table->Images->Width(), table->Images->Height());
        // Transparent pixels of the frame are not drawn, so the bitmap is first filled with the
        // edit's background to blend in.
        bmp.Canvas()->Brush->Color = rich->Color();
        bmp.Canvas()->FillRect(Rect(0, 0, bmp.Width(), bmp.Height()));
        table->Images->Draw(bmp.Canvas(), 0, 0, info->ImageIndex);
        // The index travels with the picture and comes back as UserValue when the text is read.
        rich->InsertPicture(&bmp, index);
        return;
    }
    edit->SetSelText(info->Code);
}

void GetEditTextWithSmileCodes(TCustomEdit* edit, int start, int length, std::string& text)
{
    // Cleared first, so each early return leaves an empty result.
    text.clear();
    if (!edit || length == 0)
        return;
    auto* rich = dynamic_cast<TRichEdit*>(edit);
    if (!rich) {
        std::string all = edit->Text();
        if (start < 0 || size_t(start) >= all.size())
            return;
        text = length < 0 ? all.substr(size_t(start)) : all.substr(size_t(start), size_t(length));
        return;
    }
    int total = rich->TextLength();
    int end = length < 0 ? total : std::min(total, start + length);
    int pos = start;
    TSmiles* table = GetSmiles();
    // The walk relies on the objects coming in ascending position: it skips those before pos and
    // stops at the first one at or past end.
    for (const TRichEditObject& o : rich->Objects()) {
        if (o.Pos < pos)
            continue;
        if (o.Pos >= end)
            break;
        text += rich->GetTextRange(pos, o.Pos - pos);
        const TSmileInfo* info = table ? table->Items(o.UserValue) : nullptr;
        // A picture that belongs to no table entry is written as one blank.
        text += info ? info->Code : std::string(" ");
        // A picture takes up one character of the edit, hence the step of 1. With "a", a picture
        // at 1 and "b", the result is "a", the code, "b".
        pos = o.Pos + 1;
    }
    if (end > pos)
        text += rich->GetTextRange(pos, end - pos);
    // Paragraph ends leave the edit as line breaks.
    std::string out;
    for (char c : text) {
        if (c == '\r')
            out += "\r\n";
        else
            out.push_back(c);
    }
    text = out;
}

void SmileEditCopy(TRichEdit* edit, TObject*, bool& handled)
{
    // Set even when the selection is empty. In that case the clipboard keeps its content.
    handled = true;
    std::string text;
    GetEditTextWithSmileCodes(edit, edit->SelStart(), edit->SelLength(), text);
    if (!text.empty())
        CopyTextToClipboard(text);
}

void SmileEditCut(TRichEdit* edit, TObject* sender, bool& handled)
{
    SmileEditCopy(edit, sender, handled);
    // WM_CLEAR deletes the selection without touching the clipboard, so the codes just copied
    // survive. A read-only edit is only copied from.
    if (!edit->ReadOnly())
        edit->Perform(WM_CLEAR);
}
