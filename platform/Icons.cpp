// The icon file format: a directory of images, each a device-independent bitmap of twice the
// icon's height (the colour rows, then the AND mask rows) or a PNG stream.
#include "platform/Icons.h"

#include "platform/ByteOrder.h"
#include "platform/Canvas.h"

#include <cstring>
#include <vector>

namespace {

constexpr int DirectorySize = 6;
constexpr int DirectoryEntrySize = 16;
constexpr int InfoHeaderSize = 40;
constexpr uint16_t IconResourceType = 1;
constexpr uint32_t BI_RGB = 0;
constexpr uint8_t PNGSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

inline constexpr const char* SChangeIconSize = "Cannot change the size of an icon";

[[noreturn]] void Fail(const char* Message) {
    throw EInvalidGraphic(Message);
}

// A stream that delivers fewer bytes than asked for raises SIconTruncated, so callers can use the
// whole buffer afterwards. A Count of zero or less reads nothing and leaves Buffer as it was.
void ReadFully(TStream& Stream, void* Buffer, int64_t Count) {
    if (Count > 0 && Stream.Read(Buffer, Count) != Count) Fail(SIconTruncated);
}

// What an image's own header says; the directory's size and depth fields are often wrong.
struct TIconImage {
    // Counted from where the icon starts in the stream, which need not be position 0; every seek
    // therefore adds Start.
    uint32_t Offset = 0;
    uint32_t Size = 0;
    bool PNG = false;
    int64_t Width = 0;
    int64_t Height = 0; // of the icon: half the bitmap's
    int Bits = 0;
};

bool IsSupportedDepth(int Bits) {
    return Bits == 1 || Bits == 4 || Bits == 8 || Bits == 24 || Bits == 32;
}

// The default case stands for 32 bits: ReadImageHeader has already refused depths that
// IsSupportedDepth does not know.
TPixelFormat FormatForDepth(int Bits) {
    switch (Bits) {
    case 1:
        return pf1bit;
    case 4:
        return pf4bit;
    case 8:
        return pf8bit;
    case 24:
        return pf24bit;
    default:
        return pf32bit;
    }
}

// The directory, with every entry's image lying inside the data.
std::vector<TIconImage> ReadDirectory(TStream& Stream, int64_t Available) {
    uint8_t Head[DirectorySize];
    ReadFully(Stream, Head, DirectorySize);
    const int Count = LoadLE16(Head + 4);
    if (LoadLE16(Head) != 0 || LoadLE16(Head + 2) != IconResourceType || Count == 0)
        Fail(SIconInvalidDirectory);
    // Three entries, for example, end at 6 + 3 * 16 = 54. The end is checked against the data
    // before Entries is allocated, so a large count in a short file costs no memory.
    const int64_t DirectoryEnd = DirectorySize + int64_t(Count) * DirectoryEntrySize;
    if (DirectoryEnd > Available) Fail(SIconTruncated);
    std::vector<uint8_t> Entries(size_t(Count) * DirectoryEntrySize);
    ReadFully(Stream, Entries.data(), int64_t(Entries.size()));
    std::vector<TIconImage> Images(static_cast<size_t>(Count));
    for (int i = 0; i < Count; ++i) {
        const uint8_t* E = Entries.data() + i * DirectoryEntrySize;
        TIconImage& Image = Images[size_t(i)];
        Image.Size = LoadLE32(E + 8);
        Image.Offset = LoadLE32(E + 12);
        // The sum is taken in 64 bits, since two large 32-bit fields could wrap round to a small
        // number and pass. An offset below DirectoryEnd would make the image overlap the directory
        // itself.
        if (Image.Offset < DirectoryEnd || int64_t(Image.Offset) + Image.Size > Available)
            Fail(SIconInvalidDirectory);
    }
    return Images;
}

void ReadImageHeader(TStream& Stream, int64_t Start, TIconImage& Image) {
    // Zeroed because an image shorter than 40 bytes fills just part of it; the field loads below
    // then read zeros until the size test refuses the image.
    uint8_t H[InfoHeaderSize] = {};
    if (Image.Size < sizeof(PNGSignature)) Fail(SIconInvalidImage);
    Stream.SetPosition(Start + Image.Offset);
    ReadFully(Stream, H, std::min<int64_t>(Image.Size, InfoHeaderSize));
    if (std::memcmp(H, PNGSignature, sizeof(PNGSignature)) == 0) {
        Image.PNG = true;
        return;
    }
    const int32_t Width = int32_t(LoadLE32(H + 4)), BitmapHeight = int32_t(LoadLE32(H + 8));
    // The header's own size must lie between 40 and the entry's size, because the colour table is
    // later looked for right behind it. A negative height, which marks top-down rows, is refused,
    // as the row readers count from the bottom. The height must be at least 2 so that half of it
    // is not zero.
    if (Image.Size < InfoHeaderSize || LoadLE32(H) < InfoHeaderSize || LoadLE32(H) > Image.Size ||
        Width <= 0 || BitmapHeight < 2 || LoadLE16(H + 12) != 1 || LoadLE32(H + 16) != BI_RGB)
        Fail(SIconInvalidImage);
    Image.Bits = LoadLE16(H + 14);
    if (!IsSupportedDepth(Image.Bits)) Fail(SIconUnsupportedDepth);
    Image.Width = Width;
    // The stored height covers colour rows and mask rows: 64 gives an icon 32 high. An odd height
    // rounds down.
    Image.Height = BitmapHeight / 2;
}

// The most pixels win, then the greater depth, then the earlier entry.
const TIconImage& ChooseImage(const std::vector<TIconImage>& Images) {
    const TIconImage* Best = nullptr;
    for (const TIconImage& Image : Images) {
        // PNG entries carry no width, height or depth here, so they cannot be compared. If nothing
        // else is present, the search ends in SIconPNGUnsupported.
        if (Image.PNG) continue;
        if (Best == nullptr) {
            Best = &Image;
            continue;
        }
        // Both products are 64-bit; width and height come from 32-bit fields and could overflow an
        // int. The strict comparisons keep the earlier entry on a full tie.
        const int64_t Pixels = Image.Width * Image.Height, BestPixels = Best->Width * Best->Height;
        if (Pixels > BestPixels || (Pixels == BestPixels && Image.Bits > Best->Bits)) Best = &Image;
    }
    if (Best == nullptr) Fail(SIconPNGUnsupported);
    // The reference points into Images, so the caller's vector must stay alive and unresized while
    // it is used.
    return *Best;
}

HPALETTE ReadPalette(const uint8_t* Quads, int Count) {
    TLogPalette Log;
    for (int i = 0; i < Count; ++i) {
        const uint8_t* Q = Quads + 4 * i;
        // The file stores blue, green, red and a spare byte; the palette entry wants red first.
        Log.palPalEntry.push_back({Q[2], Q[1], Q[0], 0});
    }
    return CreatePalette(Log);
}

// Rows are stored bottom-up; the mask's are padded to 32 bits, ours to 16.
std::unique_ptr<TMonoBitmap> ReadAndMask(const uint8_t* Rows, int64_t Stride, int Width,
                                         int Height) {
    auto Mask = std::make_unique<TMonoBitmap>(Width, Height);
    const int Used = (Width + 7) / 8;
    // Keeps the bits of the last byte that belong to the picture. Width 20 uses 3 bytes and gives
    // 0xFF << 4, cut to 0xF0; for width 16 the outer remainder turns a shift of 8 into 0, so all
    // bits stay.
    const uint8_t LastBits = uint8_t(0xFF << ((8 - Width % 8) % 8));
    for (int Y = 0; Y < Height; ++Y) {
        uint8_t* Target = Mask->ScanLine(Y);
        std::memcpy(Target, Rows + int64_t(Height - 1 - Y) * Stride, size_t(Used));
        Target[Used - 1] &= LastBits;
    }
    return Mask;
}

// Builds the mask from the fourth byte of each pixel. Just an alpha of exactly 0 counts as
// transparent; a value of 1 already makes the pixel fully opaque, since the mask has one bit per
// pixel.
std::unique_ptr<TMonoBitmap> AlphaMask(const uint8_t* Rows, int64_t Stride, int Width, int Height) {
    auto Mask = std::make_unique<TMonoBitmap>(Width, Height);
    for (int Y = 0; Y < Height; ++Y) {
        const uint8_t* Row = Rows + int64_t(Height - 1 - Y) * Stride;
        for (int X = 0; X < Width; ++X)
            if (Row[4 * X + 3] == 0) Mask->SetPixel(X, Y, true);
    }
    return Mask;
}

} // namespace

TIcon::TIcon() = default;
TIcon::~TIcon() = default;

TGraphicClass TIcon::ClassInfo() {
    static const TGraphicClassInfo Info{"TIcon",
                                        [] { return std::unique_ptr<TGraphic>(new TIcon); }};
    return &Info;
}

void TIcon::Assign(TPersistent* Source) {
    if (Source == this) return;
    if (Source == nullptr) {
        FPixels.reset();
        FMask.reset();
        Changed(this);
        return;
    }
    if (auto* Other = dynamic_cast<TIcon*>(Source)) {
        // The copies are made in locals and moved in at the end, so an exception on the way leaves
        // this icon unchanged. FMask can be dereferenced because it is set whenever FPixels is.
        std::unique_ptr<TBitmap> Pixels;
        std::unique_ptr<TMonoBitmap> Mask;
        if (Other->FPixels) {
            Pixels = std::make_unique<TBitmap>();
            Pixels->Assign(Other->FPixels.get());
            Mask = std::make_unique<TMonoBitmap>(*Other->FMask);
        }
        FPixels = std::move(Pixels);
        FMask = std::move(Mask);
        Changed(this);
        return;
    }
    TGraphic::Assign(Source);
}

void TIcon::Draw(TCanvas* ACanvas, const TRect& Rect) {
    if (ACanvas == nullptr || GetEmpty()) return;
    ACanvas->MaskedCopy(Rect, *FPixels, TRect{0, 0, FPixels->Width(), FPixels->Height()}, *FMask,
                        {0, 0});
}

void TIcon::SetHeight(int) {
    throw EInvalidGraphicOperation(SChangeIconSize);
}

void TIcon::SetWidth(int) {
    throw EInvalidGraphicOperation(SChangeIconSize);
}

void TIcon::SetImage(std::unique_ptr<TBitmap> Pixels, std::unique_ptr<TMonoBitmap> Mask) {
    // Guards the rule the rest of the class relies on: picture and mask are both present with
    // equal sizes, or both absent.
    if (!Pixels || !Mask || Pixels->Empty() || Mask->Width() != Pixels->Width() ||
        Mask->Height() != Pixels->Height())
        throw EInvalidGraphicOperation(SIconInvalidImage);
    FPixels = std::move(Pixels);
    FMask = std::move(Mask);
    Changed(this);
}

// Reads the directory, then each image's header, and only then the full data of the chosen image.
// The icon starts at the stream's current position, and after a successful load the stream stands
// at the end of the chosen image's bytes.
void TIcon::LoadFromStream(TStream& Stream) {
    const int64_t Start = Stream.Position();
    const int64_t Available = Stream.Size() - Start;
    std::vector<TIconImage> Images = ReadDirectory(Stream, Available);
    for (TIconImage& Image : Images)
        ReadImageHeader(Stream, Start, Image);
    const TIconImage& Image = ChooseImage(Images);

    // Everything the image needs must lie inside its entry before anything is allocated.
    std::vector<uint8_t> Data = GuardAllocation([&] { return std::vector<uint8_t>(Image.Size); });
    // Reading the headers has moved the stream, so the chosen image is sought afresh and read from
    // its own header on.
    Stream.SetPosition(Start + Image.Offset);
    ReadFully(Stream, Data.data(), Image.Size);
    const int64_t Size = Image.Size;
    // A stored colour count of 0 means the full table for the depth, so 4 bits give 16 colours.
    // Depths above 8 bits take no table.
    const int Colors =
        Image.Bits <= 8
            ? int(LoadLE32(Data.data() + 32) != 0 ? LoadLE32(Data.data() + 32) : 1u << Image.Bits)
            : 0;
    // A stored count too large for an int turns negative in the cast and is caught here too.
    if (Image.Bits <= 8 && (Colors <= 0 || Colors > 1 << Image.Bits)) Fail(SIconInvalidImage);
    const int64_t ColorStart = LoadLE32(Data.data()), PixelStart = ColorStart + 4 * int64_t(Colors);
    const int64_t Stride = BytesPerScanline(Image.Width, Image.Bits);
    const int64_t MaskStride = BytesPerScanline(Image.Width, 1);
    // Dividing the space left avoids a product of stride and height that might overflow. A 32 by
    // 32 icon of 4 bits has its pixels at 40 + 4 * 16 = 104, 512 bytes of colour rows, its mask at
    // 616 and 128 bytes of mask, so it needs 744 bytes.
    if (PixelStart > Size || Stride > (Size - PixelStart) / Image.Height) Fail(SIconTruncated);
    const int64_t MaskStart = PixelStart + Stride * Image.Height;
    // A 32-bit image says with its alpha which pixels are transparent; its AND mask may be
    // missing.
    const bool HasAndMask = MaskStride <= (Size - MaskStart) / Image.Height;
    if (!HasAndMask && Image.Bits != 32) Fail(SIconTruncated);

    const int Width = int(Image.Width), Height = int(Image.Height);
    const uint8_t* Rows = Data.data() + PixelStart;
    std::unique_ptr<TMonoBitmap> Mask =
        Image.Bits == 32 ? AlphaMask(Rows, Stride, Width, Height)
                         : ReadAndMask(Data.data() + MaskStart, MaskStride, Width, Height);
    auto Copy =
        GuardAllocation([&] { return std::make_unique<uint8_t[]>(size_t(Stride * Height)); });
    std::memcpy(Copy.get(), Rows, size_t(Stride * Height));
    auto Pixels = std::make_unique<TBitmap>();
    Pixels->TakeBottomUpRows(Width, Height, FormatForDepth(Image.Bits),
                             ReadPalette(Data.data() + ColorStart, Colors), std::move(Copy));
    // The file may hold fewer colours than the depth can index, so pixels can name entries beyond
    // the palette just read.
    Pixels->CoverIndicesWithPalette();
    // The members change only after the steps that read and check the data, so a failed load keeps
    // the former picture.
    FPixels = std::move(Pixels);
    FMask = std::move(Mask);
    Changed(this);
}

void TIcon::SaveToStream(TStream&) {
    throw EInvalidGraphicOperation(SIconSaveUnsupported);
}

// On false, Info is left as it was. The pointers stay the icon's property and go stale when it is
// loaded, assigned or given another image, or destroyed.
bool GetIconInfo(TIcon* Icon, TIconInfo& Info) {
    if (Icon == nullptr || Icon->Empty()) return false;
    Info.Color = Icon->Pixels();
    Info.Mask = Icon->Mask();
    return true;
}
