/*
 * Wraps a QPushButton as a TWinControl. A press goes through RunHandler to the virtual Click, so
 * an override takes effect; the caption methods accept a null button.
 */
#include "platform/widgets/StdCtrls.h"

#include <QPushButton>

TButton::TButton(TForm* AParent) : TWinControl(AParent, new QPushButton) {
    QObject::connect(Button(), &QPushButton::clicked, [this] { RunHandler([this] { Click(); }); });
}

QPushButton* TButton::Button() const {
    return static_cast<QPushButton*>(Handle());
}

std::string TButton::Caption() const {
    return Button() ? Button()->text().toStdString() : std::string();
}

void TButton::SetCaption(const std::string& Value) {
    if (Button()) Button()->setText(QString::fromStdString(Value));
}

void TButton::Click() {
    if (OnClick) OnClick(this);
}
