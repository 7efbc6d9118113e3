// The image control of the host framework.
#pragma once

#include "platform/Bitmaps.h"
#include "platform/Canvas.h"
#include "platform/widgets/Controls.h"

#include <memory>

class QPainter;

// Shows its picture at the top-left corner, unscaled, on the form's colour. The picture's
// graphic draws on a canvas of the control's own, which lives as long as the control: an
// animated graphic keeps drawing on the canvas it was first given.
class TImage : public TControl {
public:
    explicit TImage(TForm* AParent);
    ~TImage() override;

    TPicture* Picture() const { return FPicture.get(); }
    // The surface the graphic draws on; the control's size.
    TCanvas* Canvas() const { return FCanvas.get(); }

private:
    void Paint(QPainter& Painter);
    void PictureChanged();

    // Declared before the picture: the graphic's painters use them until it is gone.
    std::unique_ptr<TBitmap> FSurface;
    std::unique_ptr<TCanvas> FCanvas;
    std::unique_ptr<TPicture> FPicture;
    // A graphic that failed to draw is not drawn again until the picture changes.
    bool FDrawFailed = false;
};
