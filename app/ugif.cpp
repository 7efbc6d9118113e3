#include "app/ugif.h"

#include "gif/GIFImage.h"
#include "platform/widgets/DesktopClipboard.h"

#include <QImage>
#include <QImageReader>

#include <algorithm>
#include <climits>

Tfgif* fgif = nullptr;

namespace {
// Using the component registers its file format with the picture container.
[[maybe_unused]] const bool GIFFormatRegistered = (GIFImageStartup(), true);

std::string LowerExtension(const std::string& FileName) {
    const std::string Name = FileName.substr(FileName.find_last_of('/') + 1);
    const size_t Dot = Name.find_last_of('.');
    return Dot == std::string::npos ? std::string() : AsciiLowerCase(Name.substr(Dot + 1));
}

// Pictures Qt reads, other than the ones the picture container loads itself.
bool IsOtherPicture(const std::string& Extension) {
    if (Extension.empty() || TPicture::FileFormatClass(Extension) != nullptr) return false;
    const QList<QByteArray> Formats = QImageReader::supportedImageFormats();
    return Formats.contains(QByteArray::fromStdString(Extension));
}

// The open dialog's filter: every picture the player takes, then GIFs alone.
std::string PictureFilter() {
    std::string Patterns = "*.gif";
    for (const QByteArray& Format : QImageReader::supportedImageFormats())
        if (IsOtherPicture(Format.toStdString())) Patterns += ";*." + Format.toStdString();
    return "Bilder|" + Patterns + "|GIF-Bilder|*.gif|Alle Dateien|*";
}

// A picture becomes a one-frame GIF the way a pasted one does: through its bitmap form.
std::unique_ptr<TGIFImage> OneFrameGIF(const QImage& Picture) {
    const QByteArray Bytes = BitmapFormOf(Picture);
    if (Bytes.isEmpty()) throw EInvalidGraphic(SInvalidBitmap);
    HGLOBAL Block = GlobalAllocCopy(Bytes.constData(), size_t(Bytes.size()));
    if (Block == nullptr) throw EOutOfMemory("Out of memory");
    auto Image = std::make_unique<TGIFImage>();
    try {
        Image->LoadFromClipboardFormat(CF_BITMAP, Block, nullptr);
    } catch (...) {
        GlobalFree(Block);
        throw;
    }
    GlobalFree(Block);
    return Image;
}

// The file's bytes are read as any file is, so a missing one names itself the same way.
std::unique_ptr<TGIFImage> LoadOtherPicture(const std::string& FileName) {
    TMemoryStream Stream;
    Stream.LoadFromFile(FileName);
    if (Stream.Size() > INT_MAX) throw EInvalidGraphic(SInvalidBitmap);
    // Qt's reader refuses pictures beyond its own allocation limit.
    const QImage Picture =
        QImage::fromData(reinterpret_cast<const uchar*>(Stream.Memory()), int(Stream.Size()));
    if (Picture.isNull()) throw EInvalidGraphic(SInvalidBitmap);
    return OneFrameGIF(Picture);
}

} // namespace

// The form as designed, in pixels at 96 dpi; controls relative to the client area.
Tfgif::Tfgif()
    : BitBtn1(std::make_unique<TBitBtn>(this)), Button1(std::make_unique<TButton>(this)),
      Image1(std::make_unique<TImage>(this)), OpenDialog1(std::make_unique<TOpenDialog>(this)),
      SaveDialog1(std::make_unique<TSaveDialog>(this)) {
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

    OpenDialog1->Title = "Bild öffnen";
    OpenDialog1->Filter = PictureFilter();
    SaveDialog1->Title = "Als GIF speichern";
    SaveDialog1->Filter = "GIF-Bilder|*.gif";
    SaveDialog1->DefaultExt = "gif";

    OnShow = [this](TObject* Sender) { FormShow(Sender); };
    OnShortCut = [this](TShortCut Key, bool& Handled) { FormShortCut(Key, Handled); };
    OnDropFiles = [this](TObject* Sender, const std::vector<std::string>& Files) {
        FormDropFiles(Sender, Files);
    };
}

// Failures are left to the application's default exception handling.
void Tfgif::Button1Click(TObject*) {
    PlayFile(ExtractFilePath(Application->ExeName()) + "anim01.gif");
}

void Tfgif::FormShow(TObject*) {
    if (FShownOnce) return;
    FShownOnce = true;
    if (ParamCount() >= 1) PlayFile(ParamStr(1));
}

// Of several files, the first is played.
void Tfgif::FormDropFiles(TObject*, const std::vector<std::string>& Files) {
    if (!Files.empty()) PlayFile(Files.front());
}

void Tfgif::FormShortCut(TShortCut Key, bool& Handled) {
    // Plus and minus count the same with Shift, which some layouts need to type them.
    const TShortCut Unshifted = TShortCut(Key & ~scShift);
    Handled = true;
    if (Key == (scCtrl | 'C'))
        CopyPicture();
    else if (Key == (scCtrl | 'V'))
        PastePicture();
    else if (Key == (scCtrl | 'O'))
        OpenPicture();
    else if (Key == (scCtrl | 'S'))
        SavePicture();
    else if (Key == 'P')
        Paused() ? ResumePlayback() : PausePlayback();
    else if (Unshifted == VK_ADD || Unshifted == VK_SUBTRACT)
        ChangeSpeed(Unshifted == VK_ADD);
    // Arrows step only while paused; otherwise they move the focus as before.
    else if (Key == VK_RIGHT || Key == VK_LEFT)
        Handled = StepFrame(Key == VK_RIGHT ? 1 : -1);
    else
        Handled = false;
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
    PlayImage(std::move(Image));
}

void Tfgif::OpenPicture() {
    if (OpenDialog1->Execute()) PlayFile(OpenDialog1->FileName);
}

// The file is replaced only once the whole GIF has been written.
void Tfgif::SavePicture() {
    TGIFImage* Image = ShownGIF();
    if (Image == nullptr || Image->Empty()) return;
    if (SaveDialog1->Execute()) Image->SaveToFile(SaveDialog1->FileName);
}

void Tfgif::PlayFile(const std::string& FileName) {
    if (IsOtherPicture(LowerExtension(FileName))) {
        PlayImage(LoadOtherPicture(FileName));
        return;
    }
    Image1->Picture()->LoadFromFile(FileName);
    if (TGIFImage* Image = ShownGIF()) Follow(*Image);
}

void Tfgif::PlayImage(std::unique_ptr<TGIFImage> Image) {
    Follow(*Image);
    Image1->Picture()->SetGraphic(std::move(Image));
}

TGIFImage* Tfgif::ShownGIF() const {
    return dynamic_cast<TGIFImage*>(Image1->Picture()->Graphic());
}

// The painters run their events on the main thread, where the form's fields live. The image
// control draws only later, from Qt's event loop, so the painter takes these with it.
void Tfgif::Follow(TGIFImage& Image) {
    FShownFrame = -1;
    FSeekFrame = -1;
    FSeeking = false;
    Image.OnAnimationStart = [this](TObject*) { FSeeking = FSeekFrame >= 0; };
    Image.OnAfterFrame = [this](TObject* Sender) {
        auto* Playing = static_cast<TGIFPainter*>(Sender);
        FShownFrame = Playing->FrameIndex();
        if (FSeeking && FShownFrame == FSeekFrame) {
            Playing->SetSpeedPercent(0);
            FSeekFrame = -1;
            FSeeking = false;
        }
    };
    // A frame to go back to that the later passes never reach: hold where the replay got.
    Image.OnAnimationLoop = [this](TObject* Sender) {
        if (!FSeeking) return;
        static_cast<TGIFPainter*>(Sender)->SetSpeedPercent(0);
        FSeekFrame = -1;
        FSeeking = false;
    };
}

// Main thread: a painter leaves the slot there, under the list's lock, before it goes.
TGIFPainter* Tfgif::Painter() const {
    TGIFImage* Image = ShownGIF();
    if (Image == nullptr) return nullptr;
    Image->PainterList.LockList();
    TGIFPainter* Result = Image->DisplayPainter;
    Image->PainterList.UnlockList();
    return Result;
}

bool Tfgif::Paused() const {
    const TGIFPainter* Playing = Painter();
    return Playing != nullptr && (Playing->SpeedPercent() == 0 || FSeekFrame >= 0);
}

// The painter holds at the end of the frame it shows: speed 0 waits to be woken.
void Tfgif::PausePlayback() {
    if (TGIFPainter* Playing = Painter()) Playing->SetSpeedPercent(0);
}

void Tfgif::ResumePlayback() {
    TGIFPainter* Playing = Painter();
    if (Playing == nullptr) return;
    FSeekFrame = -1;
    FSeeking = false;
    Playing->SetSpeedPercent(ShownGIF()->PlaybackSpeed);
    Playing->Wake();
}

// Forward, the painter shows its next frame and waits again. A frame composes on all before
// it, so going back replays the pass from its start without waits up to the frame before.
bool Tfgif::StepFrame(int Direction) {
    TGIFPainter* Playing = Painter();
    if (Playing == nullptr || !Paused()) return false;
    // A wake during a replay would carry over to the wait it ends in.
    if (FSeekFrame >= 0) return true;
    if (Direction > 0) {
        Playing->Wake();
        return true;
    }
    if (FShownFrame < 0) return true;
    FSeekFrame = FShownFrame > 0 ? FShownFrame - 1 : ShownGIF()->FrameCount() - 1;
    Playing->SetSpeedPercent(-1);
    // Woken first: a wake the painter has not waited for yet is dropped when it restarts.
    Playing->Wake();
    Playing->SetRestartRequested(true);
    return true;
}

void Tfgif::ChangeSpeed(bool Faster) {
    TGIFImage* Image = ShownGIF();
    if (Image == nullptr) return;
    const int32_t Speed = Faster ? Image->PlaybackSpeed * 2 : Image->PlaybackSpeed / 2;
    Image->PlaybackSpeed = std::clamp<int32_t>(Speed, MinPlaybackSpeed, MaxPlaybackSpeed);
    TGIFPainter* Playing = Painter();
    if (Playing != nullptr && !Paused()) Playing->SetSpeedPercent(Image->PlaybackSpeed);
}
