// The push button of the host framework.
#pragma once

#include "platform/widgets/Controls.h"

#include <string>

class QPushButton;

class TButton : public TWinControl {
public:
    explicit TButton(TForm* AParent);

    // An ampersand marks the next letter as the button's access key.
    std::string Caption() const;
    void SetCaption(const std::string& Value);
    // What a press does: runs OnClick with the button as Sender.
    virtual void Click();
    TNotifyEvent OnClick;

protected:
    QPushButton* Button() const;
};
