/*
 * Turns whatever is dragged over a message editor into one string and inserts it at the drop
 * point. DroppedText picks the source of the string, and element links are built only for a drag
 * object that carries no text lines. TEditorDropHandler ties this to an edit's events. It computes
 * the string during the drag to decide on acceptance and again at the drop, so nothing is
 * remembered between the two.
 */
#include "IPM/messages/EditorDrop.h"

#include <memory>

#include "SDK/UnitPath.h"
#include "catalogue/CatalogIDs.h"
#include "catalogue/Catalogs.h"
#include "client/ExActions.h"
#include "platform/core/format.h"
#include "platform/ui/stdctrls.h"
#include "richformat/RFControl.h"

std::string DroppedElementLink(const TBaseElement* element)
{
    if (!element)
        return {};
    const int catalog = element->GetCatalogID();
    if (catalog == kCatUsers) {
        const auto* user = dynamic_cast<const TUserElement*>(element);
        std::string name = user ? user->FirstName() + " " + user->LastName() : std::string();
        // If either name part is missing, the element's own name is used, which avoids a link text
        // with a stray blank at one end.
        if (!user || user->FirstName().empty() || user->LastName().empty())
            name = element->GetName();
        return Format("[url=about:%d]%s[/url]", element->ID(), name);
    }
    // A negative id becomes 0 first, as the unsigned conversion would turn it into a huge number.
    if (catalog == kCatOrgs || catalog == kCatRegions || catalog == kCatSections)
        return Format("[url=about:%s]%s[/url]",
                      FormatMsgNumber(uint32_t(catalog), uint32_t(std::max(0, element->ID()))),
                      element->GetName());
    return {};
}

std::string DroppedObjectText(const TDragBaseObj& obj)
{
    std::string text;
    // Text lines win over elements. Empty lines keep their separator, so "a", "" and "b" give "a,
    // , b", while elements without a link leave no gap.
    if (obj.Strings.Count() > 0) {
        for (int i = 0; i < obj.Strings.Count(); ++i)
            text += (i ? ", " : "") + obj.Strings[i];
        return text;
    }
    for (int i = 0; i < obj.Count(); ++i) {
        const std::string link = DroppedElementLink(obj.GetElement(i));
        if (!link.empty())
            text += (text.empty() ? "" : ", ") + link;
    }
    return text;
}

std::string DroppedText(TObject* source)
{
    if (!source)
        return {};
    // An edit ends the search even when its text is empty. A rich-format view without a selection
    // goes on to the detectors.
    if (auto* edit = dynamic_cast<TCustomEdit*>(source))
        return edit->Text();
    if (auto* view = dynamic_cast<TRFControl*>(source)) {
        if (view->SelLength > 0)
            return view->GetSelText();
    }
    if (auto* obj = dynamic_cast<TDragBaseObj*>(source))
        return DroppedObjectText(*obj);
    TExActionList* list = ExActionList();
    if (!list)
        return {};
    TDragBaseObj* found = nullptr;
    list->Subscribers()->DetectDragObj(nullptr, source, found);
    // A detected drag object belongs to this function and is freed on return; one passed in as the
    // source is not.
    std::unique_ptr<TDragBaseObj> obj(found);
    return obj ? DroppedObjectText(*obj) : std::string();
}

bool InsertDroppedText(TRichEdit* edit, TObject* source, TPoint client)
{
    if (!edit || source == edit)
        return false;
    std::string text = DroppedText(source);
    if (text.empty())
        return false;
    // With "abc" in the edit, a drop at position 3 finds "c" before it and gets a blank in front;
    // at position 0 there is nothing to look at.
    const int pos = edit->CharFromPos(client);
    // Paragraph ends read as CR: a drop after one starts a line.
    if (pos > 0) {
        const std::string before = edit->GetTextRange(pos - 1, 1);
        if (!before.empty() && before != "\r" && before != "\n")
            text = " " + text;
    }
    edit->SetSelStart(pos);
    // The selection is emptied so that ReplaceSel inserts and does not overwrite text that was
    // selected.
    edit->SetSelLength(0);
    edit->ReplaceSel(text);
    return true;
}

TEditorDropHandler::TEditorDropHandler(TComponent* owner, TRichEdit* edit) : TComponent(owner), FEdit(edit)
{
    if (!FEdit)
        return;
    // Asks to be told when the edit is freed, so that Notification can clear FEdit and the
    // destructor does not touch a dead edit.
    FEdit->FreeNotification(this);
    FEdit->OnDragOver = TDragOverEvent(this, &TEditorDropHandler::DragOver);
    FEdit->OnDragDrop = TDragDropEvent(this, &TEditorDropHandler::DragDrop);
}

TEditorDropHandler::~TEditorDropHandler()
{
    // The edit may outlive this handler, and its events would then call into a freed object.
    if (FEdit) {
        FEdit->OnDragOver = nullptr;
        FEdit->OnDragDrop = nullptr;
        FEdit->RemoveFreeNotification(this);
    }
}

void TEditorDropHandler::Notification(TComponent* AComponent, TOperation Operation)
{
    TComponent::Notification(AComponent, Operation);
    if (Operation == opRemove && AComponent == FEdit)
        FEdit = nullptr;
}

void TEditorDropHandler::DragOver(TObject*, TObject* source, int, int, TDragState, bool& accept)
{
    // Runs on each drag-over event and builds the full string, so DroppedText must have no lasting
    // effect.
    accept = FEdit && FEdit->Enabled() && source != FEdit && !DroppedText(source).empty();
}

void TEditorDropHandler::DragDrop(TObject*, TObject* source, int x, int y)
{
    if (FEdit && FEdit->Enabled() && InsertDroppedText(FEdit, source, {x, y}) && OnDropped)
        OnDropped(this);
}
