#pragma once
// Builds rich-format documents from the client's HTML subset: text in
// nested styles, links, pictures, paragraph and heading blocks,
// preformatted text, bulleted lists, tables and live form controls
// (buttons, check boxes, radio buttons, edits, drop-down lists) whose
// values are read back with CollectFormValues. Template values fill the
// controls and decide "hideifempty" blocks. Request forms, directory cards
// and the HTML view are built with it.
//
// The input comes from outside (server-pushed forms, cards), so the
// builder keeps within fixed bounds whatever it is given: blocks, lists,
// tables and drop-down lists nest at most kHtmlMaxNesting deep (deeper
// ones add nothing of their own, their content joins the enclosing
// container), a table takes at most kHtmlMaxTableCells grid positions and
// spans of at most kHtmlMaxSpan, picture sizes and control widths are
// clamped, and once the style set holds kHtmlMaxTextStyles text styles
// formatting tags keep the current style. Pictures come only from the
// image registry ("?res:") or through the picture download cache, which
// never reads local or network paths; nothing of a document runs a
// program.
//
// GUI thread.

#include <string>
#include <string_view>

#include "platform/core/object.h"
#include "platform/ui/stdctrls.h"
#include "richformat/HtmlTokenizer.h"
#include "richformat/RFBlocks.h"

class TRFControl;
class QWidget;

inline constexpr int kHtmlMaxNesting = 20;
inline constexpr int kHtmlMaxSpan = 100;
inline constexpr int kHtmlMaxTableCells = 20000;
inline constexpr int kHtmlMaxTextStyles = 2000;
inline constexpr int kHtmlMaxPictureSide = 2000;
inline constexpr int kHtmlMaxControlWidth = 2000;
inline constexpr int kHtmlMaxOptions = 1000;

// Font sizes (points) of the "size" attribute's positions 1..7.
inline constexpr int kHtmlFontSizes[8] = {0, 8, 10, 12, 14, 18, 24, 36};

// An embedded form control with the attributes of its tag (and for a
// drop-down list one pair "optionN" = value per option).
class TRFHTMLInput : public TRFIOutSideControl {
public:
    TRFHTMLInput(TRFItems* owner, TControl* control) : TRFIOutSideControl(owner, control)
    {
        Flags |= ifInline;
    }
    TTagAttribs Attributes;
};

// A bulleted list: MarkerKind 0 disc, 1 circle, 2 square.
class TRFIList : public TRFItems {
public:
    explicit TRFIList(TRFItems* owner) : TRFItems(owner, -1)
    {
        Flags = uint8_t((Flags & ~ifInline) | ifBlock);
    }
    uint8_t MarkerKind = 0;
    bool GetParaStyle(TRFParaStyle& style) override;
};

// One entry of a list; paints its marker after its content.
class TRFIListItem : public TRFItems {
public:
    explicit TRFIListItem(TRFItems* owner) : TRFItems(owner, -1)
    {
        Flags = uint8_t((Flags & ~ifInline) | ifBlock);
    }
    bool GetParaStyle(TRFParaStyle& style) override;
    void Paint(TCanvas* canvas, const TRFPaintContext& pc) override;
    // The marker's rectangle in document coordinates (empty when the entry
    // has no line or is not in a list).
    TRect MarkerRect();
};

// A radio button grouped by GroupName among the radio buttons of its
// parent (the view), instead of with every sibling.
class TRadioButtonForRF : public TRadioButton {
public:
    explicit TRadioButtonForRF(TComponent* owner = nullptr) : TRadioButton(owner) {}
    std::string GroupName;

    // Within a group switch only the buttons of that group take a state;
    // otherwise this button's group is switched: it takes the state and
    // the other buttons of its group are cleared.
    void SetChecked(bool state);
    // Caption width + check mark + 8.
    int GetAutoWidth();
    // The group being switched (empty outside a switch).
    static const std::string& SwitchingGroup();

protected:
    QWidget* CreateWidget() override;
    void InitWidget() override;

private:
    // The user checked this button: the rest of its group is cleared.
    void UserChecked();
    void ApplyState(bool state);
    bool FApplying = false;
};

class TRFHtmlParser : public TObject {
public:
    TRFHtmlParser() = default;
    ~TRFHtmlParser() override;

    TRFControl* View = nullptr;
    TRFItems* Target = nullptr;
    const TTagAttribs* Values = nullptr;  // not owned
    TNotifyEvent OnControlClick;
    THtmlParser* Tokenizer = nullptr;
    int LinkIndex = -1;
    int BreakStyle = 0;
    // Pictures named by file or URL are handed to the download cache; off,
    // they stay in the picture list as they are (tests, fuzzing).
    bool RequestPictures = true;

    void SetTarget(TRFItems* container);
    void Parse(std::string_view text, bool relayout);

private:
    void HandleToken(TRFItems* container);
    void DoFont();
    void DoPicture(TRFItems* container);
    void DoList(TRFItems* container);
    void DoTable(TRFItems* container);
    void DoInput(TRFItems* container);
    void DoSelect(TRFItems* container);
    void DoBlock(TRFItems* container, int level);
    void DoPre(TRFItems* container);
    void DoHideIfEmpty();
    void SkipHead();
    bool StylesFull() const;
    TRFStyles* Styles() const;

    int FNesting = 0;
    int FControls = 0;
};

// Builds the text into the view's root (target a TRFControl) or into the
// container; anything else does nothing. No new layout.
void AddHtmlText(TObject* target, std::string_view text, const TTagAttribs* values);

// Stores the value of every form control under the item (depth first)
// under its "name" attribute.
void CollectFormValues(TRFItem* item, TTagAttribs& values);

// Position 1..7 of the "size" attribute for a size in points.
int HtmlFontSizePosition(int points);
// The size in points the "size" attribute of a font tag sets in text of
// `current` points; 0 when it sets none.
int HtmlFontSize(std::string_view value, int current);
