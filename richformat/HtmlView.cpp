// The HTML view, the auto-height view and the rounded label item.

#include "richformat/HtmlView.h"

#include <algorithm>

#include "controls/DrawFunctions.h"

// ---------------------------------------------------------------- TRFBrowser

TRFBrowser::TRFBrowser(TComponent* owner) : TRFControl(owner), FOwnStyles(std::make_unique<TRFStyles>())
{
    FOwnStyles->TextStyles[0].Size = 12;
    FOwnStyles->TextStyles[1].Size = 12;
    // Styles only points at the set; FOwnStyles owns it and has to live as long as the view uses
    // it.
    Styles = FOwnStyles.get();
    SetShowHint(true);
    SetParentShowHint(false);
}

// C++ destroys this class's members before those of its base, so without the explicit reset
// FOwnStyles would go first and the document would outlive its styles.
TRFBrowser::~TRFBrowser()
{
    // The document (and its embedded controls) goes before the style set.
    Root.reset();
}

void TRFBrowser::Clear()
{
    TRFControl::Clear();
    Links.Clear();
    // Takes index 0 with an empty entry, so the links of a document are numbered from 1.
    Links.Add("");
    SetColor(clWindow);
    Styles->MeasureTextStyle(0);
}

void TRFBrowser::LoadHtml(std::string_view text, const TTagAttribs* values)
{
    Clear();
    TRFHtmlParser parser;
    parser.View = this;
    // Read after Clear, so the parser builds into the root that is current then.
    parser.Target = Root.get();
    parser.OnControlClick = TNotifyEvent(this, &TRFBrowser::ControlClicked);
    // Only borrowed for this call, as the parser is gone when it returns.
    parser.Values = values;
    parser.Parse(text, true);
}

// OnControlClick is looked up at the click, so a handler set after LoadHtml still gets the clicks
// of controls built earlier.
void TRFBrowser::ControlClicked(TObject* sender) { OnControlClick(sender); }

// ---------------------------------------------------------------- TRFControlAutoH

int TRFControlAutoH::Measure(int width)
{
    // Lays the document out at this width, stores its full height in DocHeight and returns the
    // height wanted under the limits; a limit of 0 or less doesn't apply. With MaxLines 3, a third
    // line at Top 40 of Height 20 and insets of 4 and 4, it returns 68, or 50 if MaxHeight is 50.
    LastWidth = width;
    TRFFormatObj ctx(Styles);
    ctx.Available = width;
    Root->Format(ctx);
    TRect r;
    Root->GetBounds(false, r);
    DocHeight = r.Bottom;
    const TRFSides insets = Root->GetInsets();
    int lineBottom = 0;
    if (!Root->Lines.empty()) {
        int n = MaxLines > 0 ? std::min<int>(MaxLines, int(Root->Lines.size())) : int(Root->Lines.size());
        n = std::max(n, 1);
        const TRFLineObj& l = Root->Lines[size_t(n - 1)];
        lineBottom = l.Top + l.Height;
    }
    int wanted = insets.Top + insets.Bottom + lineBottom;
    if (MaxHeight > 0 && MaxHeight < wanted)
        wanted = MaxHeight;
    return wanted;
}

void TRFControlAutoH::SetAutoClientHeight(int h)
{
    if (h == ClientHeight())
        return;
    LastHeight = h;
    if (Align() == alClient && Parent()) {
        // The parent keeps what it adds around the view (frame, borders,
        // bevels), so its client area fits the view.
        TWinControl* p = Parent();
        // For h = 100, a parent 80 high and a view client height of 60, the parent becomes 100 +
        // 20 = 120.
        p->SetHeight(h + (p->Height() - ClientHeight()));
    }
    SetClientHeight(h);
}

int TRFControlAutoH::Reformat(bool onlyIfWidthChanged)
{
    // Resizing can set off further layouts; past this depth the chain is cut.
    if (MessageDepth() > kMaxNestedLayouts)
        return 0;
    // A Reformat caused by the resizing below finds FReentry at 1, skips the measuring and goes
    // straight to the base class.
    if (Styles && WidgetAllocated() && FReentry < 1) {
        ++FReentry;
        try {
            const bool bar = ScrollBarVisible(SB_VERT);
            // Measures as if no scroll bar were shown, so the outcome doesn't depend on whether
            // one is visible now.
            int width = ClientWidth() + (bar ? GetSystemMetrics(SM_CXVSCROLL) : 0);
            const int wanted = Measure(width);
            // The limits cut the document off, so it is laid out again beside the bar, for
            // instance at 183 instead of 200 when the bar takes 17. The height from the first pass
            // is kept.
            if (wanted < DocHeight) {
                width -= GetSystemMetrics(SM_CXVSCROLL);
                Measure(width);
                HideScrollBar = false;
                SetAutoClientHeight(wanted);
                if (!bar)
                    UpdateScrollBar(true);
            } else {
                SetAutoClientHeight(DocHeight);
                HideScrollBar = true;
                if (bar)
                    UpdateScrollBar(true);
            }
        } catch (...) {
            // Without this an exception would leave the counter raised and later calls would no
            // longer measure.
            --FReentry;
            throw;
        }
        --FReentry;
    }
    return TRFControl::Reformat(onlyIfWidthChanged);
}

// ---------------------------------------------------------------- TRFIILabelRoundCorners

TRFIILabelRoundCorners::TRFIILabelRoundCorners(TRFItems* owner) : TRFItem(owner) { Flags |= ifInline; }

std::string TRFIILabelRoundCorners::ShownText() const
{
    // Zero or a negative MaxChars shows the whole text.
    if (MaxChars > 0 && size_t(MaxChars) < Text.size())
        return Text.substr(0, size_t(MaxChars));
    return Text;
}

int TRFIILabelRoundCorners::GetHeight()
{
    TRFStyles* styles = GetStyles();
    if (!styles)
        return 10;
    const TRFParaStyle ps = styles->GetParaStyle(ParaStyle);
    // Measures a fixed sample, so labels of one style are equally high whatever their text.
    const int text = styles->TextExtentInStyle("Wp", TextStyle).cy;
    return ps.Margins.Top + ps.Margins.Bottom + ps.Padding.Top + ps.Padding.Bottom + std::max(10, text);
}

int TRFIILabelRoundCorners::GetWidth()
{
    TRFStyles* styles = GetStyles();
    if (!styles)
        return 10;
    const TRFParaStyle ps = styles->GetParaStyle(ParaStyle);
    const int text = styles->TextExtentInStyle(ShownText(), TextStyle).cx + 6;
    return ps.Margins.Left + ps.Margins.Right + ps.Padding.Left + ps.Padding.Right +
           std::max(GetHeight(), text);
}

void TRFIILabelRoundCorners::Paint(TCanvas* canvas, const TRFPaintContext& pc)
{
    TRFStyles* styles = pc.Styles ? pc.Styles : GetStyles();
    if (!styles)
        return;
    const TRFParaStyle ps = styles->GetParaStyle(ParaStyle);
    TRect r;
    GetBounds(true, r);
    // From document to canvas coordinates.
    r.Offset(-pc.OriginX, -pc.OriginY);
    r = TRect{r.Left + ps.Margins.Left, r.Top + ps.Margins.Top, r.Right - ps.Margins.Right,
              r.Bottom - ps.Margins.Bottom};
    // The area inside the margins but with the padding is what the background fills and OnPaint
    // receives.
    const TRect outer = r;
    const TRFTextStyle& ts = styles->GetTextStyle(TextStyle);
    if (ts.Background != kRFColorNone)
        DrawRoundRectAA(canvas, r, r.Height() - 1, true, ts.Background);
    r = TRect{r.Left + ps.Padding.Left, r.Top + ps.Padding.Top, r.Right - ps.Padding.Right,
              r.Bottom - ps.Padding.Bottom};
    const bool selected =
        pc.SelLength > 0 && RangeOverlap(pc.SelStart, pc.SelLength, TextPos, GetTextLength()) == 1;
    styles->ApplyTextStyle(this, canvas, false, selected, TextStyle);
    // A solid brush would paint a rectangle behind the text over the rounded shape; selected text
    // keeps the brush of its style.
    if (!selected)
        canvas->Brush->Style = bsClear;
    const std::string shown = ShownText();
    const int w = canvas->TextWidth(shown);
    canvas->TextOut(r.Left + (r.Width() - w) / 2, r.Top, shown);
    // The canvas is shared with what is drawn next, so the clear brush must not stay set.
    canvas->Brush->Style = bsSolid;
    OnPaint(this, canvas, outer);
}
