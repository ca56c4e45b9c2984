#pragma once
// The priority list of the task forms: "Обычная", "Высокая" and
// "Критическая" (priorities 1 to 3, item index + 1), each drawn with its
// picture (frame = priority of "TASK_PRIORITY"), items at least 18 pixels
// high.
//
// GUI thread only.

#include "controls/FlatStyle.h"

class TTaskPriorityBox : public TFSAltComboBox {
public:
    explicit TTaskPriorityBox(TComponent* AOwner = nullptr);
    ~TTaskPriorityBox() override;

    // 1..3 from the selected item (1 when none); a priority outside 1..3
    // selects the nearest item.
    int Priority() const;
    void SetPriority(int Priority);

private:
    void GetImage(TObject* Sender, TObject* Item, int& Image, int Index);
};
