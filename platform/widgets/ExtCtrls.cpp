#include "platform/widgets/ExtCtrls.h"

#include "platform/widgets/Forms.h"

#include <QImage>
#include <QPainter>

#include <cstdint>
#include <functional>

namespace {

// The control's window; it paints through its control.
class TImageWidget : public QWidget {
public:
    std::function<void(QPainter&)> OnPaint;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter Painter(this);
        if (OnPaint) OnPaint(Painter);
    }
};

// The surface in Qt's form: both keep blue, green, red and a fourth byte per pixel, which Qt
// takes as opaque only when it is 0xFF.
QImage SurfaceImage(TBitmap& Bitmap) {
    QImage Image(Bitmap.Width(), Bitmap.Height(), QImage::Format_RGB32);
    for (int Y = 0; Y < Bitmap.Height(); ++Y) {
        const auto* Source = reinterpret_cast<const uint32_t*>(Bitmap.ScanLine(Y));
        auto* Target = reinterpret_cast<uint32_t*>(Image.scanLine(Y));
        for (int X = 0; X < Bitmap.Width(); ++X)
            Target[X] = Source[X] | 0xFF000000u;
    }
    return Image;
}

} // namespace

TImage::TImage(TForm* AParent)
    : TControl(AParent, new TImageWidget), FSurface(std::make_unique<TBitmap>()),
      FCanvas(std::make_unique<TCanvas>(*FSurface, dcWindow)),
      FPicture(std::make_unique<TPicture>()) {
    static_cast<TImageWidget*>(Handle())->OnPaint = [this](QPainter& Painter) { Paint(Painter); };
    FPicture->OnChange = [this](TObject*) { PictureChanged(); };
}

TImage::~TImage() {
    if (auto* Widget = static_cast<TImageWidget*>(Handle())) Widget->OnPaint = nullptr;
    // The graphic first: its painters draw on the canvas.
    FPicture.reset();
}

// Also reported while the control paints: the repaint is queued, never nested.
void TImage::PictureChanged() {
    FDrawFailed = false;
    if (Handle()) Handle()->update();
}

void TImage::Paint(QPainter& Painter) {
    if (Width() <= 0 || Height() <= 0) return;
    try {
        FSurface->SetSize(Width(), Height());
        FCanvas->Brush()->SetColor(ColorToRGB(Parent()->Color()));
        FCanvas->Brush()->SetStyle(bsSolid);
        FCanvas->FillRect(FCanvas->ClipRect());
        TGraphic* Graphic = FPicture->Graphic();
        if (Graphic != nullptr && !Graphic->Empty() && !FDrawFailed)
            Graphic->Draw(FCanvas.get(), TRect{0, 0, FPicture->Width(), FPicture->Height()});
    } catch (...) {
        // A dialog cannot open inside a paint; the failure is shown once, after it.
        FDrawFailed = true;
        HandleExceptionLater(std::current_exception());
    }
    Painter.drawImage(0, 0, SurfaceImage(*FSurface));
}
