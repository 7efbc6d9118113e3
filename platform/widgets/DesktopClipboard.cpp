/*
 * Serves the platform clipboard from Qt's by installing a backend that turns global memory blocks
 * into MIME data and back. SetData collects into a pending QMimeData, which Close hands to the
 * desktop in one piece; a Clear with no data after it empties the desktop at Close. Reads look at
 * that pending state first, and the blocks they return stay the backend's, which frees them at the
 * next Close or Clear. Connecting keeps the backend it replaces, so that disconnecting can put it
 * back.
 */
#include "platform/widgets/DesktopClipboard.h"

#include "platform/Clipboard.h"
#include "platform/SysUtils.h"

#include <QBuffer>
#include <QClipboard>
#include <QGuiApplication>
#include <QHash>
#include <QImage>
#include <QMimeData>

#include <memory>
#include <vector>

namespace {

struct TMimeFormat {
    const char* Name; // the registered clipboard format
    const char* MimeType;
};
constexpr TMimeFormat MimeFormats[] = {{"GIF Image", "image/gif"}};

// The MIME type a registered format travels as; empty for none.
QString MimeTypeOf(uint16_t Format) {
    // Both sides of the comparison are lowered, so the match ignores ASCII case.
    const std::string Name = AsciiLowerCase(GetClipboardFormatName(Format));
    for (const TMimeFormat& M : MimeFormats)
        if (Name == AsciiLowerCase(M.Name)) return QString::fromLatin1(M.MimeType);
    return QString();
}

QByteArray BlockBytes(HGLOBAL Block) {
    const auto* Bytes = static_cast<const char*>(GlobalLock(Block));
    QByteArray Result(Bytes, qsizetype(GlobalSize(Block)));
    GlobalUnlock(Block);
    return Result;
}

// A picture of at most 256 colours as an indexed one with exactly those colours; a null image
// when it has more.
QImage ExactlyIndexed(const QImage& Picture) {
    // One 32-bit value per pixel whatever the source format, so a whole pixel can serve as the
    // hash key.
    const QImage Source = Picture.convertToFormat(QImage::Format_RGB32);
    QImage Result(Source.size(), QImage::Format_Indexed8);
    QList<QRgb> Table;
    QHash<QRgb, int> Index;
    for (int Y = 0; Y < Source.height(); ++Y) {
        const auto* Row = reinterpret_cast<const QRgb*>(Source.constScanLine(Y));
        uchar* Target = Result.scanLine(Y);
        for (int X = 0; X < Source.width(); ++X) {
            auto It = Index.constFind(Row[X]);
            if (It == Index.constEnd()) {
                // The 257th colour ends the attempt, as an 8-bit index reaches only 0 to 255.
                if (Table.size() == 256) return QImage();
                // The table's size before the append is the new colour's index: the first colour
                // gets 0, the second 1.
                It = Index.insert(Row[X], int(Table.size()));
                Table.append(Row[X]);
            }
            Target[X] = uchar(*It);
        }
    }
    Result.setColorTable(Table);
    return Result;
}

class TDesktopClipboard : public TClipboardBackend {
public:
    ~TDesktopClipboard() override { ReleaseServed(); }

    void Open() override {
        FPending.reset();
        FCleared = false;
    }
    void Close() override {
        ReleaseServed();
        QClipboard* Board = QGuiApplication::clipboard();
        // After Clear and SetData both states are set; the pending data wins, since placing it
        // replaces the old contents anyway.
        if (FPending)
            Board->setMimeData(FPending.release()); // Qt takes it over
        else if (FCleared)
            Board->clear();
        FCleared = false;
    }
    void Clear() override {
        ReleaseServed();
        FPending.reset();
        // Only noted here: the desktop keeps its contents until Close, while Current already
        // answers that there are none.
        FCleared = true;
    }
    bool HasFormat(uint16_t Format) override {
        const QMimeData* Data = Current();
        if (Data == nullptr) return false;
        if (Format == CF_BITMAP) return Data->hasImage();
        const QString Type = MimeTypeOf(Format);
        return !Type.isEmpty() && Data->hasFormat(Type);
    }
    HGLOBAL GetData(uint16_t Format) override {
        const QMimeData* Data = Current();
        if (Data == nullptr) return nullptr;
        QByteArray Bytes;
        if (Format == CF_BITMAP) {
            if (Data->hasImage()) Bytes = BitmapFormOf(qvariant_cast<QImage>(Data->imageData()));
        } else if (const QString Type = MimeTypeOf(Format); !Type.isEmpty()) {
            Bytes = Data->data(Type);
        }
        if (Bytes.isEmpty()) return nullptr;
        HGLOBAL Block = GlobalAllocCopy(Bytes.constData(), size_t(Bytes.size()));
        // Remembered for ReleaseServed, so a caller has to copy what it needs before Close or
        // Clear.
        if (Block != nullptr) FServed.push_back(Block);
        return Block;
    }
    // Takes Data over only on success: its bytes are copied into the pending data and the block is
    // freed. On false, for an unreadable bitmap or a format without a MIME type, the block remains
    // the caller's.
    bool SetData(uint16_t Format, HGLOBAL Data) override {
        if (!FPending) FPending = std::make_unique<QMimeData>();
        if (Format == CF_BITMAP) {
            const QImage Image = QImage::fromData(BlockBytes(Data), "BMP");
            if (Image.isNull()) return false;
            FPending->setImageData(Image);
        } else if (const QString Type = MimeTypeOf(Format); !Type.isEmpty()) {
            FPending->setData(Type, BlockBytes(Data));
        } else {
            return false;
        }
        GlobalFree(Data);
        return true;
    }

private:
    // What the clipboard holds now: the data being placed, else the desktop's.
    const QMimeData* Current() {
        if (FPending) return FPending.get();
        if (FCleared) return nullptr;
        return QGuiApplication::clipboard()->mimeData();
    }
    void ReleaseServed() {
        for (HGLOBAL Block : FServed)
            GlobalFree(Block);
        FServed.clear();
    }

    std::unique_ptr<QMimeData> FPending;
    bool FCleared = false;
    std::vector<HGLOBAL> FServed; // blocks handed out, the clipboard's until closed
};

std::unique_ptr<TClipboardBackend> GInProcess;
bool GConnected = false;

} // namespace

// Only a richer picture than 256 colours is left to colour reduction.
QByteArray BitmapFormOf(QImage Image) {
    // Indexed and mono pictures already carry their palette and are written as they are; others
    // are counted first and fall back to 32 bits per pixel.
    if (Image.format() != QImage::Format_Indexed8 && Image.format() != QImage::Format_Mono) {
        QImage Indexed = ExactlyIndexed(Image);
        Image = Indexed.isNull() ? Image.convertToFormat(QImage::Format_RGB32) : Indexed;
    }
    QByteArray Bytes;
    QBuffer Buffer(&Bytes);
    Buffer.open(QIODevice::WriteOnly);
    if (!Image.save(&Buffer, "BMP")) return QByteArray();
    return Bytes;
}

void ConnectDesktopClipboard() {
    // A second connect would put the desktop backend itself into GInProcess and lose the one to
    // bring back.
    if (GConnected) return;
    GInProcess = SetClipboardBackend(std::make_unique<TDesktopClipboard>());
    GConnected = true;
}

void DisconnectDesktopClipboard() {
    if (!GConnected) return;
    SetClipboardBackend(std::move(GInProcess));
    GConnected = false;
}
