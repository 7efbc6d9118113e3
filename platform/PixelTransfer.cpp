/*
 * Copies, stretches, masks and fills pixel rectangles between surfaces of seven storage layouts.
 * TransferPixels clips the destination area, and two dispatch steps turn both layouts into
 * template arguments, so that the inner loops carry no test of the format. RunTransfer then maps
 * the columns, builds a value table for indexed sources and picks one row routine for each row: a
 * plain move, an unscaled copy, a scaled copy or a raster operation. These steps share one
 * TTransferJob, whose tables must be filled before a row is touched. Colours pass between layouts
 * as 0xRRGGBB, and indexed targets get the nearest palette entry.
 */
#include "platform/PixelTransfer.h"
#include "platform/ByteOrder.h"
#include "platform/NearestColor.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

TPixelStore StoreOf(TPixelFormat Format) {
    switch (Format) {
    case pf1bit:
        return TPixelStore::Bits1;
    case pf4bit:
        return TPixelStore::Bits4;
    case pf8bit:
        return TPixelStore::Bits8;
    case pf15bit:
        return TPixelStore::Rgb15;
    case pf16bit:
        return TPixelStore::Rgb16;
    case pf24bit:
        return TPixelStore::Rgb24;
    default:
        return TPixelStore::Rgb32; // pfDevice and pf32bit
    }
}

namespace {

using S = TPixelStore;

// Rests on the order of the enumeration: the three indexed stores must come before the direct
// ones. BytesPerPixel compares in the same way.
template <S Store> constexpr bool IsIndexed = Store <= S::Bits8;

// ---------------------------------------------------------------------------------------------
// Raw values: an index for the indexed stores, the stored word for the others.

template <S Store> inline uint32_t LoadRaw(const uint8_t* Row, int X) {
    // The leftmost pixel is the highest bit. Pixel 10 lies in byte 1, shifted right by 7 - 2 = 5.
    if constexpr (Store == S::Bits1) return (Row[X >> 3] >> (7 - (X & 7))) & 1;
    // Even pixels use the high half of the byte, odd ones the low half: pixel 5 is the low half of
    // byte 2.
    if constexpr (Store == S::Bits4) return (Row[X >> 1] >> ((X & 1) ? 0 : 4)) & 15;
    if constexpr (Store == S::Bits8) return Row[X];
    if constexpr (Store == S::Rgb15 || Store == S::Rgb16) return LoadLE16(Row + 2 * X);
    if constexpr (Store == S::Rgb24) return LoadLE24(Row + 3 * X);
    if constexpr (Store == S::Rgb32) return LoadLE24(Row + 4 * X); // the fourth byte is unused
}

// For the 1-bit and 4-bit stores the byte is read, changed and written back, because it also holds
// neighbouring pixels that must survive.
template <S Store> inline void StoreRaw(uint8_t* Row, int X, uint32_t V) {
    if constexpr (Store == S::Bits1) {
        uint8_t Bit = uint8_t(0x80 >> (X & 7));
        // Any value other than 0 sets the bit.
        Row[X >> 3] = uint8_t(V ? Row[X >> 3] | Bit : Row[X >> 3] & ~Bit);
    }
    if constexpr (Store == S::Bits4) {
        uint8_t& B = Row[X >> 1];
        B = (X & 1) ? uint8_t((B & 0xF0) | (V & 15)) : uint8_t((B & 0x0F) | (V & 15) << 4);
    }
    if constexpr (Store == S::Bits8) Row[X] = uint8_t(V);
    if constexpr (Store == S::Rgb15 || Store == S::Rgb16) StoreLE16(Row + 2 * X, V);
    if constexpr (Store == S::Rgb24) StoreLE24(Row + 3 * X, V);
    if constexpr (Store == S::Rgb32) StoreLE32(Row + 4 * X, V & 0xFFFFFF); // blue, green, red, 0
}

// Repeats the top bits in the low ones so that the full range is reached: 31 becomes 248 | 7 =
// 255, and 16 becomes 128 | 4 = 132.
inline uint32_t Expand5(uint32_t V) {
    return V << 3 | V >> 2;
}
// The same for six bits: 63 becomes 252 | 3 = 255, and 32 becomes 128 | 2 = 130.
inline uint32_t Expand6(uint32_t V) {
    return V << 2 | V >> 4;
}

// Direct stores only.
template <S Store> inline uint32_t RawToRgb(uint32_t Raw) {
    if constexpr (Store == S::Rgb15)
        return Expand5(Raw >> 10 & 31) << 16 | Expand5(Raw >> 5 & 31) << 8 | Expand5(Raw & 31);
    if constexpr (Store == S::Rgb16)
        return Expand5(Raw >> 11 & 31) << 16 | Expand6(Raw >> 5 & 63) << 8 | Expand5(Raw & 31);
    if constexpr (Store == S::Rgb24 || Store == S::Rgb32) return Raw;
    return 0;
}

// Drops the low bits without rounding. A value widened by Expand5 or Expand6 comes back unchanged,
// as 132 >> 3 is 16 again, so repeated transfers do not drift.
template <S Store> inline uint32_t RgbToRaw(uint32_t Rgb) {
    uint32_t R = Rgb >> 16 & 255, G = Rgb >> 8 & 255, B = Rgb & 255;
    if constexpr (Store == S::Rgb15) return (R >> 3) << 10 | (G >> 3) << 5 | B >> 3;
    // 0xFF8040 gives 31, 32 and 8 for the three channels, packed as 0xFC08.
    if constexpr (Store == S::Rgb16) return (R >> 3) << 11 | (G >> 2) << 5 | B >> 3;
    return Rgb & 0xFFFFFF;
}

// ---------------------------------------------------------------------------------------------
// Colour to palette index: the smallest squared distance, the lowest index on ties, remembered
// for the colours met before.

class TNearestIndex {
public:
    // Keeps a reference, so the surface must outlive this object, and its colours must not change
    // meanwhile, or remembered answers would be out of date.
    explicit TNearestIndex(const TPixelSurface& Target) : FTarget(Target) {}

    uint32_t operator()(uint32_t Rgb) {
        if (!FSlots) FSlots = std::make_unique<TSlot[]>(SlotCount);
        // Folds the higher bits into the 12 that choose one of 4096 slots. Each colour has a
        // single possible slot; two colours that share one replace each other, which costs another
        // search but never gives a wrong index.
        TSlot& Slot = FSlots[(Rgb ^ Rgb >> 11 ^ Rgb >> 19) & (SlotCount - 1)];
        // The slots start as zeros. The top bit set in a stored key tells black, whose value is 0,
        // from a slot not yet used.
        if (Slot.Key != (Rgb | Valid)) {
            Slot.Key = Rgb | Valid;
            Slot.Index = Search(Rgb);
        }
        return Slot.Index;
    }

private:
    static constexpr uint32_t Valid = 0x80000000;
    static constexpr size_t SlotCount = 4096;
    struct TSlot {
        uint32_t Key = 0;
        uint32_t Index = 0;
    };

    // Looks at the first ColorCount entries only, so table entries beyond them are never chosen.
    uint32_t Search(uint32_t Rgb) const {
        const auto& Colors = *FTarget.Colors;
        return uint32_t(NearestColorIndex(FTarget.ColorCount, int(Rgb >> 16 & 255),
                                          int(Rgb >> 8 & 255), int(Rgb & 255),
                                          [&](int i) { return Colors[size_t(i)]; }));
    }

    const TPixelSurface& FTarget;
    std::unique_ptr<TSlot[]> FSlots; // made on first use: direct stores never need it
};

template <S Store> inline uint32_t RgbToStore(TNearestIndex& Nearest, uint32_t Rgb) {
    if constexpr (IsIndexed<Store>)
        return Nearest(Rgb);
    else
        return RgbToRaw<Store>(Rgb);
}

// An indexed surface must have a colour table covering each index its depth can express, since the
// index is not checked here.
template <S Store> inline uint32_t StoreToRgb(const TPixelSurface& Surface, uint32_t Raw) {
    if constexpr (IsIndexed<Store>)
        return (*Surface.Colors)[Raw];
    else
        return RawToRgb<Store>(Raw);
}

// Works on colours, not palette indices. The inversions are cut to 24 bits because ~ also sets the
// top byte: white combined with 0x102030 by SrcInvert gives 0xEFDFCF.
inline uint32_t Combine(TRasterOp Op, uint32_t Src, uint32_t Dst) {
    switch (Op) {
    case TRasterOp::SrcInvert:
        return (Src ^ Dst) & 0xFFFFFF;
    case TRasterOp::SrcAnd:
        return Src & Dst;
    case TRasterOp::SrcPaint:
        return Src | Dst;
    case TRasterOp::NotSrcCopy:
        return ~Src & 0xFFFFFF;
    default:
        return Src;
    }
}

// ---------------------------------------------------------------------------------------------
// One transfer: the column and row maps, the value table and all row state in one record.

struct TTransferJob {
    // Src, Dst and T are held by reference, so they have to live as long as the job does.
    TTransferJob(const TPixelSurface& ASrc, const TPixelSurface& ADst, const TTransfer& AT)
        : Src(ASrc), Dst(ADst), T(AT), Nearest(ADst) {}

    const TPixelSurface& Src;
    const TPixelSurface& Dst;
    const TTransfer& T;
    TRect Area;                      // destination pixels that may change
    std::vector<int> SrcCols;        // per destination column: source column or -1
    std::vector<int> MaskCols;       // per destination column: mask column or -1
    std::array<uint32_t, 256> Lut{}; // indexed source: destination value of each index
    bool IdentityLut = false;
    // Unscaled: columns Begin..End-1 of the area take source columns SrcShift + i and mask
    // columns MaskShift + i.
    bool Unscaled = false;
    int Begin = 0, End = 0;
    int64_t SrcShift = 0, MaskShift = 0;
    TNearestIndex Nearest;
};

// Widened first, because the distance between two 32-bit coordinates may not fit an int.
inline int64_t Span(int Start, int End) {
    return int64_t(End) - Start;
}

// The source coordinate under the centre of destination coordinate D; 128 bits because the
// rectangles may be anywhere in the 32-bit plane.
inline int64_t MapCoordinate(int64_t D, int64_t DstStart, int64_t DstSize, int64_t SrcStart,
                             int64_t SrcSize) {
    // Doubling both sides puts the sample at the pixel's centre without fractions. Stretching 4
    // columns to 8, column 5 takes 11 * 4 / 16 = 2; shrinking 8 to 4, column 1 takes 3 * 8 / 8 =
    // 3. D lies inside the destination rectangle, so the offset is not negative and the division
    // rounds down.
    __int128 Offset = __int128(2 * (D - DstStart) + 1) * SrcSize / (2 * DstSize);
    return SrcStart + int64_t(Offset);
}

int SourceRowOf(const TTransferJob& J, int Y) {
    int64_t Sy = MapCoordinate(Y, J.T.Dest.Top, Span(J.T.Dest.Top, J.T.Dest.Bottom), J.T.Source.Top,
                               Span(J.T.Source.Top, J.T.Source.Bottom));
    // A row outside the source surface answers -1, and RunTransfer then leaves the destination row
    // alone.
    return Sy >= 0 && Sy < J.Src.Height ? int(Sy) : -1;
}

const uint8_t* MaskRowOf(const TTransferJob& J, int Sy) {
    if (J.T.Mask == nullptr) return nullptr;
    // The mask follows the source row, not the destination row, so it is stretched together with
    // the picture. MaskOrigin.Y is the mask row that belongs to Source.Top. Rows beyond the mask
    // give null, which the row routines treat as opaque.
    int64_t My = int64_t(Sy) - J.T.Source.Top + J.T.MaskOrigin.Y;
    return My >= 0 && My < J.T.Mask->Height() ? J.T.Mask->ScanLine(int(My)) : nullptr;
}

// Works out the columns once for all rows. It must run before CanMoveRows and the row routines,
// which rely on its tables and on the unscaled range.
void MapColumns(TTransferJob& J) {
    int Count = J.Area.Width();
    J.SrcCols.resize(size_t(Count));
    // Columns outside the source or the mask keep -1; for the mask that means opaque.
    J.MaskCols.assign(size_t(Count), -1);
    for (int i = 0; i < Count; ++i) {
        int64_t Sx =
            MapCoordinate(J.Area.Left + i, J.T.Dest.Left, Span(J.T.Dest.Left, J.T.Dest.Right),
                          J.T.Source.Left, Span(J.T.Source.Left, J.T.Source.Right));
        bool Inside = Sx >= 0 && Sx < J.Src.Width;
        J.SrcCols[size_t(i)] = Inside ? int(Sx) : -1;
        if (J.T.Mask == nullptr || !Inside) continue;
        int64_t Mx = Sx - J.T.Source.Left + J.T.MaskOrigin.X;
        if (Mx >= 0 && Mx < J.T.Mask->Width()) J.MaskCols[size_t(i)] = int(Mx);
    }
    // Just the widths are compared. Rows are mapped one at a time, so a picture stretched only in
    // height still takes the unscaled row routine.
    J.Unscaled = Span(J.T.Source.Left, J.T.Source.Right) == Span(J.T.Dest.Left, J.T.Dest.Right);
    if (!J.Unscaled) return;
    // The source columns then run on one by one, so the inside ones form one range.
    J.SrcShift = int64_t(J.T.Source.Left) - J.T.Dest.Left + J.Area.Left;
    // Turns a source column into one relative to Source.Left, then into a mask column.
    J.MaskShift = J.SrcShift - J.T.Source.Left + J.T.MaskOrigin.X;
    // Begin and End mark the columns that have a source pixel. With ten columns, SrcShift -3 and a
    // source 5 wide, Begin is 3 and End is 5 + 3 = 8. The lower bound of Begin in the second clamp
    // leaves an empty range, not a reversed one, when nothing lies inside.
    J.Begin = int(std::clamp<int64_t>(-J.SrcShift, 0, Count));
    J.End = int(std::clamp<int64_t>(J.Src.Width - J.SrcShift, J.Begin, Count));
}

template <S Store> constexpr int IndexBits = Store == S::Bits1 ? 1 : Store == S::Bits4 ? 4 : 8;

// An indexed source meets the destination through one value per index.
template <S Src, S Dst> void BuildLut(TTransferJob& J) {
    constexpr int Count = 1 << IndexBits<Src>;
    // With one shared palette the indices are passed on unchanged. A colour search would answer
    // the first of two equal entries and so alter pixels that use the second.
    bool SameTable = Src == Dst && J.Src.PaletteIdentity != nullptr &&
                     J.Src.PaletteIdentity == J.Dst.PaletteIdentity;
    J.IdentityLut = SameTable;
    // Fills the entry of each index the source depth can express, 2, 16 or 256, so a row loop can
    // look up a raw value without a range check.
    for (int i = 0; i < Count; ++i)
        J.Lut[size_t(i)] =
            SameTable ? uint32_t(i) : RgbToStore<Dst>(J.Nearest, (*J.Src.Colors)[size_t(i)]);
}

// True means that the destination pixel stays as it is. A missing mask row or column counts as
// opaque.
inline bool Masked(const uint8_t* MaskRow, int Mx) {
    return MaskRow != nullptr && Mx >= 0 && (MaskRow[Mx >> 3] & (0x80 >> (Mx & 7))) != 0;
}

// The value of a source pixel in the destination's store.
template <S Src, S Dst>
inline uint32_t Translate(TTransferJob& J, const uint32_t* Lut, uint32_t Raw) {
    if constexpr (IsIndexed<Src>)
        return Lut[Raw];
    else
        return RgbToStore<Dst>(J.Nearest, RawToRgb<Src>(Raw));
}

template <S Src, S Dst>
void CopyRow(TTransferJob& J, const uint8_t* SrcRow, uint8_t* DstRow, const uint8_t* MaskRow) {
    const int* SrcCols = J.SrcCols.data();
    const int* MaskCols = J.MaskCols.data();
    const uint32_t* Lut = J.Lut.data();
    const int Count = J.Area.Width(), Left = J.Area.Left;
    for (int i = 0; i < Count; ++i) {
        int Sx = SrcCols[i];
        // Skipped pixels are not written at all, so the destination shows through.
        if (Sx < 0 || Masked(MaskRow, MaskCols[i])) continue;
        StoreRaw<Dst>(DstRow, Left + i, Translate<Src, Dst>(J, Lut, LoadRaw<Src>(SrcRow, Sx)));
    }
}

// The same without the column tables: an unscaled row is the hot path of drawing a frame. The
// mask is taken a byte at a time where the columns line up with its bytes, so that runs of
// opaque or transparent pixels cost no test per pixel.
template <S Src, S Dst>
void CopyRowUnscaled(TTransferJob& J, const uint8_t* SrcRow, uint8_t* DstRow,
                     const uint8_t* MaskRow) {
    // Locals, so that the stores cannot make the compiler reload them.
    const int Left = J.Area.Left, End = J.End;
    const int64_t SrcShift = J.SrcShift, MaskShift = J.MaskShift;
    // Zero without a mask row, so the range tests below stop before MaskRow is dereferenced.
    const int64_t MaskWidth = MaskRow != nullptr ? J.T.Mask->Width() : 0;
    const uint32_t* Lut = J.Lut.data();
    // The mask bits of the 8 columns from i on (i + MaskShift a multiple of 8); none outside.
    auto MaskByte = [&](int i) -> uint32_t {
        int64_t Mx = MaskShift + i;
        // Mx is a multiple of 8 here, so a negative one means that all eight columns lie before
        // the mask.
        if (Mx < 0 || Mx >= MaskWidth) return 0;
        uint32_t Bits = MaskRow[Mx >> 3];
        // Clears the padding bits behind the mask's last column. For a mask 13 wide and Mx 8,
        // 0xFF00 >> 5 leaves 0xF8 within the byte, which keeps five columns.
        return Mx + 8 > MaskWidth ? Bits & (0xFF00u >> (MaskWidth - Mx)) : Bits;
    };
    auto CopyPixel = [&](int i) {
        StoreRaw<Dst>(DstRow, Left + i,
                      Translate<Src, Dst>(J, Lut, LoadRaw<Src>(SrcRow, int(SrcShift + i))));
    };
    // Between 24 and 32 bits without a mask, the bytes move as they are (the fourth is 0).
    if constexpr ((Src == S::Rgb32 && Dst == S::Rgb24) || (Src == S::Rgb24 && Dst == S::Rgb32)) {
        // A mask would have to be tested for each pixel, so this shortcut serves unmasked rows
        // alone.
        if (MaskRow == nullptr) {
            constexpr int In = Src == S::Rgb32 ? 4 : 3, Out = Dst == S::Rgb32 ? 4 : 3;
            const uint8_t* From = SrcRow + (SrcShift + J.Begin) * In;
            uint8_t* To = DstRow + int64_t(Left + J.Begin) * Out;
            int k = J.Begin;
            if constexpr (In == 4) {
                // Four bytes at a time, the fourth overwritten by the next pixel: one load and
                // one store a pixel, all but the last.
                for (; k + 1 < End; ++k, From += In, To += Out)
                    std::memcpy(To, From, 4);
            }
            // Moves the bytes one by one. For the last pixel of a 32 to 24 bit copy this matters:
            // a fourth byte would fall on the pixel after the area or beyond the row.
            for (; k < End; ++k, From += In, To += Out) {
                To[0] = From[0];
                To[1] = From[1];
                To[2] = From[2];
                if constexpr (Out == 4) To[3] = 0;
            }
            return;
        }
    }
    int i = J.Begin;
    // Single steps until the mask column is a multiple of 8. With MaskShift 3 and Begin 0, columns
    // 0 to 4 are done here and the byte loop starts at column 5, which is mask column 8.
    for (; i < End && ((MaskShift + i) & 7) != 0; ++i) {
        int64_t Mx = MaskShift + i;
        if (Mx < 0 || Mx >= MaskWidth || !(MaskRow[Mx >> 3] & (0x80 >> (Mx & 7)))) CopyPixel(i);
    }
    for (; i < End; i += 8) {
        uint32_t Bits = MaskByte(i);
        int Count = std::min(8, End - i);
        // Eight opaque columns are copied without testing bits. A byte of 0xFF falls through both
        // branches and writes nothing; mixed bytes, and a last group shorter than eight, are
        // tested bit by bit.
        if (Bits == 0 && Count == 8) {
            for (int k = 0; k < 8; ++k)
                CopyPixel(i + k);
        } else if (Bits != 0xFF) {
            for (int k = 0; k < Count; ++k)
                if (!(Bits & (0x80u >> k))) CopyPixel(i + k);
        }
    }
}

// Handles the operations other than a source copy. Both pixels are turned into colours, combined,
// and converted back to the destination's store, since combining palette indices would give
// unrelated colours.
template <S Src, S Dst>
void CombineRow(TTransferJob& J, const uint8_t* SrcRow, uint8_t* DstRow, const uint8_t* MaskRow) {
    const int Count = J.Area.Width(), Left = J.Area.Left;
    for (int i = 0; i < Count; ++i) {
        int Sx = J.SrcCols[size_t(i)];
        if (Sx < 0 || Masked(MaskRow, J.MaskCols[size_t(i)])) continue;
        uint32_t SrcRgb = StoreToRgb<Src>(J.Src, LoadRaw<Src>(SrcRow, Sx));
        uint32_t DstRgb = StoreToRgb<Dst>(J.Dst, LoadRaw<Dst>(DstRow, Left + i));
        StoreRaw<Dst>(DstRow, Left + i,
                      RgbToStore<Dst>(J.Nearest, Combine(J.T.Op, SrcRgb, DstRgb)));
    }
}

// Answers 0 for the stores that pack several pixels into one byte; their rows cannot be moved as
// whole bytes.
constexpr int BytesPerPixel(S Store) {
    return Store == S::Bits8   ? 1
           : Store <= S::Bits4 ? 0
           : Store <= S::Rgb16 ? 2
           : Store == S::Rgb24 ? 3
                               : 4;
}

// Same store, same size, no mask, source copy and nothing to translate: whole rows move.
template <S Src, S Dst> bool CanMoveRows(const TTransferJob& J) {
    if constexpr (Src != Dst || BytesPerPixel(Src) == 0) {
        return false;
    } else {
        // With equal widths the source columns run on one by one, so if the first and the last are
        // inside, those between are too. An indexed source also needs the identity table, as raw
        // indices are moved. The area is not empty here, so front and back exist.
        return J.T.Op == TRasterOp::SrcCopy && J.T.Mask == nullptr &&
               Span(J.T.Source.Left, J.T.Source.Right) == Span(J.T.Dest.Left, J.T.Dest.Right) &&
               (!IsIndexed<Src> || J.IdentityLut) && J.SrcCols.front() >= 0 &&
               J.SrcCols.back() >= 0;
    }
}

// The order matters: the columns come first, then the value table, because CanMoveRows reads both
// SrcCols and IdentityLut. Its answer holds for all rows, so it is asked once.
template <S Src, S Dst> void RunTransfer(TTransferJob& J) {
    MapColumns(J);
    if constexpr (IsIndexed<Src>) BuildLut<Src, Dst>(J);
    bool MoveRows = CanMoveRows<Src, Dst>(J);
    for (int Y = J.Area.Top; Y < J.Area.Bottom; ++Y) {
        int Sy = SourceRowOf(J, Y);
        if (Sy < 0) continue;
        const uint8_t* SrcRow = J.Src.Row(Sy);
        uint8_t* DstRow = J.Dst.Row(Y);
        if (MoveRows) {
            // Whole bytes per pixel, so the column offsets can be scaled directly; CanMoveRows is
            // false for the packed stores, where this is 0.
            constexpr int N = BytesPerPixel(Src);
            std::memmove(DstRow + int64_t(J.Area.Left) * N, SrcRow + int64_t(J.SrcCols[0]) * N,
                         size_t(J.Area.Width()) * N);
        } else if (J.T.Op == TRasterOp::SrcCopy && J.Unscaled) {
            CopyRowUnscaled<Src, Dst>(J, SrcRow, DstRow, MaskRowOf(J, Sy));
        } else if (J.T.Op == TRasterOp::SrcCopy) {
            CopyRow<Src, Dst>(J, SrcRow, DstRow, MaskRowOf(J, Sy));
        } else {
            CombineRow<Src, Dst>(J, SrcRow, DstRow, MaskRowOf(J, Sy));
        }
    }
}

// The second of the two dispatch steps. Together with WithStore it makes one RunTransfer for each
// pair of source and destination stores, 49 in all.
template <S Src> void DispatchDestination(TTransferJob& J) {
    switch (J.Dst.Store) {
    case S::Bits1:
        return RunTransfer<Src, S::Bits1>(J);
    case S::Bits4:
        return RunTransfer<Src, S::Bits4>(J);
    case S::Bits8:
        return RunTransfer<Src, S::Bits8>(J);
    case S::Rgb15:
        return RunTransfer<Src, S::Rgb15>(J);
    case S::Rgb16:
        return RunTransfer<Src, S::Rgb16>(J);
    case S::Rgb24:
        return RunTransfer<Src, S::Rgb24>(J);
    case S::Rgb32:
        return RunTransfer<Src, S::Rgb32>(J);
    }
}

// Runs F with the store as a compile-time value.
template <class F> decltype(auto) WithStore(S Store, F&& Action) {
    switch (Store) {
    case S::Bits1:
        return Action(std::integral_constant<S, S::Bits1>());
    case S::Bits4:
        return Action(std::integral_constant<S, S::Bits4>());
    case S::Bits8:
        return Action(std::integral_constant<S, S::Bits8>());
    case S::Rgb15:
        return Action(std::integral_constant<S, S::Rgb15>());
    case S::Rgb16:
        return Action(std::integral_constant<S, S::Rgb16>());
    case S::Rgb24:
        return Action(std::integral_constant<S, S::Rgb24>());
    default:
        return Action(std::integral_constant<S, S::Rgb32>());
    }
}

// Limits Dest to the clip rectangle and to the surface, so that later code can write without
// bounds checks. False means that no pixel is left.
bool ClipArea(TRect& Area, const TRect& Dest, const TRect& Clip, const TPixelSurface& Dst) {
    TRect Bounds{0, 0, Dst.Width, Dst.Height};
    return IntersectRect(Area, Dest, Clip) && IntersectRect(Area, Area, Bounds);
}

} // namespace

void TransferPixels(const TPixelSurface& Src, const TPixelSurface& Dst, const TTransfer& T) {
    if (T.Dest.IsEmpty() || T.Source.IsEmpty() || Src.Bits == nullptr || Dst.Bits == nullptr)
        return;
    // Copying within one bitmap reads from a snapshot, so overlapping rows stay intact.
    std::vector<uint8_t> Snapshot;
    // A copy of the surface record, so that its Bits can point to the snapshot while the caller's
    // surface stays unchanged. Snapshot is declared before the job and so outlives it.
    TPixelSurface Source = Src;
    if (Src.Bits == Dst.Bits) {
        Snapshot.assign(Src.Bits, Src.Bits + Src.Stride * Src.Height);
        Source.Bits = Snapshot.data();
    }
    TTransferJob Job(Source, Dst, T);
    // Only the area is clipped. The mapping still uses the full T.Dest and T.Source, so clipping
    // neither shifts nor rescales the picture.
    if (!ClipArea(Job.Area, T.Dest, T.Clip, Dst)) return;
    WithStore(Src.Store, [&](auto Store) { DispatchDestination<Store.value>(Job); });
}

// Fills the part of R that lies on the surface; R serves as its own clip rectangle. A surface
// without bits is left alone.
void FillPixels(const TPixelSurface& Dst, const TRect& R, uint32_t Rgb) {
    TRect Area;
    if (Dst.Bits == nullptr || !ClipArea(Area, R, R, Dst)) return;
    WithStore(Dst.Store, [&](auto Store) {
        constexpr S D = Store.value;
        TNearestIndex Nearest(Dst);
        // The colour is converted once for the whole fill, so an indexed surface needs a single
        // palette search.
        uint32_t Raw = RgbToStore<D>(Nearest, Rgb);
        for (int Y = Area.Top; Y < Area.Bottom; ++Y) {
            uint8_t* Row = Dst.Row(Y);
            if constexpr (D == S::Bits8) {
                // One byte is one pixel here, so a row can be set in a single call.
                std::memset(Row + Area.Left, int(Raw), size_t(Area.Width()));
            } else {
                for (int X = Area.Left; X < Area.Right; ++X)
                    StoreRaw<D>(Row, X, Raw);
            }
        }
    });
}

// Does no range check: X and Y must lie on the surface. For an indexed store the palette colour is
// returned, not the index.
uint32_t ReadPixel(const TPixelSurface& Surface, int X, int Y) {
    return WithStore(Surface.Store, [&](auto Store) {
        constexpr S D = Store.value;
        return StoreToRgb<D>(Surface, LoadRaw<D>(Surface.Row(Y), X));
    });
}

// A fill one pixel in size, so a point outside the surface is ignored, unlike in ReadPixel.
void WritePixel(const TPixelSurface& Surface, int X, int Y, uint32_t Rgb) {
    FillPixels(Surface, Rect(X, Y, X + 1, Y + 1), Rgb);
}

// Out must have room for Surface.Width values, and Y must be a row of the surface.
void ReadRowColors(const TPixelSurface& Surface, int Y, uint32_t* Out) {
    WithStore(Surface.Store, [&](auto Store) {
        constexpr S D = Store.value;
        const uint8_t* Row = Surface.Row(Y);
        for (int X = 0; X < Surface.Width; ++X)
            Out[X] = StoreToRgb<D>(Surface, LoadRaw<D>(Row, X));
    });
}

// Scans all pixels of an indexed surface for the largest index in use. Direct stores and surfaces
// without pixels answer 0, the same as an image that uses index 0 alone.
uint32_t HighestIndex(const TPixelSurface& Surface) {
    return WithStore(Surface.Store, [&](auto Store) -> uint32_t {
        constexpr S D = Store.value;
        uint32_t Highest = 0;
        if constexpr (IsIndexed<D>) {
            // The width test keeps max_element from getting an empty range, whose result must not
            // be dereferenced.
            for (int Y = 0; Y < Surface.Height && Surface.Width > 0; ++Y) {
                const uint8_t* Row = Surface.Row(Y);
                if constexpr (D == S::Bits8)
                    Highest =
                        std::max<uint32_t>(Highest, *std::max_element(Row, Row + Surface.Width));
                else
                    for (int X = 0; X < Surface.Width; ++X)
                        Highest = std::max(Highest, LoadRaw<D>(Row, X));
            }
        }
        return Highest;
    });
}
