// Link detection and BB-code rendering into documents (see BBRender.h).

#include "richformat/BBRender.h"

#include <algorithm>
#include <functional>

#include "SDK/BBCode.h"
#include "SDK/StrFunctions.h"
#include "platform/core/cp1251.h"
#include "platform/core/stringlist.h"
#include "richformat/RFBlocks.h"
#include "richformat/RFCache.h"
#include "richformat/RFControl.h"
#include "richformat/Smiles.h"

// Renders text in three passes, each handing plain stretches to the next: the BB-code renderer
// consumes tags and keeps the style stacks, the link pass splits text into words and picks out
// addresses, and the smiley pass adds text and pictures to the container. Text gathers in a
// pending buffer that must be written before a style change or an item of another sort, or the
// order on screen would break. The new-line flag travels down with the text and is cleared once an
// item is added, so one request starts one line. Code blocks go around the link and smiley passes.
bool ShowSmileys = true;
bool ShortenUrls = false;
bool ShortenFilePaths = false;

namespace {

// A picture source longer than this is not a picture name.
constexpr size_t kMaxPictureSource = 4096;

// The three numbers are indexes into the set Styles points to and mean nothing in another set, so
// CodeBlock compares the pointer before using them.
struct TManagerStyles {
    TRFStyles* Styles = nullptr;
    int CodeBlock = 0;
    int Mono = 0;
    int Base = 0;
};
// Replaced as a whole by SetBBCodeManagerStyles. The pointer is compared here, not followed.
TManagerStyles g_manager;

// The codes 132 and 145 to 148 are the low and curly quotes of windows-1251. The cast is needed
// because a signed char would make them negative and no case would match.
bool IsLinkDelimiter(char c)
{
    switch (static_cast<unsigned char>(c)) {
    case ' ': case '\t': case '\r': case '\n': case '"': case '(': case ')': case ',': case ';':
    case '<': case '>': case '[': case ']': case '{': case '}':
    case 132: case 145: case 146: case 147: case 148:
        return true;
    default:
        return false;
    }
}

// A text shorter than n is taken whole, so callers need no length check.
std::string LowerPrefix(const std::string& text, size_t n) { return Cp1251Lower(text.substr(0, n)); }

bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// A view is tried first and stands for its root container. A null target passes both casts as
// null, which callers take as nothing to do.
TRFItems* ContainerOf(TObject* target)
{
    if (auto* view = dynamic_cast<TRFControl*>(target))
        return view->Root.get();
    return dynamic_cast<TRFItems*>(target);
}

// Null for a container outside a TRFControl; links then get no target and pictures are requested
// without a window handle.
TRFControl* ViewOf(TRFItems* container)
{
    return container ? dynamic_cast<TRFControl*>(container->GetView()) : nullptr;
}

// Takes the text up to `endTag` off the rest (all of it when the end tag
// is missing) and answers it.
std::string TakeUpTo(std::string& rest, const std::string& endTag)
{
    // The end tag is matched with regard to case. With "x;[/code] ok" the body is "x;" and " ok"
    // stays in the rest.
    size_t at = rest.find(endTag);
    std::string body;
    if (at == std::string::npos) {
        body = rest;
        rest.clear();
    } else {
        body = rest.substr(0, at);
        rest.erase(0, at + endTag.size());
    }
    return body;
}

// A tag that opens a style adds a level; past kBBMaxNesting open levels
// further opening tags are left as they are, so a hostile text cannot
// grow the style stacks without bound.
bool NestingFull(const TBBCodeStyleRec& rec, const std::string& tag)
{
    // Closing tags pass at any depth, so a full stack can still be unwound.
    if (tag.empty() || tag[0] == '/')
        return false;
    // Bold, italic, underline and strike-out are counters, the others stacks. The sum is taken
    // before the tag is applied: with 31 open levels one more is allowed, with 32 it is refused.
    size_t open = size_t(rec.Bold + rec.Italic + rec.Underline + rec.StrikeOut) + rec.ColorStack.size() +
                  rec.BgColorStack.size() + rec.SizeStack.size();
    return open >= kBBMaxNesting;
}

// The text style of the record over the given one, added to the set with
// reuse; past kBBMaxTextStyles the current style stays.
int StyleOfRecord(TRFStyles* styles, int given, int current, const TBBCodeStyleRec& rec)
{
    if (!styles)
        return current;
    // Built afresh from the given style, not from the current one, so closing the last tag of a
    // kind brings the given colour or size back.
    TRFTextStyle s = styles->GetTextStyle(given);
    // The copy must not carry over the font measures of the given style, as its size or weight may
    // change below.
    s.Ascent = 0;
    s.Height = 0;
    // The font bits come from the counters alone; those of the given style are replaced.
    uint8_t bits = 0;
    if (rec.Bold > 0)
        bits |= rfBold;
    if (rec.Italic > 0)
        bits |= rfItalic;
    if (rec.Underline > 0)
        bits |= rfUnderline;
    if (rec.StrikeOut > 0)
        bits |= rfStrikeOut;
    s.FontStyle = bits;
    if (!rec.ColorStack.empty())
        s.Color = TColor(rec.ColorStack.back());
    if (!rec.BgColorStack.empty())
        s.Background = TColor(rec.BgColorStack.back());
    // A size of 100 becomes 36 and a size of 2 becomes 6.
    if (!rec.SizeStack.empty())
        s.Size = std::clamp(rec.SizeStack.back(), kBBMinFontSize, kBBMaxFontSize);
    // An equal style is looked up before the limit is tested, so a full set still serves the
    // styles it already holds and repeated tags add nothing.
    for (size_t i = 0; i < styles->TextStyles.size(); ++i) {
        const TRFTextStyle& t = styles->TextStyles[i];
        if (t.FontIndex == s.FontIndex && t.Color == s.Color && t.Background == s.Background &&
            t.Size == s.Size && t.FontStyle == s.FontStyle)
            return int(i);
    }
    if (styles->TextStyles.size() >= size_t(kBBMaxTextStyles))
        return current;
    return styles->AddTextStyle(s, true);
}

// Gives the tag parser the size and colours that hold when no tag is open. Without a style set the
// defaults of InitBBCodeStyle remain.
void InitRecordFrom(TRFStyles* styles, int textStyle, TBBCodeStyleRec& rec)
{
    InitBBCodeStyle(rec);
    if (!styles)
        return;
    const TRFTextStyle& s = styles->GetTextStyle(textStyle);
    rec.BaseSize = s.Size;
    rec.BaseColor = int(s.Color);
    rec.BaseBgColor = int(s.Background);
}

// One rendering of a BB-code text into a container.
class TBBRenderer {
public:
    // The container must not be null, as its style set is read at once; AddBBCodeText checks this
    // first.
    TBBRenderer(TRFItems* container, int textStyle, bool smileys, int options, bool newLine)
        : FBox(container), FView(ViewOf(container)), FStyles(container->GetStyles()), FGiven(textStyle),
          FCurrent(textStyle), FSmileys(smileys), FOptions(options), FNewLine(newLine)
    {
    }

    void Run(std::string rest);

private:
    void Flush();
    void CodeBlock(const std::string& language, std::string body, std::string& rest);
    void StyledBody(TRFItems* block, const std::string& body, int baseStyle);
    void SwitchedBody(TRFItems* block, const std::string& styleList, const std::string& body, int mono);
    void Picture(const std::string& source);

    TRFItems* FBox;
    // May be null; then "url=" captions are added as plain text.
    TRFControl* FView;
    TRFStyles* FStyles;
    // Stays the same for the whole run: every style change is computed from it, while FCurrent
    // holds the latest result.
    int FGiven;
    int FCurrent;
    bool FSmileys;
    int FOptions;
    // Set while the next item must begin a new line. Whatever adds an item clears it, and
    // CodeBlock sets it again for the text after the block.
    bool FNewLine;
    // Text read but not yet added. It belongs to FCurrent, so it has to be flushed before FCurrent
    // changes.
    std::string FPending;
};

void TBBRenderer::Flush()
{
    if (FPending.empty())
        return;  // nothing to write: a pending new line waits for the next text
    AddTextWithLinks(FBox, FPending, FCurrent, FSmileys, FNewLine);
    FPending.clear();
    FNewLine = false;
}

// Takes the text by value because it is consumed from the front: each turn removes one tag and the
// text before it, and the branches for blocks, links and pictures also take their bodies off it.
void TBBRenderer::Run(std::string rest)
{
    TBBCodeStyleRec rec;
    InitRecordFrom(FStyles, FGiven, rec);
    while (!rest.empty()) {
        std::string tag, before;
        SplitNextBBTag(rest, tag, 0, before);
        FPending += before;
        // No tag is left; the remaining text is already in FPending and the last Flush writes it.
        if (tag.empty())
            break;
        // For "a[b]c[/b]" the record turns bold first, then Flush writes "a" still in the old
        // FCurrent, and only then does FCurrent become bold for "c". At full nesting the test
        // fails for other opening tags too, but they go on to the branches below, so code, links
        // and pictures keep working.
        if (!NestingFull(rec, tag) && ApplyBBCodeTag(tag, rec, kBBAllKinds)) {
            Flush();
            FCurrent = StyleOfRecord(FStyles, FGiven, FCurrent, rec);
        } else if ((FOptions & kBBCodeBlocks) && tag == "code") {
            // The body is cut out raw, so style tags inside it do not touch the record of the
            // surrounding text.
            std::string body = TakeUpTo(rest, "[/code]");
            CodeBlock(std::string(), body, rest);
        } else if ((FOptions & kBBCodeBlocks) && StartsWith(tag, "code=")) {
            std::string body = TakeUpTo(rest, "[/code]");
            CodeBlock(tag.substr(5), body, rest);
        } else if ((FOptions & kBBCodeBlocks) && StartsWith(tag, "php")) {
            std::string body = TakeUpTo(rest, "[/php]");
            CodeBlock("php", body, rest);
        } else if ((FOptions & kBBCodeBlocks) && StartsWith(tag, "pas")) {
            std::string body = TakeUpTo(rest, "[/pas]");
            CodeBlock("pas", body, rest);
        } else if ((FOptions & kBBUrlLinks) && StartsWith(tag, "url=")) {
            // The text before the link must be in the container before the caption is added.
            Flush();
            std::string caption = TakeUpTo(rest, "[/url]");
            // The index -1 marks text without a link and stays when there is no view to hold the
            // target.
            int link = -1;
            if (FView)
                link = FView->Links.Add(tag.substr(4));
            if (!caption.empty()) {
                // The caption goes in directly, past tag, link and smiley handling, so addresses
                // and tags in it stay part of this one link.
                FBox->AddText(caption, FCurrent, FNewLine, link);
                FNewLine = false;
            }
        } else if (tag == "img") {
            Flush();
            Picture(TakeUpTo(rest, "[/img]"));
        } else {
            // A tag nobody took returns to the text with its brackets, joined to its surroundings.
            FPending += "[" + tag + "]";
        }
    }
    Flush();
}

void TBBRenderer::Picture(const std::string& source)
{
    // The source is already off the rest, so a refused picture leaves no text behind. FNewLine is
    // kept for the next item.
    if (!FStyles || source.empty() || source.size() > kMaxPictureSource)
        return;
    try {
        TRFPictureList* list = FStyles->Pictures();
        // The name is entered without a picture, and its index then ties together the request and
        // the item shown in the document.
        int index = list->AddNamedPicture(source, nullptr);
        RequestPicture(list, index, FView ? FView->Handle() : HWND(0));
        TRFIPicture* p = FBox->AddPicture(index, list, std::string(), 0, -1);
        // Without the inline flag the picture starts its own line. The cast is there because ~
        // widens the flag to int.
        if (p && FNewLine)
            p->Flags &= uint8_t(~ifInline);
        FNewLine = false;
    } catch (const std::exception&) {
        // A picture that cannot be named or requested is left out.
    }
}

void TBBRenderer::CodeBlock(const std::string& language, std::string body, std::string& rest)
{
    // The block begins on its own line, so one line break before it is dropped: "text\r\n" becomes
    // "text". Further breaks stay as blank lines.
    if (!FPending.empty() && FPending.back() == '\n')
        FPending.pop_back();
    if (!FPending.empty() && FPending.back() == '\r')
        FPending.pop_back();
    Flush();
    // All blanks and line breaks in front of the code go, the indent of its first line included.
    // At the end just one line break is removed.
    size_t lead = body.find_first_not_of(" \t\r\n");
    body.erase(0, lead == std::string::npos ? body.size() : lead);
    if (body.size() >= 2 && body.compare(body.size() - 2, 2, "\r\n") == 0)
        body.resize(body.size() - 2);
    else if (!body.empty() && (body.back() == '\n' || body.back() == '\r'))
        body.pop_back();

    // Index 0 serves for all three when the container uses a style set other than the manager's.
    int para = 0, mono = 0, head = 0;
    if (FStyles && FStyles == g_manager.Styles) {
        para = g_manager.CodeBlock;
        mono = g_manager.Mono;
        head = g_manager.Base;
    }
    bool accepted = false;
    if (!language.empty()) {
        // The highlighter gets copies, so after a refusal the plain branch still has the language
        // and body as written.
        std::string lang = language, styleList, code = body;
        accepted = HighlightCodeBlock(lang, styleList, code);
        if (accepted) {
            FBox->AddText(W("Код ") + lang + ":", head, true, -1);
            TRFItems* block = FBox->AddBlock(para);
            // A style list means the code holds numbered switches; without one its tags are
            // ordinary BB-code.
            if (!styleList.empty())
                SwitchedBody(block, styleList, code, mono);
            else
                StyledBody(block, code, mono);
        }
    }
    if (!accepted) {
        if (!language.empty())
            FBox->AddText(W("Код ") + language + ":", head, true, -1);
        // Unhighlighted code goes in as a single run with its tags visible. The block is made even
        // when the body is empty.
        TRFItems* block = FBox->AddBlock(para);
        if (!body.empty())
            block->AddText(body, mono, true, -1);
    }
    // Blanks and one line break after the end tag are dropped, since the block already ends the
    // line; keeping them would show an empty line below it.
    size_t blanks = rest.find_first_not_of(' ');
    rest.erase(0, blanks == std::string::npos ? rest.size() : blanks);
    if (StartsWith(rest, "\r\n"))
        rest.erase(0, 2);
    else if (!rest.empty() && (rest[0] == '\r' || rest[0] == '\n'))
        rest.erase(0, 1);
    FNewLine = true;
}

// Walks a body of text and tags: the text between tags gathers into runs
// added to the block in the current style; each tag goes to onTag, which
// answers whether it took the tag (it may then change the style: the run
// before the tag is added first) or the tag stays as text.
void AddTaggedRuns(TRFItems* block, const std::string& body, int startStyle,
                   const std::function<bool(const std::string& tag, int& style)>& onTag)
{
    int current = startStyle;
    // True until a run is added: just the first run of the block starts a new line.
    bool first = true;
    std::string rest = body, run;
    auto flush = [&] {
        if (run.empty())
            return;
        // Unescaping waits until the tags are split off, so an escaped bracket is not mistaken for
        // a tag.
        block->AddText(UnescapeBBCode(run), current, first, -1);
        first = false;
        run.clear();
    };
    while (!rest.empty()) {
        std::string tag, before;
        SplitNextBBTag(rest, tag, 0, before);
        run += before;
        if (tag.empty())
            break;
        // The handler works on a copy, so the run gathered so far can still be flushed in the old
        // style before the change takes effect.
        int next = current;
        if (onTag(tag, next)) {
            flush();
            current = next;
        } else {
            run += "[" + tag + "]";
        }
    }
    flush();
}

// The body with its BB-code style tags applied, every run plain text.
void TBBRenderer::StyledBody(TRFItems* block, const std::string& body, int baseStyle)
{
    TBBCodeStyleRec rec;
    InitRecordFrom(FStyles, baseStyle, rec);
    // The record lives outside the handler, so open levels carry over from one tag to the next.
    AddTaggedRuns(block, body, baseStyle, [&](const std::string& tag, int& style) {
        if (NestingFull(rec, tag) || !ApplyBBCodeTag(tag, rec, kBBAllKinds))
            return false;
        style = StyleOfRecord(FStyles, baseStyle, style, rec);
        return true;
    });
}

// A highlighted body: "[s0]" switches to the monospace style, "[sN]" to
// style N of the style list (lines separated by CR, each a series of
// style tags applied to the monospace style).
void TBBRenderer::SwitchedBody(TRFItems* block, const std::string& styleList, const std::string& body,
                               int mono)
{
    // Entry 0 is the monospace style, which makes the N of a tag "sN" the direct index into the
    // table.
    std::vector<int> table{mono};
    size_t at = 0;
    // The test includes the end position, so a list with N separators gives N + 1 entries. For
    // "[b]\r[i]" the lines start at 0 and 4 and the table becomes monospace, bold, italic.
    while (at <= styleList.size()) {
        size_t end = styleList.find('\r', at);
        if (end == std::string::npos)
            end = styleList.size();
        std::string line = styleList.substr(at, end - at);
        // A new record for each line keeps one style from leaking into the next; the lines need no
        // closing tags.
        TBBCodeStyleRec rec;
        InitRecordFrom(FStyles, mono, rec);
        std::string tag, before;
        while (!line.empty()) {
            SplitNextBBTag(line, tag, 0, before);
            // Text between the tags of a line is ignored.
            if (tag.empty())
                break;
            if (!NestingFull(rec, tag))
                ApplyBBCodeTag(tag, rec, kBBAllKinds);
        }
        table.push_back(StyleOfRecord(FStyles, mono, mono, rec));
        at = end + 1;
    }
    AddTaggedRuns(block, body, mono, [&](const std::string& tag, int& style) {
        // Five digits at most, so the number cannot exceed 99999 and the conversion cannot
        // overflow. Tags of another shape stay in the code as text.
        if (tag.size() < 2 || tag.size() > 6 || tag[0] != 's' ||
            !std::all_of(tag.begin() + 1, tag.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return false;
        // A style the list does not have is dropped with its tag.
        const int n = std::stoi(tag.substr(1));
        if (n < int(table.size()))
            style = table[size_t(n)];
        return true;
    });
}

}  // namespace

int DetectLinkScheme(const std::string& text)
{
    // Seven characters are enough for the longest schemes tested, "mailto:" and "telnet:".
    std::string s = LowerPrefix(text, 7);
    for (const char* p : {"www.", "http:", "https:", "ftp:", "mailto:", "nntp:", "telnet:", "news:", "wais:"})
        if (StartsWith(s, p))
            return kLinkUrl;
    if (StartsWith(s, "\\\\") || StartsWith(s, "file:"))
        return kLinkFile;
    return kLinkNone;
}

bool IsEmailAddress(const std::string& word)
{
    size_t at = word.find('@');
    if (at == std::string::npos)
        return false;
    size_t dot = word.find('.', at + 1);
    while (dot != std::string::npos) {
        if (dot + 1 < word.size())
            return true;
        dot = word.find('.', dot + 1);
    }
    return false;
}

int GetLinkKind(const std::string& word, bool inAngleBrackets)
{
    int kind = DetectLinkScheme(word);
    if (kind != kLinkNone)
        return kind;
    // Just the prefix is compared. It holds a blank, so it can appear in a word only in the
    // angle-bracket form.
    if (inAngleBrackets && LowerPrefix(word, 7) == W("задача "))
        return kLinkMailOrTask;
    return IsEmailAddress(word) ? kLinkMailOrTask : kLinkNone;
}

void ExtractLinkWord(std::string& text, std::string& word, std::string& before)
{
    word.clear();
    // Every call on a text that is not empty shortens it, which is what ends the loops of the
    // callers. In "<задача 12> ok" before becomes "<", the word "задача 12", and "> ok" is left.
    size_t n = text.size();
    size_t i = 0;
    while (i < n && IsLinkDelimiter(text[i])) {
        if (text[i] == '<') {
            size_t close = text.find_first_of(">\r\n", i + 1);
            // A line break found before the ">" means the bracket is not closed on this line; the
            // "<" then counts as an ordinary delimiter.
            if (close != std::string::npos && text[close] == '>' && close - (i + 1) >= 2) {
                before = text.substr(0, i + 1);
                word = text.substr(i + 1, close - (i + 1));
                text.erase(0, close);
                return;
            }
        }
        ++i;
    }
    if (i == n) {
        before = text;
        text.clear();
        return;
    }
    size_t j = i;
    while (j < n && !IsLinkDelimiter(text[j]))
        ++j;
    before = text.substr(0, i);
    word = text.substr(i, j - i);
    text.erase(0, j);
}

void AddTextWithSmiles(TObject* target, const std::string& text, int textStyle, bool smileys, bool newLine)
{
    TRFItems* box = ContainerOf(target);
    if (!box || text.empty())
        return;
    TSmiles* table = GetSmiles();
    // Without a smiley table, or with either switch off, the text goes in as one run.
    if (!smileys || !ShowSmileys || !table) {
        box->AddText(text, textStyle, newLine, -1);
        return;
    }
    std::string rest = text;
    while (!rest.empty()) {
        int index = -1;
        std::string before;
        table->NextPiece(rest, index, before);
        if (!before.empty()) {
            box->AddText(before, textStyle, newLine, -1);
            newLine = false;
        }
        // No smiley was found in this step; the text before it, if there was some, has been added
        // above.
        if (index < 0)
            continue;
        const TSmileInfo* info = table->Items(index);
        if (info->ImageIndex >= table->Images->Count()) {
            // No picture for it: the code stays text.
            box->AddText(info->Code, textStyle, newLine, -1);
        } else {
            TRFIPicture* p = box->AddPicture(info->ImageIndex, table->Images.get(), info->Code, 0, -1);
            // A picture that opens the line must lose the inline flag, as AddPicture takes no
            // new-line argument.
            if (p && newLine)
                p->Flags &= uint8_t(~ifInline);
        }
        newLine = false;
    }
}

bool AddShortenedLink(int kind, const std::string& link, TRFItems* container, bool& newLine, int textStyle)
{
    // Mail and task links have no switch and are not shortened.
    if (!container || !((kind == kLinkUrl && ShortenUrls) || (kind == kLinkFile && ShortenFilePaths)))
        return false;
    std::string whole = kind == kLinkUrl ? UrlDecodeUtf8(link) : link;
    std::string head, middle, tail;
    // On false nothing has been added and newLine is unchanged, so the caller can add the link
    // whole.
    if (!SplitForEllipsis(whole, head, middle, tail, kind == kLinkUrl ? 27 : 10, 13, kind == kLinkFile))
        return false;
    container->AddText(head, textStyle, newLine, 0);
    newLine = false;
    auto* caption = new TRFICaption(container);
    // The dots stand for the cut middle part, which the item keeps as its text; the hint shows the
    // whole address. Head, dots and tail share link index 0 and stay on one line.
    caption->Caption = "...";
    caption->Text = middle;
    caption->Hint = whole;
    caption->TextStyle = textStyle;
    caption->Flags |= ifInline;
    caption->SetLinkIndex(0);
    container->AddItem(caption);
    container->AddText(tail, textStyle, false, 0);
    return true;
}

void AddTextWithLinks(TObject* target, const std::string& text, int textStyle, bool smileys, bool newLine)
{
    TRFItems* box = ContainerOf(target);
    if (!box)
        return;
    std::string rest = text, pending;
    auto flush = [&] {
        if (pending.empty())
            return;
        // Takes the gathered text to the smiley pass. newLine is this function's own copy, cleared
        // here so that later pieces continue the line.
        AddTextWithSmiles(box, pending, textStyle, smileys, newLine);
        pending.clear();
        newLine = false;
    };
    while (!rest.empty()) {
        std::string word, before;
        ExtractLinkWord(rest, word, before);
        pending += before;
        if (word.empty())
            continue;
        // ExtractLinkWord leaves the "<" as the last character of before. This is also true for a
        // "<" that has no closing ">".
        bool inAngle = !pending.empty() && pending.back() == '<';
        int kind = GetLinkKind(word, inAngle);
        if (kind == kLinkNone) {
            // Ordinary words are joined again with their delimiters, so a smiley code that
            // contains a bracket or comma reaches the smiley pass whole.
            pending += word;
            continue;
        }
        flush();
        std::string link = word;
        std::string start = LowerPrefix(link, 7);
        bool listable = StartsWith(start, "www.") || StartsWith(start, "http://") || StartsWith(start, "https:/");
        while (!inAngle && listable && rest.size() > 2 && (rest[0] == ',' || rest[0] == ';') &&
               std::string(" \t\r\n<").find(rest[1]) == std::string::npos) {
            std::string saved = rest, next, sep;
            ExtractLinkWord(rest, next, sep);
            if (sep.size() == 1 && sep[0] == saved[0] && !next.empty() && GetLinkKind(next, false) == kLinkNone) {
                link += sep + next;
                continue;
            }
            // The trial call has already consumed text, so the rest is put back.
            rest = saved;
            break;
        }
        if (!AddShortenedLink(kind, link, box, newLine, textStyle))
            box->AddText(link, textStyle, newLine, 0);
        newLine = false;
    }
    flush();
}

void AddBBCodeText(TObject* target, const std::string& text, int textStyle, bool smileys, int options,
                   bool newLine)
{
    TRFItems* box = ContainerOf(target);
    if (!box)
        return;
    // Tags are then ordinary characters and show as written.
    if (options == 0) {
        AddTextWithLinks(box, text, textStyle, smileys, newLine);
        return;
    }
    TBBRenderer(box, textStyle, smileys, options, newLine).Run(text);
}

// The numbers must belong to the given set, which is not owned here. Containers with another set
// use index 0.
void SetBBCodeManagerStyles(TRFStyles* styles, int codeBlockStyle, int monoStyle, int baseStyle)
{
    g_manager = {styles, codeBlockStyle, monoStyle, baseStyle};
}
