#include "app/ugif.h"

#include "gif/GIFImage.h"

Tfgif* fgif = nullptr;

namespace {
// Using the component registers its file format with the picture container.
[[maybe_unused]] const bool GIFFormatRegistered = (GIFImageStartup(), true);
} // namespace

// The form as designed, in pixels at 96 dpi; controls relative to the client area.
Tfgif::Tfgif()
    : BitBtn1(std::make_unique<TBitBtn>(this)), Button1(std::make_unique<TButton>(this)),
      Image1(std::make_unique<TImage>(this)) {
    SetBounds(335, 180, 337, 277);
    SetCaption("Gif-Anination");
    SetColor(clBtnFace);
    SetFont(TFont{"MS Sans Serif", -11, clWindowText});

    Image1->SetBounds(72, 48, 193, 89);

    BitBtn1->SetBounds(160, 176, 105, 25);
    BitBtn1->SetTabOrder(0);
    BitBtn1->SetKind(bkClose);

    Button1->SetBounds(72, 176, 81, 25);
    Button1->SetTabOrder(1);
    Button1->SetCaption("Gif abspielen");
    Button1->OnClick = [this](TObject* Sender) { Button1Click(Sender); };
}

// Failures are left to the application's default exception handling.
void Tfgif::Button1Click(TObject*) {
    Image1->Picture()->LoadFromFile(ExtractFilePath(Application->ExeName()) + "anim01.gif");
}
