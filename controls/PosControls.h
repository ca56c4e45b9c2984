#pragma once
// Run-time layout of button rows (after captions are set and buttons sized
// to their content), the width a radio button needs, the work area of the
// monitor the user works on, and TLinkLabel, a label that looks and acts
// as a web link.
//
// Controls come as an array with the index of its last element; controls
// that are not visible are skipped where said. Positions are in the
// parent's client coordinates. GUI thread only.

#include <string>

#include "platform/ui/stdctrls.h"

// Centres the visible controls as one row, gap pixels apart, in the width
// of the first control's parent; only Left changes. False when something
// failed on the way (a first control without parent).
bool CenterControlsInRow(int gap, TControl* const controls[], int last);
// Places the visible controls left to right from left, gap apart.
bool PlaceControlsInRow(int gap, int left, TControl* const controls[], int last);
// From the last control to the first, puts each visible control's right
// edge at the current edge and moves the edge to its left - gap; answers
// the final edge.
int PlaceControlsFromRight(int right, int gap, TControl* const controls[], int last);
// Lines all the controls up at top = offset inside their panel (from the
// right for a right-aligned panel) and makes the enclosing top or bottom
// bar as high as the first control's bottom.
void ArrangeControlsInPanel(int offset, TControl* const controls[], int last);
// The caption's single-line width + the menu check-mark width + 8.
int GetRadioButtonAutoWidth(TRadioButton* radio);
// The work area of the monitor the user works on; empty when the active
// form lies on no monitor.
void GetActiveMonitorWorkArea(TRect& out);
// The width of the menu check mark at 96 dpi.
inline constexpr int kMenuCheckWidth = 13;

// A label that looks and acts as a web link while its Url is valid: blue,
// underlined, a hand cursor; a click opens the Url with the desktop's
// default program (web and mail links only).
class TLinkLabel : public TLabel {
public:
    explicit TLinkLabel(TComponent* AOwner = nullptr);
    const std::string& Url() const { return FUrl; }
    void SetUrl(const std::string& url);
    bool IsLink() const { return FLink; }
    // True for a non-empty text.
    virtual bool IsValidUrl(const std::string& url) const;
    void Click() override;

private:
    void SetLinkState(bool on);
    std::string FUrl;
    bool FLink = false;
};
