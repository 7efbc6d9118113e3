#include "gif/reduction/ReduceToPalette.h"

#include "gif/frames/TColorLookup.h"
#include "gif/frames/TDIB.h"
#include "gif/frames/TDitherEngine.h"
#include "gif/reduction/FixedPalettes.h"
#include "gif/reduction/TColorQuantizer.h"
#include "gif/reduction/TRefinedDitherer.h"
#include "gif/reduction/TRefinedQuantizer.h"

#include <algorithm>

namespace {

constexpr int QuantizeDepth = 8;
constexpr int SystemQuantizeColors = 256;

// The working objects of one reduction. They are freed in the order lookup, dither engine,
// writer, reader, palette, whichever exist, also when the work fails. A writer that was not
// committed leaves the result untouched.
struct TReductionWork {
    HPALETTE Palette;
    std::unique_ptr<TDIBReader> Reader;
    std::unique_ptr<TDIBWriter> Writer;
    std::unique_ptr<TDitherEngine> Engine;
    std::unique_ptr<TColorLookup> Lookup;

    TReductionWork() = default;
    TReductionWork(const TReductionWork&) = delete;
    TReductionWork& operator=(const TReductionWork&) = delete;
    ~TReductionWork() {
        Lookup.reset();
        Engine.reset();
        Writer.reset();
        Reader.reset();
        // The stock default palette is shared: deleting it releases only this reference.
        DeleteObject(Palette);
    }
};

HPALETTE CopyPalette(const HPALETTE& Palette) {
    return Palette ? CreatePalette(*Palette) : HPALETTE();
}

// The palette of a method; an empty handle for a value beyond the last method.
HPALETTE BuildPalette(TReductionWork& Work, TBitmap* Source, TReductionMethod Reduction,
                      int ReductionBits, const HPALETTE& CustomPalette, int RefinedColors) {
    switch (Reduction) {
    case rdSystem20:
        return DefaultPalette();
    case rdHalftone256:
        return HalftonePalette();
    case rdGray4:
        return Gray4Palette();
    case rdMonochrome:
        return BlackWhitePalette();
    case rdGray256:
        return Gray256Palette();
    case rdWebCube:
        return WebCubePalette();
    case rdQuantize:
        // A palette holds 1 to 256 entries, so the bits are held to 0 to 8.
        return QuantizedPalette(Work.Reader.get(), 1 << std::clamp(ReductionBits, 0, 8),
                                QuantizeDepth, false);
    case rdQuantizeSystem:
        return QuantizedPaletteOfBitmap(Source, SystemQuantizeColors, QuantizeDepth, true);
    case rdCustomPalette:
        return CopyPalette(CustomPalette);
    case rdRefinedQuantize:
        return RefinedQuantizedPalette(Work.Reader.get(), RefinedColors);
    case rdNone:
        break;
    }
    return HPALETTE();
}

std::unique_ptr<TColorLookup> CreateLookup(TReductionMethod Reduction, const HPALETTE& Palette) {
    switch (Reduction) {
    case rdMonochrome:
        return std::make_unique<TMonochromeLookup>(Palette);
    case rdGray256:
        return std::make_unique<TGrayScaleLookup>(Palette);
    case rdWebCube:
        return std::make_unique<TNetscapeColorLookup>(Palette);
    case rdRefinedQuantize:
        // The palette was refined by weighted distances, so pixels are mapped by them too.
        return std::make_unique<TWeightedColorLookup>(Palette);
    default:
        return std::make_unique<TSlowColorLookup>(Palette);
    }
}

// Null for a value beyond the last kind.
std::unique_ptr<TDitherEngine> CreateDitherEngine(TDitherKind Dither, int Width,
                                                  const TColorLookup* Lookup) {
    switch (Dither) {
    case dkNearest:
        return std::make_unique<TDitherEngine>(Width, Lookup);
    case dkFloydSteinberg:
        return std::make_unique<TFloydSteinbergDitherer>(Width, Lookup);
    case dkStucki:
        return std::make_unique<TStuckiDitherer>(Width, Lookup);
    case dkSierra:
        return std::make_unique<TSierraDitherer>(Width, Lookup);
    case dkJarvisJudiceNinke:
        return std::make_unique<TJaJuNiDitherer>(Width, Lookup);
    case dkStevensonArce:
        return std::make_unique<TSteveArcheDitherer>(Width, Lookup);
    case dkBurkes:
        return std::make_unique<TBurkesDitherer>(Width, Lookup);
    }
    return nullptr;
}

// Every row in the engine's serpentine order, the engine ending each row.
void MapRows(TReductionWork& Work, int Height) {
    for (int Row = 0; Row < Height; ++Row) {
        const uint8_t* Colors = Work.Reader->RowStart(Row);
        uint8_t* Indices = Work.Writer->RowStart(Row);
        Work.Engine->DitherRow(Colors, nullptr, Indices);
        Work.Engine->AdvanceRow();
    }
}

// The refined quantizer's palettes are mapped by their own engine, which searches its cells
// faster than the lookup and, dithering, keeps the fractions the classic engines round away.
void MapRowsRefined(TReductionWork& Work, TDitherKind Dither, int Width, int Height) {
    const int Count = PaletteEntryCount(Work.Palette);
    std::vector<TPaletteEntry> Entries(size_t(std::max(Count, 0)));
    const int Got = GetPaletteEntries(Work.Palette, 0, Count, Entries.data());
    std::vector<uint32_t> Colors;
    for (int i = 0; i < Got; ++i)
        Colors.push_back(uint32_t(Entries[size_t(i)].peRed) << 16 |
                         uint32_t(Entries[size_t(i)].peGreen) << 8 | Entries[size_t(i)].peBlue);
    TRefinedDitherer Ditherer(Dither, Width, Colors);
    for (int Row = 0; Row < Height; ++Row)
        Ditherer.MapRow(Work.Reader->RowStart(Row), nullptr, Work.Writer->RowStart(Row));
}

bool IsKnownMethod(TReductionMethod Reduction) {
    return Reduction <= rdRefinedQuantize;
}

std::unique_ptr<TBitmap> Reduce(TBitmap* Source, TReductionMethod Reduction, TDitherKind Dither,
                                int ReductionBits, const HPALETTE& CustomPalette,
                                int RefinedColors) {
    // A failure below frees the result on its way out.
    auto Result = std::make_unique<TBitmap>();
    if (Source == nullptr) return Result;
    if (Reduction == rdNone) {
        Result->Assign(Source);
        SetPixelFormat(Result.get(), pf24bit);
        return Result;
    }

    TReductionWork Work;
    Work.Reader = std::make_unique<TDIBReader>(Source, pf24bit);
    if (!IsKnownMethod(Reduction)) return Result;
    Work.Palette =
        BuildPalette(Work, Source, Reduction, ReductionBits, CustomPalette, RefinedColors);
    Work.Lookup = CreateLookup(Reduction, Work.Palette);
    if (Work.Lookup->ColorCount == 0) return Result;
    const int Width = Source->Width(), Height = Source->Height();
    Work.Engine = CreateDitherEngine(Dither, Width, Work.Lookup.get());
    if (!Work.Engine) return Result;
    Work.Writer = std::make_unique<TDIBWriter>(Result.get(), pf8bit, Width, Height, Work.Palette);
    if (Reduction == rdRefinedQuantize)
        MapRowsRefined(Work, Dither, Width, Height);
    else
        MapRows(Work, Height);
    Work.Writer->Commit();
    return Result;
}

} // namespace

std::unique_ptr<TBitmap> ReduceToPalette(TBitmap* Source, TReductionMethod Reduction,
                                         TDitherKind Dither, int ReductionBits,
                                         HPALETTE CustomPalette) {
    return Reduce(Source, Reduction, Dither, ReductionBits, CustomPalette,
                  1 << std::clamp(ReductionBits, 0, 8));
}

std::unique_ptr<TBitmap> ReduceToRefinedPalette(TBitmap* Source, TDitherKind Dither, int Colors) {
    return Reduce(Source, rdRefinedQuantize, Dither, 8, HPALETTE(), std::clamp(Colors, 1, 256));
}
