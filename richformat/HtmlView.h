#pragma once
// Views built on the HTML subset builder: the HTML view that shows one
// document with live form controls (request forms, directory cards), the
// view that sizes itself to its content up to a number of lines and
// pixels (typing areas, short texts), and the pill-shaped label item.
//
// GUI thread.

#include <memory>
#include <string>
#include <string_view>

#include "richformat/HtmlBuilder.h"
#include "richformat/RFControl.h"

// Shows one HTML-subset document; its own style set has 12-point text.
class TRFBrowser : public TRFControl {
public:
    explicit TRFBrowser(TComponent* owner = nullptr);
    ~TRFBrowser() override;

    // The sender is the embedded control that was clicked.
    TNotifyEvent OnControlClick;

    // Clears the view and builds the document (values may be nullptr).
    void LoadHtml(std::string_view text, const TTagAttribs* values);
    // Every document starts from text style 0, with no links of the one
    // before and the window colour.
    void Clear() override;

private:
    void ControlClicked(TObject* sender);
    std::unique_ptr<TRFStyles> FOwnStyles;
};

// Sets its client height to its content, at most MaxLines lines and
// MaxHeight pixels (-1: no bound); past them it scrolls. Filling its
// parent (alClient), it makes the parent grow and shrink with it.
class TRFControlAutoH : public TRFControl {
public:
    explicit TRFControlAutoH(TComponent* owner = nullptr) : TRFControl(owner) {}

    int MaxHeight = -1;
    int MaxLines = -1;

    int Reformat(bool onlyIfWidthChanged) override;

private:
    // Lays the root out at the width: DocHeight, and the height wanted.
    int Measure(int width);
    void SetAutoClientHeight(int h);
    int FReentry = 0;
};

class TRFIILabelRoundCorners;
using TRFLabelPaintEvent = TEvent<TRFIILabelRoundCorners*, TCanvas*, TRect>;

// An inline item showing a short text in a box with fully rounded ends,
// in the background colour of its text style.
class TRFIILabelRoundCorners : public TRFItem {
public:
    explicit TRFIILabelRoundCorners(TRFItems* owner);

    int ParaStyle = -1;
    int TextStyle = 0;
    int MaxChars = -1;
    TRFLabelPaintEvent OnPaint;
    std::string Text;

    std::string ShownText() const;
    int GetWidth() override;
    int GetHeight() override;
    std::string GetText() override { return Text; }
    int GetTextLength() override { return int(Text.size()); }
    void Paint(TCanvas* canvas, const TRFPaintContext& pc) override;
};
