/*
 * Offers three fixed priorities in ascending order, so item index and priority differ by one
 * throughout, with pictures drawn from the shared image list.
 */
#include "IPM/tasks/ui/PriorityBox.h"

#include <algorithm>

#include "IPM/tasks/TaskModel.h"
#include "SDK/gui/ImageRegistry.h"

TTaskPriorityBox::TTaskPriorityBox(TComponent* AOwner) : TFSAltComboBox(AOwner)
{
    // The registry lives while the box does: its pictures are drawn from it.
    AddRefRecourceImages();
    SetStyle(csDropDownList);
    for (int p = 1; p <= 3; ++p)
        Items()->Add(TaskPriorityText(p));
    OnGetImageIndex = TComboGetImageIndexEvent(this, &TTaskPriorityBox::GetImage);
    SetImages(GetResImageList());
    SetItemIndex(0);
}

TTaskPriorityBox::~TTaskPriorityBox()
{
    // Detached before the reference is dropped, so the box holds no pointer to released pictures.
    SetImages(nullptr);
    RemoveRefRecourceImages();
}

// Without a selection the index is -1, raised to 0, giving 1.
int TTaskPriorityBox::Priority() const { return std::max(0, ItemIndex()) + 1; }

void TTaskPriorityBox::SetPriority(int Priority) { SetItemIndex(std::clamp(Priority - 1, 0, 2)); }

void TTaskPriorityBox::GetImage(TObject*, TObject*, int& Image, int Index)
{
    Image = Index >= 0 && Index < 3 ? GetResImageIndex("TASK_PRIORITY", Index + 1) : -1;
}
