// The player's main form: an image area, "Gif abspielen" and the close button.
#pragma once

#include "platform/widgets/Buttons.h"
#include "platform/widgets/ExtCtrls.h"
#include "platform/widgets/Forms.h"
#include "platform/widgets/StdCtrls.h"

#include <memory>

class Tfgif : public TForm {
public:
    Tfgif();

    std::unique_ptr<TBitBtn> BitBtn1;
    std::unique_ptr<TButton> Button1;
    std::unique_ptr<TImage> Image1;

    void Button1Click(TObject* Sender);
    // Ctrl+C copies the picture shown, Ctrl+V plays the picture on the clipboard.
    void FormShortCut(TShortCut Key, bool& Handled);
    void CopyPicture();
    void PastePicture();
};

extern Tfgif* fgif;
