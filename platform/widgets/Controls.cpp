/*
 * Ties each control to a Qt widget that lives as a child of its form's window, and keeps the
 * focusable controls in the form's tab list. Bounds are stored in the control and copied to the
 * widget, while visibility and focus are read from the widget itself. After construction the
 * widget is used only if it still exists, since Qt may destroy it before the control.
 */
#include "platform/widgets/Controls.h"

#include "platform/widgets/Forms.h"

#include <algorithm>

TControl::TControl(TForm* AParent, QWidget* AHandle) : FParent(AParent), FHandle(AHandle) {
    AHandle->setParent(AParent->Handle());
    // The form sees key presses before the control (its shortcuts).
    AHandle->installEventFilter(AParent->Handle());
    AHandle->setGeometry(0, 0, 0, 0);
    // Changing a widget's parent hides it in Qt, so it has to be shown again to count as visible
    // within the form.
    AHandle->show();
}

TControl::~TControl() {
    // The guarded pointer reads null once the form's window has taken the widget with it, so it is
    // not deleted twice.
    delete FHandle.data();
}

void TControl::SetBounds(int ALeft, int ATop, int AWidth, int AHeight) {
    FLeft = ALeft;
    FTop = ATop;
    FWidth = std::max(0, AWidth);
    FHeight = std::max(0, AHeight);
    if (FHandle) FHandle->setGeometry(FLeft, FTop, FWidth, FHeight);
}

// Visible as part of the form, whether or not the form shows.
bool TControl::Visible() const {
    return FHandle && !FHandle->isHidden();
}

void TControl::SetVisible(bool Value) {
    if (FHandle) FHandle->setVisible(Value);
}

// ---------------------------------------------------------------------------------------------

TWinControl::TWinControl(TForm* AParent, QWidget* AHandle) : TControl(AParent, AHandle) {
    AHandle->setFocusPolicy(Qt::StrongFocus);
    AParent->InsertTabControl(this, AParent->TabControlCount());
}

TWinControl::~TWinControl() {
    Parent()->RemoveTabControl(this);
}

int TWinControl::TabOrder() const {
    const TForm* Form = Parent();
    for (int i = 0; i < Form->TabControlCount(); ++i)
        if (Form->TabControl(i) == this) return i;
    return -1;
}

void TWinControl::SetTabOrder(int Value) {
    // Taken out first, so Value counts places in the list without this control: in A, B, C, moving
    // A to 1 gives B, A, C.
    std::erase(Parent()->FTabList, this);
    Parent()->InsertTabControl(this, Value);
}

bool TWinControl::TabStop() const {
    return Handle() && (Handle()->focusPolicy() & Qt::TabFocus) != 0;
}

// Without a tab stop the control still takes the focus when clicked.
void TWinControl::SetTabStop(bool Value) {
    if (Handle()) Handle()->setFocusPolicy(Value ? Qt::StrongFocus : Qt::ClickFocus);
}

bool TWinControl::Focused() const {
    return Handle() && Handle()->hasFocus();
}

void TWinControl::SetFocus() {
    if (Handle()) Handle()->setFocus(Qt::OtherFocusReason);
}
