/*
 * Gives a button its stock look and closes the parent form on a click.
 */
#include "platform/widgets/Buttons.h"

#include "platform/widgets/Forms.h"

#include <QApplication>
#include <QPushButton>
#include <QStyle>

TBitBtn::TBitBtn(TForm* AParent) : TButton(AParent) {}

void TBitBtn::SetKind(TBitBtnKind Value) {
    FKind = Value;
    // Other kinds, or a missing widget, leave caption and icon alone.
    if (Value != bkClose || !Button()) return;
    SetCaption(SCloseButton);
    Button()->setIcon(QApplication::style()->standardIcon(QStyle::SP_DialogCloseButton));
}

void TBitBtn::Click() {
    TButton::Click();
    // FKind is read after the base click, so a change made during it counts.
    if (FKind == bkClose) Parent()->Close();
}
