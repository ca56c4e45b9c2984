// The HTML subset builder: one token at a time from the tokenizer into the
// container being filled; blocks, lists, tables and drop-down lists read
// their own tokens up to their end tag (or the end of the input).

#include "richformat/HtmlBuilder.h"

#include <QRadioButton>

#include <algorithm>
#include <unordered_map>

#include "SDK/StrFunctions.h"
#include "SDK/gui/ImageRegistry.h"
#include "controls/FlatStyle.h"
#include "controls/WTButton.h"
#include "controls/WTCheckBox.h"
#include "platform/core/format.h"
#include "platform/core/stringlist.h"
#include "platform/ui/qtbridge.h"
#include "richformat/RFCache.h"
#include "richformat/RFControl.h"
#include "richformat/RFTable.h"

namespace {

// Width of the radio button's check mark.
constexpr int kRadioMarkWidth = 13;
// Form controls one parse creates at most; later inputs keep their items
// (and attributes) without a control.
constexpr int kMaxControls = 500;

// End tags have codes only where they act on their own, such as /b or /a. The end tags of blocks,
// lists, tables and drop-down lists are consumed by the loops that read those elements, so a stray
// one maps to tgNone and is ignored.
enum TTagCode {
    tgNone, tgA, tgEndA, tgFont, tgEndFont, tgBold, tgEndBold, tgItalic, tgEndItalic,
    tgUnderline, tgEndUnderline, tgStrike, tgEndStrike, tgImg, tgBr, tgUl, tgTable, tgInput,
    tgSelect, tgP, tgH1, tgH2, tgH3, tgH4, tgH5, tgH6, tgPre, tgBody, tgHead, tgHideIfEmpty
};

// The lookup is exact and synonyms share one code, so "strong" may be closed by "/b". A name not
// in the table gives tgNone, which HandleToken passes over while the text around it is still
// added.
TTagCode TagCode(const std::string& name)
{
    static const std::unordered_map<std::string, TTagCode> kTags = {
        {"a", tgA}, {"/a", tgEndA}, {"font", tgFont}, {"/font", tgEndFont},
        {"b", tgBold}, {"strong", tgBold}, {"/b", tgEndBold}, {"/strong", tgEndBold},
        {"i", tgItalic}, {"em", tgItalic}, {"/i", tgEndItalic}, {"/em", tgEndItalic},
        {"u", tgUnderline}, {"/u", tgEndUnderline},
        {"s", tgStrike}, {"del", tgStrike}, {"strike", tgStrike},
        {"/s", tgEndStrike}, {"/del", tgEndStrike}, {"/strike", tgEndStrike},
        {"img", tgImg}, {"br", tgBr}, {"ul", tgUl}, {"table", tgTable}, {"input", tgInput},
        {"select", tgSelect}, {"p", tgP}, {"h1", tgH1}, {"h2", tgH2}, {"h3", tgH3},
        {"h4", tgH4}, {"h5", tgH5}, {"h6", tgH6}, {"pre", tgPre}, {"body", tgBody},
        {"head", tgHead}, {"hideifempty", tgHideIfEmpty},
    };
    auto it = kTags.find(name);
    return it == kTags.end() ? tgNone : it->second;
}

// Heading sizes h1..h6 in points.
constexpr int kHeadingSizes[7] = {0, 18, 14, 12, 10, 8, 8};

// Shared by all radio buttons and meaningful only while g_switching is true: the group whose
// outermost SetChecked or UserChecked is running. Nested SetChecked calls read it to decide
// whether they are concerned.
std::string g_switchingGroup;
bool g_switching = false;

// The control's common attributes: focus order, hint, enabled state.
void ApplyCommon(TControl* control, const TTagAttribs& a)
{
    // Only a windowed control has a tab order; for other controls the attribute has no effect.
    if (a.Has("autofocus"))
        if (auto* w = dynamic_cast<TWinControl*>(control))
            w->SetTabOrder(0);
    const std::string title = a.GetValue("title");
    control->SetHint(title);
    control->SetShowHint(!title.empty());
    if (a.Has("disabled"))
        control->SetEnabled(false);
}

// Bounds a width taken from the document: negative gives 0, which lets the callers' std::max with
// the automatic or minimum width win.
int ClampWidth(int w) { return std::clamp(w, 0, kHtmlMaxControlWidth); }

// The radio button's widget: a click on a checked button leaves it checked
// (the exclusivity within a group is the control's own, by GroupName).
class TRFRadioWidget : public TQtBridge<QRadioButton> {
public:
    explicit TRFRadioWidget(TControl* control) : TQtBridge<QRadioButton>(control) {}

protected:
    // Qt calls this on a click. With auto-exclusivity off, the inherited version would toggle a
    // checked button off and could leave its group with nothing chosen.
    void nextCheckState() override
    {
        if (!isChecked())
            setChecked(true);
    }
};

}  // namespace

// ---------------------------------------------------------------- font sizes

int HtmlFontSizePosition(int points)
{
    // Looks for the pair of neighbouring table entries around the size and takes the nearer one; a
    // tie goes up. Between entries of 10 and 12, for example, 11 is 1 away from both and yields
    // the upper position. The loop stops at 6 because it also reads entry i + 1.
    for (int i = 1; i <= 6; ++i)
        if (kHtmlFontSizes[i] <= points && points <= kHtmlFontSizes[i + 1])
            return points - kHtmlFontSizes[i] >= kHtmlFontSizes[i + 1] - points ? i + 1 : i;
    return 7;
}

// Turns a size attribute into points: a plain number is a table position, a signed one is a step
// from the position nearest to the current size. From position 3, "+2" gives position 5 and "-9"
// is held at 1. Zero is returned for an empty or unreadable value.
int HtmlFontSize(std::string_view value, int current)
{
    if (value.empty())
        return 0;
    int sign = 0;
    if (value.front() == '+' || value.front() == '-') {
        sign = value.front() == '+' ? 1 : -1;
        value.remove_prefix(1);
    }
    int n = 0;
    // One sign has already been removed, so a second one, as in "+-2", is rejected here before the
    // number conversion could accept it.
    if (value.empty() || value.front() == '+' || value.front() == '-' || !TryStrToInt(value, n))
        return 0;
    // The sum is made in long long because a step near the int limit plus the current position
    // would overflow an int before the clamp.
    long long pos = sign == 0 ? n : HtmlFontSizePosition(current) + static_cast<long long>(sign) * n;
    pos = std::clamp<long long>(pos, 1, 7);
    return kHtmlFontSizes[pos];
}

// ---------------------------------------------------------------- lists

bool TRFIList::GetParaStyle(TRFParaStyle& style)
{
    // The style is a copy, so raising its margins changes nothing in the shared style table. The
    // margins are minimums: a larger one in the list's own style is kept. The left 45 leaves room
    // for the marker, which starts 22 to the left of the entry.
    TRFStyles* styles = GetStyles();
    style = (ParaStyle >= 0 && styles) ? styles->GetParaStyle(ParaStyle) : DefaultParaStyle();
    style.Margins.Left = std::max(style.Margins.Left, 45);
    style.Margins.Top = std::max(style.Margins.Top, 2);
    style.Margins.Bottom = std::max(style.Margins.Bottom, 2);
    return true;
}

bool TRFIListItem::GetParaStyle(TRFParaStyle& style)
{
    TRFItems::GetParaStyle(style);
    style.Margins.Top = std::max(style.Margins.Top, 1);
    style.Margins.Bottom = std::max(style.Margins.Bottom, 1);
    return true;
}

// A 5 by 5 square left of the entry, centred on its first line only: with a line height of 15 it
// starts (15 - 5) / 2 = 5 below the top. An entry that has no lines yet, or is not directly in a
// list, gets an empty rectangle.
TRect TRFIListItem::MarkerRect()
{
    if (!dynamic_cast<TRFIList*>(Owner) || Lines.empty())
        return {};
    TRect b;
    GetBounds(false, b);
    const int left = b.Left - 22;
    const int top = b.Top + (Lines[0].Height - 5) / 2;
    return {left, top, left + 5, top + 5};
}

void TRFIListItem::Paint(TCanvas* canvas, const TRFPaintContext& pc)
{
    TRFItems::Paint(canvas, pc);
    auto* list = dynamic_cast<TRFIList*>(Owner);
    if (!list || Lines.empty())
        return;
    // MarkerRect gives document coordinates; subtracting the paint origin brings them to the
    // canvas.
    TRect r = MarkerRect();
    r.Offset(-pc.OriginX, -pc.OriginY);
    canvas->Pen->Color = clBlack;
    canvas->Pen->Style = psSolid;
    canvas->Brush->Color = clBlack;
    switch (list->MarkerKind) {
    case 1:
        canvas->Brush->Style = bsClear;
        canvas->Ellipse(r);
        break;
    case 2:
        canvas->Brush->Style = bsSolid;
        canvas->FillRect(r);
        break;
    default:
        canvas->Brush->Style = bsSolid;
        canvas->Ellipse(r);
        break;
    }
    // The hollow circle leaves the brush clear, so it is set back to solid for whatever is painted
    // next on the same canvas.
    canvas->Brush->Style = bsSolid;
}

// ---------------------------------------------------------------- radio buttons

const std::string& TRadioButtonForRF::SwitchingGroup() { return g_switchingGroup; }

QWidget* TRadioButtonForRF::CreateWidget() { return new TRFRadioWidget(this); }

void TRadioButtonForRF::InitWidget()
{
    TRadioButton::InitWidget();
    auto* b = static_cast<QRadioButton*>(Widget());
    // Qt would otherwise treat all radio buttons under one parent as a single group, while one
    // document can hold several groups in the same view.
    b->setAutoExclusive(false);
    // The toggled signal comes both from a click and from setChecked in ApplyState. FApplying
    // tells them apart, so only a change made by the user goes on to clear the rest of the group
    // here.
    QObject::connect(b, &QRadioButton::toggled, b, [this](bool on) {
        if (on && !FApplying)
            UserChecked();
    });
}

// Changes this button alone, without touching its siblings; SetChecked and UserChecked look after
// the group. An unchanged state returns early, so it causes no widget signal.
void TRadioButtonForRF::ApplyState(bool state)
{
    if (Checked() == state)
        return;
    FApplying = true;
    try {
        if (Parent()) {
            // The widget's own state change updates the control (and a
            // checked button fires OnClick); the platform's setter would
            // clear every sibling, whatever its group.
            HandleNeeded();
            static_cast<QRadioButton*>(Widget())->setChecked(state);
        } else {
            TRadioButton::SetChecked(state);
        }
    } catch (...) {
        // A flag left set would make the toggled handler ignore every later click on this button.
        FApplying = false;
        throw;
    }
    FApplying = false;
}

// The outermost call marks its group, applies its own state, then calls SetChecked(false) on every
// sibling radio button. Those nested calls land in the first branch and act only if their group
// matches. With A and B in group "x" and C in "y", checking B clears A and leaves C as it was.
void TRadioButtonForRF::SetChecked(bool state)
{
    if (g_switching) {
        if (GroupName == g_switchingGroup)
            ApplyState(state);
        return;
    }
    g_switching = true;
    g_switchingGroup = GroupName;
    try {
        ApplyState(state);
        // Unchecking a button does not touch the others, so a group may end up with none checked.
        // Without a parent there are no siblings to clear.
        if (state && Parent())
            for (int i = 0; i < Parent()->ControlCount(); ++i)
                if (auto* r = dynamic_cast<TRadioButtonForRF*>(Parent()->Controls(i)); r && r != this)
                    r->SetChecked(false);
    } catch (...) {
        // If the flag stayed set, every later SetChecked in the program would be taken for a
        // nested call and mostly ignored.
        g_switching = false;
        g_switchingGroup.clear();
        throw;
    }
    g_switching = false;
    g_switchingGroup.clear();
}

// The widget already shows the new state when this runs, so only the siblings need clearing.
// During a programmatic switch it returns at once, because the running SetChecked does that work.
void TRadioButtonForRF::UserChecked()
{
    if (g_switching || !Parent())
        return;
    g_switching = true;
    g_switchingGroup = GroupName;
    for (int i = 0; i < Parent()->ControlCount(); ++i)
        if (auto* r = dynamic_cast<TRadioButtonForRF*>(Parent()->Controls(i)); r && r != this)
            r->SetChecked(false);
    g_switching = false;
    g_switchingGroup.clear();
}

// Text width in the control's font, plus the mark and 8 for spacing: a caption 50 wide gives 50 +
// 13 + 8 = 71.
int TRadioButtonForRF::GetAutoWidth()
{
    TCanvas c;
    c.Font->Assign(*Font());
    return c.TextWidth(Caption()) + kRadioMarkWidth + 8;
}

// ---------------------------------------------------------------- the builder

TRFHtmlParser::~TRFHtmlParser() = default;

TRFStyles* TRFHtmlParser::Styles() const { return View ? View->Styles : nullptr; }

// Needs a view, since Styles() is dereferenced unchecked; Parse returns before any token is
// handled when there is none. Past the limit, formatting tags stop creating text styles but the
// text itself is still added.
bool TRFHtmlParser::StylesFull() const
{
    return int(Styles()->TextStyles.size()) >= kHtmlMaxTextStyles;
}

// The view is derived from the container, so the two cannot disagree. A container whose view is
// not a TRFControl leaves View null, and Parse then does nothing.
void TRFHtmlParser::SetTarget(TRFItems* container)
{
    Target = container;
    View = container ? dynamic_cast<TRFControl*>(container->GetView()) : nullptr;
}

void TRFHtmlParser::Parse(std::string_view text, bool relayout)
{
    // Per-parse state starts afresh, so a link left open or the control count of an earlier parse
    // does not carry over when the parser is reused.
    LinkIndex = -1;
    BreakStyle = 0;
    FNesting = 0;
    FControls = 0;
    if (!View || !View->Styles)
        return;
    if (!Target)
        Target = View->Root.get();
    TRFStyles* styles = View->Styles;
    // The group opened here and every group the document leaves open are
    // closed at the end; a stray font end tag never closes a group of the
    // caller.
    const size_t outer = styles->Groups.size();
    styles->PushGroupStyle();
    auto finish = [&] {
        while (styles->Groups.size() > outer)
            styles->PopGroupStyle();
        // Values serves one parse and must be set again before the next. Tokenizer points to a
        // local of this function and must not outlive it.
        Values = nullptr;
        Tokenizer = nullptr;
    };
    try {
        THtmlParser tokenizer(text);
        Tokenizer = &tokenizer;
        while (!tokenizer.AtEnd()) {
            // A handler may read many tokens, but it stops on its own end tag and does not step
            // past it. The Next below does that, as it does in every nested loop; a handler that
            // also advanced would lose a token.
            HandleToken(Target);
            tokenizer.Next();
        }
    } catch (...) {
        // The groups are closed before the layout runs, and what was added before the failure
        // stays in the document and is laid out as well.
        finish();
        if (relayout)
            View->Reformat(false);
        throw;
    }
    finish();
    if (relayout)
        View->Reformat(false);
}

// Handles the current token and, for elements with content, everything up to their end tag. Those
// handlers call back here for each inner token with their own container, which is how nesting
// comes about.
void TRFHtmlParser::HandleToken(TRFItems* container)
{
    THtmlParser& t = *Tokenizer;
    TRFStyles* styles = Styles();
    if (t.Kind == kHtmlText) {
        // MeasuredStyle can be negative, in which case text style 0 is used. Text also takes the
        // current link, so everything between an a tag and its end shares one LinkIndex.
        container->AddText(t.Token, std::max(0, styles->MeasuredStyle()), false, LinkIndex);
        return;
    }
    if (t.Kind != kHtmlTag && t.Kind != kHtmlClosedTag)
        return;
    auto property = [&](TRFTextProperty kind, bool begin) {
        if (StylesFull())
            return;
        if (begin)
            styles->BeginTextProperty(kind, 0);
        else
            styles->EndTextProperty(kind);
    };
    switch (TagCode(t.TagName)) {
    case tgA:
        // There is one current link, not a stack: a second a tag replaces the first, and one end
        // tag ends linking altogether.
        LinkIndex = View->Links.Add(t.Attributes.GetValue("href"));
        break;
    case tgEndA: LinkIndex = -1; break;
    case tgFont: DoFont(); break;
    case tgEndFont:
        // The parse's own group stays open to its end.
        if (styles->Groups.size() > 1)
            styles->PopGroupStyle();
        break;
    case tgBold: property(tpBold, true); break;
    case tgEndBold: property(tpBold, false); break;
    case tgItalic: property(tpItalic, true); break;
    case tgEndItalic: property(tpItalic, false); break;
    case tgUnderline: property(tpUnderline, true); break;
    case tgEndUnderline: property(tpUnderline, false); break;
    case tgStrike: property(tpStrikeOut, true); break;
    case tgEndStrike: property(tpStrikeOut, false); break;
    case tgImg: DoPicture(container); break;
    case tgBr: container->AddText("\r\n", BreakStyle, false, LinkIndex); break;
    case tgUl: DoList(container); break;
    case tgTable: DoTable(container); break;
    case tgInput: DoInput(container); break;
    case tgSelect: DoSelect(container); break;
    case tgP: DoBlock(container, 0); break;
    case tgH1: DoBlock(container, 1); break;
    case tgH2: DoBlock(container, 2); break;
    case tgH3: DoBlock(container, 3); break;
    case tgH4: DoBlock(container, 4); break;
    case tgH5: DoBlock(container, 5); break;
    case tgH6: DoBlock(container, 6); break;
    case tgPre: DoPre(container); break;
    case tgBody: {
        // kRFColorNone doubles as the mark for a missing or unreadable colour, so the view keeps
        // its colour in that case.
        const TColor c = ParseHtmlColor(t.Attributes.GetValue("bgcolor"), kRFColorNone);
        if (c != kRFColorNone)
            View->SetColor(c);
        break;
    }
    case tgHead: SkipHead(); break;
    case tgHideIfEmpty: DoHideIfEmpty(); break;
    case tgNone: break;
    }
}

void TRFHtmlParser::DoFont()
{
    TRFStyles* styles = Styles();
    const TTagAttribs& a = Tokenizer->Attributes;
    // A group is pushed even when no new style may be made, because the matching end tag will pop
    // one; without it that pop would close an outer font's group.
    if (StylesFull()) {
        styles->PushGroupStyle();
        return;
    }
    // The size in force now is the base for relative values such as "+1".
    const int current = styles->GetTextStyle(std::max(0, styles->MeasuredStyle())).Size;
    const int size = HtmlFontSize(a.GetValue("size"), current);
    styles->PushFontFace(a.GetValue("faces"), size, ParseHtmlColor(a.GetValue("color"), kRFColorNone));
}

void TRFHtmlParser::DoPicture(TRFItems* container)
{
    const TTagAttribs& a = Tokenizer->Attributes;
    const std::string src = Cp1251Lower(a.GetValue("src"));
    const std::string hint = a.GetValue("title");
    try {
        // The form "?res:name#frame" picks an image from the program's resources: "?res:open#2"
        // asks for "open", frame 2. Without a number, or with an unreadable one, the frame is -1.
        // An image that is not found adds nothing.
        if (src.compare(0, 5, "?res:") == 0) {
            const std::string rest = src.substr(5);
            const size_t hash = rest.find('#');
            int frame = -1;
            if (hash != std::string::npos && !TryStrToInt(std::string_view(rest).substr(hash + 1), frame))
                frame = -1;
            const int index = GetResImageIndex(rest.substr(0, hash), frame);
            if (index >= 0)
                container->AddPicture(index, GetResImageList(), hint, 0, LinkIndex);
            return;
        }
        TRFPictureList* list = Styles()->Pictures();
        const int index = list->AddNamedPicture(src, nullptr);
        if (RequestPictures)
            RequestPicture(list, index, View->Handle());
        TRFPictureObj* entry = list->GetPicture(index);
        // The attributes stand in only while the picture's size is unknown, to reserve its space
        // in the layout. A size already known to the list is left alone.
        if (entry && entry->Width == 0 && entry->Height == 0) {
            entry->Width = std::clamp(a.GetInt("width", 0), 0, kHtmlMaxPictureSide);
            entry->Height = std::clamp(a.GetInt("height", 0), 0, kHtmlMaxPictureSide);
        }
        container->AddPicture(index, list, hint, 0, LinkIndex);
    } catch (const std::exception&) {
        // No picture.
    }
}

void TRFHtmlParser::DoList(TRFItems* container)
{
    THtmlParser& t = *Tokenizer;
    // The 2 counts the list and the entry inside it, each one level deeper than the container. At
    // a limit the tag is passed over and its content is left to the caller's loop, which bounds
    // both recursion and document depth.
    if (FNesting >= kHtmlMaxNesting || container->Depth + 2 > kRFMaxDepth)
        return;
    auto* list = new TRFIList(container);
    container->AddItem(list);
    const std::string type = t.Attributes.GetValue("type");
    list->MarkerKind = type == "circle" ? 1 : type == "square" ? 2 : 0;
    ++FNesting;
    TRFItems* entry = nullptr;
    t.Next();
    while (!t.AtEnd() && !t.IsTag("/ul")) {
        if (t.IsTag("li")) {
            entry = new TRFIListItem(list);
            list->AddItem(entry);
        } else if (t.IsTag("/li")) {
            entry = nullptr;
        } else {
            // Content before the first li or after a /li belongs to no entry and goes to the
            // container around the list, so the list gets only entries as children here.
            HandleToken(entry ? entry : container);
        }
        t.Next();
    }
    --FNesting;
}

void TRFHtmlParser::DoTable(TRFItems* container)
{
    THtmlParser& t = *Tokenizer;
    if (FNesting >= kHtmlMaxNesting || container->Depth + 2 > kRFMaxDepth)
        return;
    const TTagAttribs& a = t.Attributes;
    const int tableH = ParseHtmlAlign(a.GetValue("align"), 0);
    const int tableV = ParseHtmlVAlign(a.GetValue("valign"), 0);
    TRFITable* table = container->AddTable(0, 0);
    table->BorderWidth = std::clamp(a.GetInt("border", 0), 0, 20);
    table->CellPadding = std::clamp(a.GetInt("cellpadding", 3), 0, 100);
    table->CellSpacing = std::clamp(a.GetInt("cellspacing", 2), 0, 100);
    table->Background = ParseHtmlColor(a.GetValue("bgcolor"), kRFColorNone);
    table->TableWidth = ParseRFSize(a.GetValue("width"));
    // Content before the first cell goes here, beside the table and not into it.
    TRFItems* outside = table->Owner ? table->Owner : container;
    int rowH = tableH, rowV = tableV;
    std::string rowBackground;
    TRFItems* current = nullptr;
    ++FNesting;
    t.Next();
    while (!t.AtEnd() && !t.IsTag("/table")) {
        if (t.IsTag("tr") || t.IsTag("th")) {
            // Alignment is inherited step by step: the table's value is the default for a row, and
            // the row's is the default for a cell.
            rowH = ParseHtmlAlign(t.Attributes.GetValue("align"), tableH);
            rowV = ParseHtmlVAlign(t.Attributes.GetValue("valign"), tableV);
            table->NextRowPos();
            rowBackground = t.Attributes.GetValue("bgcolor");
        } else if (t.IsTag("/tr") || t.IsTag("/th")) {
            rowBackground.clear();
        } else if (t.IsTag("td")) {
            const int colSpan = std::clamp(t.Attributes.GetInt("colspan", 1), 1, kHtmlMaxSpan);
            const int rowSpan = std::clamp(t.Attributes.GetInt("rowspan", 1), 1, kHtmlMaxSpan);
            // The grid size the table would have with this cell added. With 3 columns so far,
            // NextCol 2 and colspan 3, cols becomes max(3, 5) = 5. The product below is taken in
            // long long so it cannot overflow before the comparison.
            const long long cols = std::max(table->Cols, table->NextCol + colSpan);
            const long long rows = std::max(table->Rows, table->NextRow + rowSpan);
            // A cell past the grid bound is not made: its content goes on
            // into the last cell.
            if (cols * rows <= kHtmlMaxTableCells) {
                TRFITableCell* cell = table->AddCell(colSpan, rowSpan);
                // The cell's own colour wins, then the row's, then none.
                cell->Background = ParseHtmlColor(t.Attributes.GetValue("bgcolor"),
                                                  ParseHtmlColor(rowBackground, kRFColorNone));
                cell->HAlign = uint8_t(ParseHtmlAlign(t.Attributes.GetValue("align"), rowH));
                cell->VAlign = uint8_t(ParseHtmlVAlign(t.Attributes.GetValue("valign"), rowV));
                cell->CellWidth = ParseRFSize(t.Attributes.GetValue("width"));
                current = cell;
            }
        } else if (!t.IsTag("/td")) {
            // An end of cell does not reset current, so text between a /td and the next td still
            // goes into the cell just closed.
            HandleToken(current ? current : outside);
        }
        t.Next();
    }
    --FNesting;
}

void TRFHtmlParser::DoInput(TRFItems* container)
{
    THtmlParser& t = *Tokenizer;
    TTagAttribs a;
    // A copy, because preset values may overwrite attributes below and the item keeps the result.
    a.Assign(t.Attributes);
    const std::string type = Cp1251Lower(a.GetValue("type"));
    const int width = ClampWidth(a.GetInt("width", 0));
    const std::string name = a.GetValue("name");
    // A preset value overrides the document. For a checkbox or radio button it sets only the
    // checked state, so the value attribute, which CollectFormValues reports later, stays as
    // written.
    if (Values && Values->Has(name)) {
        const std::string v = Values->GetValue(name);
        if (type == "checkbox" || type == "radio")
            a.SetChecked(IsTrueText(v));
        else
            a.SetValue("value", v);
    }
    // The control is made first and handed to its item, which frees it
    // with the document (and hears when anyone else frees it first).
    TControl* control = nullptr;
    // Captures control by reference, so the item gets whatever has been created by the time this
    // is called, or null when there is no control.
    auto embed = [&] {
        auto* item = new TRFHTMLInput(container, control);
        container->AddItem(item);
        item->Attributes.Assign(a);
    };
    const bool known = type == "button" || type == "submit" || type == "checkbox" || type == "radio" ||
                       type == "text" || type == "password";
    // Any other type also becomes an item without a control, which still carries its attributes in
    // the document.
    if (!known || FControls >= kMaxControls) {
        embed();
        return;
    }
    try {
        if (type == "button" || type == "submit") {
            auto* b = new TWTButton(nullptr);
            control = b;
            b->SetParent(View);
            b->SetCaption(a.GetValue("value"));
            if (a.Has("autofocus"))
                b->SetDefault(true);
            b->SetAddWidth(10);
            b->SetWidth(std::max(width, b->GetAutoWidth()));
            b->OnClick = OnControlClick;
        } else if (type == "checkbox") {
            auto* c = new TWTCheckBox(nullptr);
            control = c;
            c->SetParent(View);
            c->SetCaption(a.GetValue("caption"));
            c->SetChecked(a.IsChecked());
            c->SetAddWidth(10);
            c->SetWidth(std::max(width, c->GetAutoWidth()));
            c->OnClick = OnControlClick;
        } else if (type == "radio") {
            auto* r = new TRadioButtonForRF(nullptr);
            control = r;
            // The parent must be set before SetChecked, which looks for the group among the
            // parent's children. When two buttons of one group are marked checked, the later one
            // therefore wins.
            r->SetParent(View);
            r->GroupName = name;
            r->SetCaption(a.GetValue("caption"));
            if (a.IsChecked())
                r->SetChecked(true);
            r->SetWidth(std::max(width, r->GetAutoWidth()));
            r->OnClick = OnControlClick;
        } else {
            auto* e = new TFSEdit(nullptr);
            control = e;
            e->SetParent(View);
            e->SetText(a.GetValue("value"));
            if (a.Has("maxlength"))
                e->SetMaxLength(std::clamp(a.GetInt("maxlength", 0), 0, 1 << 20));
            if (a.Has("readonly"))
                e->SetReadOnly(true);
            if (type == "password")
                e->SetPasswordChar('*');
            e->SetWidth(std::max(width, 80));
            e->OnClick = OnControlClick;
        }
        ApplyCommon(control, a);
    } catch (...) {
        // No item owns the control yet and it was made without an owner, so it has to be freed
        // here.
        delete control;
        throw;
    }
    ++FControls;
    embed();
}

void TRFHtmlParser::DoSelect(TRFItems* container)
{
    THtmlParser& t = *Tokenizer;
    if (FNesting >= kHtmlMaxNesting)
        return;
    const std::string name = t.Attributes.GetValue("name");
    const bool hasPreset = Values && Values->Has(name);
    const std::string preset = hasPreset ? Values->GetValue(name) : std::string();
    TComboBox* box = nullptr;
    // Past the control limit box stays null; the options are still read and stored on the item, so
    // the tokenizer ends up on the end tag as usual.
    if (FControls < kMaxControls) {
        box = new TComboBox(nullptr);
        box->SetParent(View);
        box->SetStyle(csDropDownList);
        ++FControls;
    }
    auto* item = new TRFHTMLInput(container, box);
    container->AddItem(item);
    item->Attributes.Assign(t.Attributes);
    if (box) {
        int width = 90;
        if (!TryStrToInt(t.Attributes.GetValue("width"), width))
            width = 90;
        box->SetWidth(ClampWidth(width));
        ApplyCommon(box, item->Attributes);
    }
    int n = 0, presetIndex = -1, selectedIndex = -1;
    ++FNesting;
    t.Next();
    while (!t.AtEnd() && !t.IsTag("/select")) {
        if (t.IsTag("option") && n < kHtmlMaxOptions) {
            // An option without a value takes its position: the third one gets "2". Value and
            // selected are read before TakeRawUntil moves the tokenizer on.
            const std::string value = t.Attributes.GetDef("value", std::to_string(n));
            if (hasPreset && value == preset)
                presetIndex = n;
            // Stored by position as "option0", "option1" and so on; CollectFormValues uses the
            // box's item index to find the value again, so both numberings must stay in step.
            item->Attributes.Add(Format("option%d", n), value);
            if (t.Attributes.Has("selected"))
                selectedIndex = n;
            const std::string caption = t.TakeRawUntil("</option>");
            if (box)
                box->Items()->Add(caption);
            ++n;
        }
        t.Next();
    }
    --FNesting;
    try {
        if (box && box->Items()->Count() > 0) {
            // A preset that matches an option beats the selected attribute. One that matches
            // nothing falls back to it, and with neither the index is not set. Among several
            // selected options the last counts.
            const int index = presetIndex >= 0 ? presetIndex : selectedIndex;
            if (index >= 0)
                box->SetItemIndex(index);
        }
    } catch (const std::exception&) {
    }
}

// Level 0 is a plain paragraph, 1 to 6 are headings. Only the block's own end tag closes it: a p
// left open takes in everything to the end of the input, and further p tags nest inside it up to
// the limits.
void TRFHtmlParser::DoBlock(TRFItems* container, int level)
{
    THtmlParser& t = *Tokenizer;
    if (FNesting >= kHtmlMaxNesting || container->Depth + 1 > kRFMaxDepth)
        return;
    TRFStyles* styles = Styles();
    // Copied now, since TagName changes with the next token.
    const std::string endTag = "/" + t.TagName;
    // Remembered because the style table may fill up while the content is read; asking again at
    // the end could leave the size property open.
    const bool sized = level > 0 && !StylesFull();
    if (sized)
        styles->BeginTextProperty(tpSize, kHeadingSizes[level]);
    TRFParaStyle ps = styles->GetParaStyle(0);
    ps.HAlign = uint8_t(ParseHtmlAlign(t.Attributes.GetValue("align"), 0));
    ps.Margins = {0, 14, 0, 0};
    TRFItems* block = container->AddBlock(styles->AddParaStyle(ps, true));
    ++FNesting;
    t.Next();
    while (!t.AtEnd() && !t.IsTag(endTag)) {
        HandleToken(block);
        t.Next();
    }
    --FNesting;
    if (sized)
        styles->EndTextProperty(tpSize);
}

// The content is taken raw, so tags inside it are not acted on. It gets the fixed text style 1 and
// no link, whatever is in force around it.
void TRFHtmlParser::DoPre(TRFItems* container)
{
    const std::string raw = Tokenizer->TakeRawUntil("</pre>");
    TRFItems* block = container->AddBlock(-1);
    block->AddText(raw, 1, false, -1);
}

void TRFHtmlParser::DoHideIfEmpty()
{
    const std::string name = Tokenizer->Attributes.GetValue("tagname");
    const std::string raw = Tokenizer->TakeRawUntil("</hideifempty>");
    // The content has already been taken out of the input. Only a non-empty value puts it back, to
    // be parsed next as ordinary markup; without Values, or with an empty value, it is dropped.
    if (Values && !Values->GetValue(name).empty())
        Tokenizer->PutBackRaw(raw);
}

// Stops on the end tag for the caller to step past. A head that is never closed swallows the rest
// of the input.
void TRFHtmlParser::SkipHead()
{
    THtmlParser& t = *Tokenizer;
    t.Next();
    while (!t.AtEnd() && !t.IsTag("/head"))
        t.Next();
}

// ---------------------------------------------------------------- free functions

void AddHtmlText(TObject* target, std::string_view text, const TTagAttribs* values)
{
    // Accepts a view, filling its root, or a single container; any other target is ignored.
    TRFHtmlParser parser;
    if (auto* view = dynamic_cast<TRFControl*>(target)) {
        parser.View = view;
        parser.Target = view->Root.get();
    } else if (auto* container = dynamic_cast<TRFItems*>(target)) {
        parser.SetTarget(container);
    } else {
        return;
    }
    parser.Values = values;
    // No layout is run, so several texts can be added before the caller reformats once.
    parser.Parse(text, false);
}

// Walks the tree depth first and writes name and value pairs in document order. Inputs without a
// control, such as unknown types, contribute nothing.
void CollectFormValues(TRFItem* item, TTagAttribs& values)
{
    if (!item)
        return;
    if (item->IsContainer()) {
        for (auto& child : static_cast<TRFItems*>(item)->Children)
            CollectFormValues(child.get(), values);
        return;
    }
    auto* input = dynamic_cast<TRFHTMLInput*>(item);
    if (!input || !input->Control)
        return;
    const std::string name = input->Attributes.GetValue("name");
    // An unchecked button writes nothing, so it cannot overwrite the value of the checked one
    // sharing its name.
    if (auto* r = dynamic_cast<TRadioButton*>(input->Control)) {
        if (r->Checked())
            values.SetValue(name, input->Attributes.GetValue("value"));
    } else if (auto* c = dynamic_cast<TCheckBox*>(input->Control)) {
        // An unchecked box does write an empty value, which replaces an older one under that name.
        values.SetValue(name, c->Checked() ? input->Attributes.GetValue("value") : std::string());
    } else if (auto* e = dynamic_cast<TCustomEdit*>(input->Control)) {
        values.SetValue(name, e->Text());
    } else if (auto* box = dynamic_cast<TComboBox*>(input->Control)) {
        // With nothing chosen, an entry already present in values is left as it is.
        if (box->Items()->Count() > 0 && box->ItemIndex() >= 0)
            values.SetValue(name, input->Attributes.GetValue("option" + std::to_string(box->ItemIndex())));
    }
}
