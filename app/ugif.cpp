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

    OnShortCut = [this](TShortCut Key, bool& Handled) { FormShortCut(Key, Handled); };
}

// Failures are left to the application's default exception handling.
void Tfgif::Button1Click(TObject*) {
    Image1->Picture()->LoadFromFile(ExtractFilePath(Application->ExeName()) + "anim01.gif");
}

void Tfgif::FormShortCut(TShortCut Key, bool& Handled) {
    if (Key == (scCtrl | 'C')) {
        Handled = true;
        CopyPicture();
    } else if (Key == (scCtrl | 'V')) {
        Handled = true;
        PastePicture();
    }
}

// Both forms: the GIF bytes and the picture as it is shown now.
void Tfgif::CopyPicture() {
    TGraphic* Graphic = Image1->Picture()->Graphic();
    if (Graphic != nullptr && !Graphic->Empty()) CopyToClipboard(Graphic);
}

// A GIF is taken whole, any other picture becomes a one-frame GIF. Failures go to the default
// exception handling, as a bad file does, and the shown picture stays.
void Tfgif::PastePicture() {
    auto Image = std::make_unique<TGIFImage>();
    {
        TClipboardOpen Open;
        const uint16_t Format =
            IsClipboardFormatAvailable(CF_BITMAP) && !IsClipboardFormatAvailable(GIFClipboardFormat)
                ? CF_BITMAP
                : GIFClipboardFormat;
        Image->LoadFromClipboardFormat(Format, nullptr, nullptr);
    }
    Image1->Picture()->SetGraphic(std::move(Image));
}
