// Ctrl+C and Ctrl+V in the player, with Qt's clipboard behind the platform's: what another
// program would find there after a copy, and what a paste does with what it finds.
#include "tests/player/PlayerSupport.h"

#include "gif/GIFImage.h"
#include "platform/Bitmaps.h"

#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QKeyEvent>
#include <QMimeData>

namespace {

// A picture of five colours, as another program would put on the clipboard.
QImage FiveColorPicture() {
    QImage Picture(7, 5, QImage::Format_RGB32);
    const QRgb Colors[] = {qRgb(255, 0, 0), qRgb(0, 128, 0), qRgb(0, 0, 255), qRgb(255, 255, 255),
                           qRgb(20, 20, 20)};
    // The colour index moves by 1 from column to column and by 2 from row to row, so direct
    // neighbours differ: pixel (0, 1) has index 2, blue, below the red (0, 0). A shifted or
    // mirrored picture would not match.
    for (int Y = 0; Y < Picture.height(); ++Y)
        for (int X = 0; X < Picture.width(); ++X)
            Picture.setPixel(X, Y, Colors[(X + 2 * Y) % 5]);
    return Picture;
}

} // namespace

TEST_F(PlayerTest, CtrlCCopiesTheShownGIFAsItsBytesAndAsAPicture) {
    ClickButton(*fgif->Button1);
    // Copying at frame 1 puts the animation past its start, so a copy that took the first step
    // would not match the display bitmap below.
    ASSERT_TRUE(WaitForFrame(1));
    PressCtrl('C');
    const QMimeData* Data = QGuiApplication::clipboard()->mimeData();
    ASSERT_NE(Data, nullptr);
    ASSERT_TRUE(Data->hasFormat("image/gif"));
    EXPECT_EQ(Data->data("image/gif"), SavedBytes(*ShownImage()));
    ASSERT_TRUE(Data->hasImage());
    // The picture form is the animation step shown at that moment: the display bitmap, which
    // the painter draws into only when events run again.
    const QImage Picture =
        qvariant_cast<QImage>(Data->imageData()).convertToFormat(QImage::Format_RGB32);
    TBitmap* Step = ShownImage()->ObtainDisplayBitmap();
    ASSERT_EQ(Picture.size(), QSize(Step->Width(), Step->Height()));
    for (int Y = 0; Y < Picture.height(); ++Y)
        for (int X = 0; X < Picture.width(); ++X) {
            const TColor C = Step->PixelColor(X, Y);
            // ASSERT ends the test at the first differing pixel and prints its position, rather
            // than reporting each one.
            ASSERT_EQ(Picture.pixel(X, Y), qRgb(GetRValue(C), GetGValue(C), GetBValue(C)))
                << X << "," << Y;
        }
    EXPECT_TRUE(Dialogs.Messages.empty());
}

TEST_F(PlayerTest, CtrlCWithNothingShownLeavesTheClipboard) {
    // The form starts without a picture, so the known text shows whether Ctrl+C touched the
    // clipboard.
    QGuiApplication::clipboard()->setText("kept");
    PressCtrl('C');
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QString("kept"));
    EXPECT_TRUE(Dialogs.Messages.empty());
}

TEST_F(PlayerTest, CtrlVPlaysAGIFFromTheClipboardLikeALoadedFile) {
    auto* Data = new QMimeData;
    Data->setData("image/gif", FileBytes(Animation()));
    // The clipboard takes ownership of Data here, which is why the test does not delete it.
    QGuiApplication::clipboard()->setMimeData(Data);
    PressCtrl('V');
    ASSERT_NE(ShownImage(), nullptr);
    // Saving what was pasted must give back the file byte for byte, not merely an equal looking
    // GIF.
    EXPECT_EQ(SavedBytes(*ShownImage()), FileBytes(Animation()));
    // It animates as the file does when loaded: frame after frame.
    EXPECT_TRUE(WaitForFrame(0));
    EXPECT_TRUE(WaitForFrame(1));
    EXPECT_TRUE(Dialogs.Messages.empty());
}

TEST_F(PlayerTest, CtrlVTurnsAnyOtherPictureIntoAOneFrameGIFWithItsPixels) {
    const QImage Picture = FiveColorPicture();
    QGuiApplication::clipboard()->setImage(Picture);
    PressCtrl('V');
    TGIFImage* Image = ShownImage();
    ASSERT_NE(Image, nullptr);
    EXPECT_EQ(Image->FrameCount(), 1);
    // Five colours fit in a GIF's palette of at most 256, so the conversion can be held to exact
    // pixels.
    ExpectShowsPicture(*Image, Picture);
    EXPECT_TRUE(Dialogs.Messages.empty());
}

TEST_F(PlayerTest, CtrlVWithNothingUsableShowsTheErrorAsABadFileDoesAndKeepsThePicture) {
    struct Row {
        const char* Name;
        std::function<void()> Fill;
        std::string Message;
    } Rows[] = {
        {"text only", [] { QGuiApplication::clipboard()->setText("no picture"); },
         "Format der Zwischenablage wird nicht unterstützt."},
        {"nothing", [] { QGuiApplication::clipboard()->clear(); },
         "Format der Zwischenablage wird nicht unterstützt."},
        {"a GIF that does not load",
         [] {
             auto* Data = new QMimeData;
             // Six bytes of signature and version, then one byte of the screen descriptor, whose
             // width alone takes two: the data runs out in the header.
             Data->setData("image/gif", QByteArray("GIF89a\x02"));
             QGuiApplication::clipboard()->setMimeData(Data);
         },
         "Premature end of data."},
    };
    ClickButton(*fgif->Button1);
    ASSERT_TRUE(WaitForFrame(1));
    // Kept only to compare identity: after each failed paste the picture must hold this same
    // object, not an equal one loaded again.
    TGraphic* Before = fgif->Image1->Picture()->Graphic();
    for (const Row& R : Rows) {
        SCOPED_TRACE(R.Name);
        Dialogs.Messages.clear();
        Dialogs.Titles.clear();
        R.Fill();
        PressCtrl('V');
        // Must be an ASSERT, as the next lines index the first entry. Both lists were cleared for
        // this row, so the count covers this paste alone.
        ASSERT_EQ(Dialogs.Messages.size(), 1u);
        EXPECT_EQ(Dialogs.Messages[0], R.Message);
        EXPECT_EQ(Dialogs.Titles[0], Application->Title());
        EXPECT_EQ(fgif->Image1->Picture()->Graphic(), Before);
    }
    // What was shown goes on playing.
    EXPECT_TRUE(WaitForFrame(0));
}
