#include "gif/encoding/TRLEEncoder.h"

#include "gif/encoding/PixelScan.h"
#include "gif/encoding/TCodePacker.h"
#include "gif/frames/Interlace.h"
#include "gif/frames/PixelBlocks.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

void TRLEEncoder::EmitClear() {
    NextWidthAt = FirstWidthStep;
    ClearAt = RegularClearAt;
    CodesSinceClear = 0;
    LongestRun = 0;
    TGIFEncoder::EmitClear();
    CodeWidth = StartCodeWidth;
}

// Defined ahead of its callers here, so that they take it inline.
inline void TRLEEncoder::PutCode(int Code) {
    Packer.PutCode(uint32_t(Code), CodeWidth, *Writer);
    if (Code == EndCode) [[unlikely]]
        Packer.Finish(*Writer);
}

// Not inline: the class's key function, so its virtual table is emitted here.
void TRLEEncoder::EmitCode(int Code) {
    PutCode(Code);
}

inline void TRLEEncoder::EmitData(int Code) {
    ClearPending = false;
    PutCode(Code);
    // The width grows where a decoder's next free code reaches the next power of two.
    if (++CodesSinceClear >= NextWidthAt) {
        NextWidthAt += 1 << CodeWidth;
        ++CodeWidth;
    }
    // The budget keeps the decoder's table within 4096 entries, and so the width within 12.
    GIF_ASSERT(CodesSinceClear <= CodeBudget && CodeWidth <= 12);
    if (CodesSinceClear >= ClearAt) EmitClear();
}

int64_t TRLEEncoder::IntSqrt(int64_t X) {
    if (X < 2) return X;
    // The floating-point root is off by at most one here; the steps make it exact.
    auto Root = int64_t(std::sqrt(double(X)));
    while (Root * Root > X)
        --Root;
    while ((Root + 1) * (Root + 1) <= X)
        ++Root;
    return Root;
}

namespace {
// CodesForRun of short runs, which need far fewer codes than any limit.
constexpr int ShortRuns = 128;
constexpr auto ShortRunCodes = [] {
    std::array<uint8_t, ShortRuns> Codes{};
    for (int Length = 1, B = 1; Length < ShortRuns; ++Length) {
        while (B * (B + 1) / 2 < Length)
            ++B;
        Codes[size_t(Length)] = uint8_t(B);
    }
    return Codes;
}();
} // namespace

int64_t TRLEEncoder::CodesForRun(int64_t Length, int64_t Limit) {
    if (Length < ShortRuns && Limit >= ShortRuns) return ShortRunCodes[size_t(Length)];
    int64_t Full = Limit * (Limit + 1) / 2;
    int64_t Codes = 0;
    for (; Length >= Full; Length -= Full)
        Codes += Limit;
    if (Length > 0) {
        // The smallest b with b(b+1)/2 >= Length.
        int64_t B = IntSqrt(Length);
        while (B * (B + 1) >= 2 * Length)
            --B;
        while (B * (B + 1) < 2 * Length)
            ++B;
        Codes += B;
    }
    return Codes;
}

void TRLEEncoder::RestoreRegularClear() {
    ClearAt = RegularClearAt;
    if (CodesSinceClear >= RegularClearAt) EmitClear();
}

void TRLEEncoder::EmitRun(int64_t Length) {
    if (Length == 1)
        EmitData(RunPixel);
    else if (ClearPending)
        EmitRunAfterClear(Length);
    else if (LongestRun >= 2 && LongestRunPixel == RunPixel)
        EmitRunFromTable(Length);
    else
        EmitRunPlainOrRestart(Length);
}

// The codes of a run of Pixel written from a fresh table that holds it whole: the pixel, then
// each time the code the decoder is about to assign (runs of 2, 3, ...), then an existing run
// for the rest. PutRamp takes the codes from its first argument up to its second. Answers the
// longest run the table then holds, which is the number of codes.
template <class F, class G>
int32_t TRLEEncoder::PutRunAfterClear(int64_t Length, int32_t Pixel, F&& Put, G&& PutRamp) const {
    const auto Codes = int32_t(CodesForRun(Length, CodeBudget));
    Put(Pixel);
    if (Codes >= 3) PutRamp(RunCode(2), RunCode(Codes));
    if (Codes >= 2) Put(LastRunCode(Length, Codes, Pixel));
    return Codes;
}

// Codes From to To - 1, as EmitData writes them: up to each width step or clear code four at
// a time straight into the packer, as a long run's sequence is mostly such a ramp.
void TRLEEncoder::EmitRamp(int From, int To) {
    while (From < To) {
        const int Quick =
            std::min({To - From, NextWidthAt - CodesSinceClear - 1, ClearAt - CodesSinceClear - 1});
        if (Quick > 0) {
            const int W = CodeWidth;
            const uint64_t Ones =
                1 | uint64_t(1) << W | uint64_t(1) << 2 * W | uint64_t(1) << 3 * W;
            const uint64_t Steps = uint64_t(1) << W | uint64_t(2) << 2 * W | uint64_t(3) << 3 * W;
            uint64_t B = Packer.Bits;
            int32_t H = Packer.Held, C = Packer.Count;
            int Code = From;
            for (; Code + 4 <= From + Quick; Code += 4)
                Packer.Push(B, H, C, Code * Ones + Steps, 4 * W, *Writer);
            for (; Code < From + Quick; ++Code)
                Packer.Push(B, H, C, uint32_t(Code), W, *Writer);
            Packer.Bits = B;
            Packer.Held = H;
            Packer.Count = C;
            CodesSinceClear += Quick;
            ClearPending = false;
            From += Quick;
        }
        // The code that brings a width step or a clear code.
        if (From < To) EmitData(From++);
    }
}

// Requires that the last code written was a clear code. Only the first budget is spent in
// one sequence: the clear that ends it restores the regular interval for the rest.
void TRLEEncoder::EmitRunAfterClear(int64_t Length) {
    SuspendRegularClear();
    LongestRunPixel = RunPixel;
    while (Length > 0) {
        // A table that takes ClearAt codes holds runs of up to Part pixels; a longer run takes
        // whole tables, each ended by the clear its last code brings.
        if (CodesSinceClear == 0 && ClearAt == RegularClearAt) EmitWholeTables(Length);
        if (Length == 0) break;
        const int64_t Part = std::min(Length, int64_t(ClearAt) * (ClearAt + 1) / 2);
        const int32_t Longest = PutRunAfterClear(
            Part, RunPixel, [&](int Code) { EmitData(Code); },
            [&](int From, int To) { EmitRamp(From, To); });
        LongestRun = CodesSinceClear == 0 ? 0 : Longest;
        Length -= Part;
    }
    RestoreRegularClear();
}

// From a fresh table at the regular interval, every whole table a run fills takes the same
// codes at the same widths and ends with the same clear code: eight of them make a whole number
// of bytes, written as one pattern over and over while at least sixteen such tables are left.
void TRLEEncoder::EmitWholeTables(int64_t& Length) {
    const int32_t Codes = RegularClearAt;
    const int64_t Part = int64_t(Codes) * (Codes + 1) / 2;
    const int64_t Blocks = Length / Part / 8;
    if (Blocks < 2 || RunByRun) return;
    GIF_ASSERT(ClearPending && CodeWidth == StartCodeWidth && Codes <= CodeBudget);
    // One table's codes as EmitData and EmitClear write them: the pixel, runs of 2 to Codes,
    // the clear code.
    std::array<uint16_t, 256> Code{}, Width{};
    GIF_ASSERT(Codes < int32_t(Code.size()));
    int32_t W = StartCodeWidth, Next = FirstWidthStep;
    for (int32_t i = 0; i <= Codes; ++i) {
        Code[size_t(i)] = uint16_t(i == 0 ? RunPixel : i == Codes ? ResetCode : RunCode(i + 1));
        Width[size_t(i)] = uint16_t(W);
        if (i + 1 >= Next) {
            Next += 1 << W;
            ++W;
        }
    }
    // Sixteen tables after the bits held: the first eight bytes' worth carry those bits, the
    // second are what every later eight repeat.
    uint64_t B = Packer.Bits;
    int32_t H = Packer.Held;
    std::vector<uint8_t> Pattern;
    for (int Table = 0; Table < 16; ++Table)
        for (int32_t i = 0; i <= Codes; ++i) {
            B |= uint64_t(Code[size_t(i)]) << H;
            H += Width[size_t(i)];
            for (; H >= 8; H -= 8, B >>= 8)
                Pattern.push_back(uint8_t(B));
        }
    const size_t Bytes = Pattern.size() / 2;
    GIF_ASSERT(Pattern.size() == 2 * Bytes && H == Packer.Held);
    // The repeated eight in copies of about 8 kB, so that the writer takes few calls.
    const int64_t Copies = std::max<int64_t>(1, int64_t(8192 / Bytes));
    std::vector<uint8_t> Repeated(size_t(Copies) * Bytes);
    for (int64_t i = 0; i < Copies; ++i)
        std::memcpy(Repeated.data() + i * int64_t(Bytes), Pattern.data() + Bytes, Bytes);
    Packer.Drain(*Writer);
    Writer->Write(Pattern.data(), int64_t(Bytes));
    for (int64_t Left = Blocks - 1; Left > 0;) {
        const int64_t Now = std::min(Left, Copies);
        Writer->Write(Repeated.data(), Now * int64_t(Bytes));
        Left -= Now;
    }
    Packer.Bits = B;
    Packer.Held = H;
    Length -= Blocks * 8 * Part;
    LongestRun = 0;
}

void TRLEEncoder::EmitRunPlainOrRestart(int64_t Length) {
    // The + 1 is the clear code; a tie goes to single codes.
    if (CodesForRun(Length, CodeBudget) + 1 < Length) {
        EmitClear();
        EmitRunAfterClear(Length);
        return;
    }
    for (int64_t i = 0; i < Length; ++i)
        EmitData(RunPixel);
}

void TRLEEncoder::EmitRunFromTable(int64_t Length) {
    int64_t Whole = Length / LongestRun;
    int64_t Rest = Length % LongestRun;
    int64_t Extra = Rest > 0 ? 1 : 0;
    if (CodesSinceClear + Whole + Extra > CodeBudget) {
        // The table runs out first: a clear and a fresh sequence take the rest.
        Whole = CodeBudget - CodesSinceClear;
        Rest = Length - Whole * LongestRun;
        Extra = CodesForRun(Rest, CodeBudget) + 1;
    }
    if (CodesForRun(Length, CodeBudget) + 1 < Whole + Extra) {
        EmitClear();
        EmitRunAfterClear(Length);
        return;
    }
    SuspendRegularClear();
    const int LongestCode = RunCode(LongestRun);
    for (int64_t i = 0; i < Whole; ++i)
        EmitData(LongestCode);
    if (Rest > 0) {
        if (ClearPending)
            EmitRunAfterClear(Rest);
        else
            EmitData(Rest == 1 ? RunPixel : RunCode(Rest));
    }
    RestoreRegularClear();
}

void TRLEEncoder::EncodePixels() {
    FirstWidthStep = ResetCode - 1;
    RegularClearAt = MinCodeSize <= 3 ? 9 : ResetCode - 2;
    CodeBudget = 4095 - FirstFreeCode;
    // Runs go on from one written row to the next as in a frame that is not interlaced. Copied
    // before any code goes out, so that a failure to get the room writes none.
    std::unique_ptr<uint8_t[]> InWrittenOrder;
    const int64_t Count = int64_t(FrameWidth) * FrameHeight;
    if (IsInterlaced && !RunByRun) {
        InWrittenOrder = TakePixelBlock(Count);
        uint8_t* To = InWrittenOrder.get();
        ForEachInterlacedRow(FrameHeight, [&](int Row) {
            std::memcpy(To, SourcePixels + int64_t(Row) * FrameWidth, size_t(FrameWidth));
            To += FrameWidth;
        });
        SourcePixels = InWrittenOrder.get();
    }
    struct TGiveBack {
        std::unique_ptr<uint8_t[]>& Block;
        int64_t Size;
        ~TGiveBack() { ReturnPixelBlock(std::move(Block), Size); }
    } GiveBack{InWrittenOrder, Count};

    EmitClear(); // every stream starts with a clear code
    PixelPos = SourcePixels;
    try {
        RunPixel = TakePixel();
        if (RunByRun)
            EncodeRunsInRowOrder();
        else if (MinCodeSize <= 3)
            EncodeSmallCodeRuns();
        else
            EncodeRunsInPlace(0);
    } catch (...) {
        // The codes written so far go out; the bits of an incomplete byte do not.
        Packer.Drain(*Writer);
        Packer.Bits = 0;
        Packer.Held = 0;
        throw;
    }
}

void TRLEEncoder::EncodeRunsInRowOrder() {
    int64_t RunLength = 1;
    ScanPixels([&](uint8_t Pixel) {
        if (Pixel >= ColorLimit) RaiseGIFError(gifmsg::ColorNotInTable);
        if (Pixel == RunPixel) {
            ++RunLength;
            return;
        }
        EmitRun(RunLength);
        RunPixel = Pixel;
        RunLength = 1;
    });
    EmitRun(RunLength);
}

namespace {
// Entry n: n codes of 1, and the codes 0 to n - 1, Width bits each, as far as a push takes.
template <int Width> constexpr size_t PushCodes = TCodePacker::PushLimit / Width + 1;
template <int Width>
constexpr auto RepeatedOnes = [] {
    std::array<uint64_t, PushCodes<Width>> Table{};
    for (size_t n = 1; n < Table.size(); ++n)
        Table[n] = Table[n - 1] | uint64_t(1) << (n - 1) * Width;
    return Table;
}();
template <int Width>
constexpr auto CountingUp = [] {
    std::array<uint64_t, PushCodes<Width>> Table{};
    for (size_t n = 1; n < Table.size(); ++n)
        Table[n] = Table[n - 1] | uint64_t(n - 1) << (n - 1) * Width;
    return Table;
}();

// Count codes of value Code as one value for the packer.
template <int Width> uint64_t Repeat(uint32_t Code, int32_t Count) {
    GIF_ASSERT(Count >= 0 && size_t(Count) < PushCodes<Width>);
    return Code * RepeatedOnes<Width>[size_t(Count)];
}
// The codes First to First + Count - 1 as one value for the packer.
template <int Width> uint64_t Ramp(uint32_t First, int32_t Count) {
    return Repeat<Width>(First, Count) + CountingUp<Width>[size_t(Count)];
}
} // namespace

#if defined(__SSE2__)
namespace {
// What a sixteen-pixel scan looks for besides runs of five: pairs of the pixel whose runs the
// decoder's table holds, and pixels outside the colour table.
struct TSpecialScan {
    __m128i Table;
    // All ones where the table holds runs of its pixel, and where pixels can be outside the
    // table: masks rather than flags, so that a scan needs no branch and no extra register.
    __m128i TableHoldsRuns;
    __m128i Outside;
    __m128i Checked;

    TSpecialScan(int32_t Limit, bool HoldsRuns, uint8_t TablePixel)
        : Table(_mm_set1_epi8(char(TablePixel))), TableHoldsRuns(MaskOf(HoldsRuns)),
          Outside(_mm_set1_epi8(char(std::min(Limit, 255)))), Checked(MaskOf(Limit < 256)) {}
    static __m128i MaskOf(bool Set) { return _mm_set1_epi8(Set ? char(-1) : 0); }

    // Bit k of Found is set where five equal pixels, or a pair of the table's pixel, start at
    // P + k; bit k of Same where P + k equals the pixel after it (k < 16); bit k of Bad where
    // P + k is outside the table (k < 20, so that a run ending the sixteen is seen to end in
    // front of one). Reads P to P + 19.
    void Scan(const uint8_t* P, unsigned& Found, unsigned& Same, unsigned& Bad) const {
        auto Load = [&](int Offset) {
            return _mm_loadu_si128(reinterpret_cast<const __m128i*>(P + Offset));
        };
        const __m128i A = Load(0), B = Load(1), C = Load(2), D = Load(3), E = Load(4);
        const __m128i Pair = _mm_cmpeq_epi8(A, B);
        const __m128i Five =
            _mm_and_si128(_mm_and_si128(Pair, _mm_cmpeq_epi8(B, C)),
                          _mm_and_si128(_mm_cmpeq_epi8(C, D), _mm_cmpeq_epi8(D, E)));
        const __m128i TablePair =
            _mm_and_si128(_mm_and_si128(Pair, TableHoldsRuns), _mm_cmpeq_epi8(A, Table));
        Found = unsigned(_mm_movemask_epi8(_mm_or_si128(Five, TablePair)));
        Same = unsigned(_mm_movemask_epi8(Pair));
        auto Outsiders = [&](__m128i Pixels) {
            return unsigned(_mm_movemask_epi8(
                _mm_and_si128(_mm_cmpeq_epi8(_mm_max_epu8(Pixels, Outside), Pixels), Checked)));
        };
        Bad = Outsiders(A) | Outsiders(E) << 4;
    }
};
} // namespace
#endif

// From From, a run start, on: the start of the first run that EmitRun would not write as
// single codes (longer than four pixels, or a pair or more of the pixel whose runs the
// decoder's table holds), or of the run in front of a pixel outside the colour table. Runs
// starting up to Stop count; none found gives INT64_MAX.
int64_t TRLEEncoder::FindSpecialRun(int64_t From, int64_t Stop) const {
    const uint8_t* Pixels = SourcePixels;
    const int64_t End = std::min(int64_t(FrameWidth) * FrameHeight, Stop + 5);
    const int32_t Limit = ColorLimit;
    const bool TableHoldsRuns = LongestRun >= 2;
    const auto TablePixel = uint8_t(LongestRunPixel);
    int64_t At = From;
#if defined(__SSE2__)
    // Sixteen starting points at once; where one shows, the exact walk below takes over.
    const TSpecialScan Scan(Limit, TableHoldsRuns, TablePixel);
    while (At + 20 <= End) {
        unsigned Found, Same, Bad;
        Scan.Scan(Pixels + At, Found, Same, Bad);
        Bad &= 0xFFFF;
        if (unsigned Mask = Found | Bad) {
            // A special run shows first at its start; a pixel outside the table is always a
            // run start, and the run in front of it is at most four pixels long.
            int First = std::countr_zero(Mask);
            int64_t Start = At + First;
            if (!(Bad >> First & 1) || Start == From) return Start;
            for (--Start; Start > From && Pixels[Start - 1] == Pixels[Start];)
                --Start;
            return Start;
        }
        At += 16;
    }
    // Back to the start of the run through At: at most four pixels, as a longer run would
    // have shown.
    while (At > From && Pixels[At - 1] == Pixels[At])
        --At;
#endif
    if (Pixels[At] >= Limit) return At;
    uint32_t Previous = Pixels[At];
    uint32_t Length = 1; // of the run through Previous
    // Arithmetic rather than branches on equal neighbours: in a photograph they come too
    // irregularly to be predicted.
    for (++At; At < End; ++At) {
        uint32_t Pixel = Pixels[At];
        uint32_t Same = Pixel == Previous;
        uint32_t Through = (Length & (0 - Same)) + 1;
        uint32_t Special = (Through >= 5) | (Same & TableHoldsRuns & (Pixel == TablePixel));
        if (Special | (Pixel >= uint32_t(Limit))) return Special ? At - Through + 1 : At - Length;
        Length = Through;
        Previous = Pixel;
    }
    return INT64_MAX;
}

// From At, a run start or a pixel inside a run that is written as single codes, sixteen pixels
// at a time: single codes straight into the packer up to the start of each special run, which
// is written here as EmitRun would write it while its codes need no width step and no clear
// code but the one that restarts the table; while no pixel outside the table shows, as far as
// Quick allows and the scan can read. Answers whether At is now the start of a special run for
// the caller.
bool TRLEEncoder::PackPlainBlocks(int64_t& At, int64_t& Quick, int64_t& Taken) {
#if defined(__SSE2__)
    if (!TCodePacker::TakesWidth(CodeWidth)) return false;
    bool Special = false;
    TCodePacker::WithWidth(CodeWidth, [&](auto Width) {
        Special = PackPlainBlocksOf<decltype(Width)::value>(At, Quick, Taken);
    });
    return Special;
#else
    (void)At, (void)Quick, (void)Taken;
    return false;
#endif
}

#if defined(__SSE2__)
template <int Width>
bool TRLEEncoder::PackPlainBlocksOf(int64_t& At, int64_t& Quick, int64_t& Taken) {
    const uint8_t* Pixels = SourcePixels;
    const int64_t Count = int64_t(FrameWidth) * FrameHeight;
    // Kept in locals: the packer's byte stores could alias every field (834397a: the packer's
    // state in registers, one copy of the loop per code width).
    int32_t Longest = LongestRun;
    auto TablePixel = uint8_t(LongestRunPixel);
    TSpecialScan Scan(ColorLimit, Longest >= 2, TablePixel);
    // A fresh table's sequence stays at this width only when it is the width after a clear.
    const bool Restarts = Width == StartCodeWidth;
    const int32_t RestartQuick = std::min(FirstWidthStep, RegularClearAt) - 1;
    TGIFWriter& Out = *Writer;
    uint64_t B = Packer.Bits;
    int32_t H = Packer.Held, C = Packer.Count;
    auto Put = [&](int Code) { Packer.Push(B, H, C, uint32_t(Code), Width, Out); };
    // Every code taken counts against Codes and towards Taken: their sum stays put, so the
    // loops need not count both.
    int64_t Pos = At, Codes = Quick, CodesAndTaken = Quick + Taken;
    bool Special = false;
    // Single codes up to the start of the next special run; false where the blocks stop
    // first. A loop of its own, so that the packer's state stays in registers throughout
    // (b350433).
    unsigned Found = 0, Same = 0;
    int Keep = 0;
    auto ToNextSpecial = [&] {
        while (Codes >= 16 && Pos + 20 <= Count) {
            unsigned Bad;
            Scan.Scan(Pixels + Pos, Found, Same, Bad);
            // The run in front of a pixel outside the table is not written: the caller stops
            // there as a scan pixel by pixel would.
            if (Bad != 0) return false;
            if (Found == 0) {
                // A branch of its own: predicted, the next block's reading need not wait for
                // this one's scan.
                Packer.PutSixteenOf<Width>(Pixels + Pos, 16, B, H, C, Out);
                Pos += 16;
                Codes -= 16;
                continue;
            }
            Keep = std::countr_zero(Found);
            Packer.PutSixteenOf<Width>(Pixels + Pos, Keep, B, H, C, Out);
            Pos += Keep;
            Codes -= Keep;
            return true;
        }
        return false;
    };
    // The steps that write a special run stay written out in this loop: made lambdas, GCC
    // made the photo 16% slower (measured with 6675413). GCC's register allocation here turns
    // on small changes of the source: compare versions by time, alternating the binaries.
    while (ToNextSpecial()) {
        // The pairs the scan saw give the run's end, unless it reaches past them.
        const uint8_t Pixel = Pixels[Pos];
        const int Pairs = std::countr_one(Same >> Keep);
        const int64_t End = Keep + Pairs < 16
                                ? Pos + Pairs + 1
                                : RunEnd(Pixels + Pos + 1, Pixels + Count, Pixel) - Pixels;
        const int64_t Length = End - Pos;
        GIF_ASSERT(Length >= 1 && End <= Count && (End == Count || Pixels[End] != Pixel));
        Special = true;
        if (End < Count && Pixels[End] >= ColorLimit) break;
        bool Restart = true;
        if (Longest >= 2 && Pixel == TablePixel) {
            // As EmitRunFromTable: runs of the longest, then the rest, which may be one too.
            // Short enough here for a 32-bit division, which is much the quicker.
            if (Length > Longest * Codes) break;
            const uint32_t Needed = (uint32_t(Length) + uint32_t(Longest) - 1) / uint32_t(Longest);
            if (Needed > Codes) break;
            Restart = CodesForRun(Length, CodeBudget) + 1 < Needed;
            if (!Restart) {
                const uint32_t Whole = Needed - 1;
                const uint32_t Last = RunCodeOrPixel(Length - int64_t(Whole) * Longest, Pixel);
                if (Needed * Width <= TCodePacker::PushLimit) {
                    Packer.Push(B, H, C,
                                Repeat<Width>(RunCode(Longest), Whole) | uint64_t(Last)
                                                                             << Whole * Width,
                                int32_t(Needed) * Width, Out);
                } else {
                    for (uint32_t i = 0; i < Whole; ++i)
                        Put(RunCode(Longest));
                    Put(Last);
                }
                Codes -= Needed;
            }
        } else if (CodesForRun(Length, CodeBudget) + 1 >= Length) {
            break; // single codes, which EmitRun writes
        }
        if (Restart) {
            // As EmitClear and EmitRunAfterClear, for a sequence short of the first width step
            // and of the regular clear.
            const int64_t Sequence = CodesForRun(Length, CodeBudget);
            if (!Restarts || Sequence > RestartQuick) break;
            const auto K = int32_t(Sequence);
            if ((K + 1) * Width <= TCodePacker::PushLimit) {
                // The clear code and the sequence in one push: the pixel, runs of 2 to K - 1,
                // then the last.
                const uint64_t Runs = Ramp<Width>(uint32_t(RunCode(2)), K - 2);
                Packer.Push(B, H, C,
                            uint64_t(ResetCode) | uint64_t(Pixel) << Width | Runs << 2 * Width |
                                uint64_t(LastRunCode(Length, K, Pixel)) << K * Width,
                            (K + 1) * Width, Out);
                Longest = K;
            } else {
                Put(ResetCode);
                Longest = PutRunAfterClear(Length, Pixel, Put, [&](int From, int To) {
                    for (int Code = From; Code < To; ++Code)
                        Put(Code);
                });
            }
            TablePixel = Pixel;
            Scan = TSpecialScan(ColorLimit, Longest >= 2, Pixel);
            CodesSinceClear = int32_t(Sequence);
            NextWidthAt = FirstWidthStep;
            ClearAt = RegularClearAt;
            ClearPending = false;
            Codes = RestartQuick - Sequence;
            CodesAndTaken = Codes;
        }
        Special = false;
        Pos = End;
    }
    Packer.Bits = B;
    Packer.Held = H;
    Packer.Count = C;
    LongestRun = Longest;
    LongestRunPixel = TablePixel;
    Quick = Codes;
    Taken = CodesAndTaken - Codes;
    At = Pos;
    return Special;
}
#endif

// Most runs of a photograph are written as single codes, one per pixel. Between the runs that
// are not, and while no width step and no clear code is due, those codes go straight into a
// packer, found without a branch per run. Everything else takes EmitData or EmitRun, after
// the packer has handed back its state. The codes are the same as run by run.
void TRLEEncoder::EncodeRunsInPlace(int64_t From) {
    const uint8_t* Pixels = SourcePixels;
    const int64_t Count = int64_t(FrameWidth) * FrameHeight;
    const int32_t Limit = ColorLimit;
    int32_t Width = 0;
    int64_t Quick = 0; // single codes the packer may take before EmitData must act
    int64_t Taken = 0; // single codes it took since the last hand-back
    auto Resume = [&] {
        Width = CodeWidth;
        Quick = std::min(NextWidthAt, ClearAt) - CodesSinceClear - 1;
        Taken = 0;
    };
    auto HandBack = [&] {
        if (Taken > 0) {
            CodesSinceClear += int32_t(Taken);
            ClearPending = false;
        }
    };
    // The end of the run that starts at or runs through At.
    auto RunEndAt = [&](int64_t At) {
        const int64_t End = RunEnd(Pixels + At + 1, Pixels + Count, Pixels[At]) - Pixels;
        GIF_ASSERT(At < End && End <= Count && (End == Count || Pixels[End] != Pixels[At]));
        return End;
    };
    auto Check = [&](int64_t At) {
        if (At < Count && Pixels[At] >= Limit) RaiseGIFError(gifmsg::ColorNotInTable);
    };

    Resume();
    // A run start, or inside a run written as single codes; every pixel before it is written.
    int64_t At = From;
    while (At < Count) {
        // Blocks of sixteen need room for sixteen codes: small code sizes, which clear every
        // few codes, never have it, and the call would only cost its setting up.
        if (!(ClearPending && Taken == 0) && (Quick < 16 || !PackPlainBlocks(At, Quick, Taken))) {
            if (At == Count) break; // a run the blocks wrote ends the frame
            int64_t Stop = At + Quick;
            int64_t Special = FindSpecialRun(At, Stop);
            int64_t Plain = std::min({Special, Stop, Count});
            Packer.PutPixels(Pixels + At, Pixels + Plain, Width, *Writer);
            Quick -= Plain - At;
            Taken += Plain - At;
            At = Plain;
            if (At == Count) break;
            if (At < Special) {
                // Single codes still, but this one comes with a width step or a clear code:
                // EmitData writes it and the rest of its run.
                int64_t End = RunEndAt(At);
                Check(End);
                HandBack();
                for (; At < End; ++At)
                    EmitData(Pixels[At]);
                Resume();
                continue;
            }
        }
        Check(At);
        int64_t End = RunEndAt(At);
        Check(End);
        RunPixel = Pixels[At];
        if (!(ClearPending && Taken == 0) && Quick > 0 && LongestRun >= 2 &&
            RunPixel == LongestRunPixel && End - At <= LongestRun) {
            // A run the decoder's table holds whole: one code, as EmitRunFromTable writes it.
            Packer.PutCode(uint32_t(RunCode(End - At)), Width, *Writer);
            --Quick;
            ++Taken;
            At = End;
            continue;
        }
        HandBack();
        EmitRun(End - At);
        Resume();
        At = End;
    }
    HandBack();
}

namespace {
// At code sizes 2 and 3 a clear code comes every nine data codes, so between runs the encoder is
// in one of few states, and what a short run writes and where it leaves the encoder follow
// from the state, the run's pixel and its length alone. Each thread keeps what it has seen,
// per code size, in a table filled as runs first come.
constexpr int32_t SmallInterval = 9;
constexpr int32_t LongestKept = 48;
// A step: the codes written (at most KeptBits, the first in the lowest bits) from bit 16, the
// next state from bit 6 and the number of bits below: 0 until seen, NotKept for a step written
// the long way every time. Eight bytes, so that the steps a picture takes stay in the cache.
using TRunStep = uint64_t;
constexpr int32_t KeptBits = 48;
constexpr uint32_t NotKept = 63;
constexpr TRunStep MakeStep(uint64_t Bits, uint32_t Next, uint32_t Length) {
    return Bits << 16 | uint64_t(Next) << 6 | Length;
}

int32_t SmallColors(int MinCodeSize) {
    return 1 << MinCodeSize;
}
// States: codes since the clear, the longest run (0 or 2 to 8) and its pixel.
int32_t SmallStates(int MinCodeSize) {
    return SmallInterval * SmallInterval * SmallColors(MinCodeSize);
}
// Steps by length, pixel and state, in that order: the few lengths and pixels that most runs
// have make one dense stretch.
size_t SmallStep(int MinCodeSize, uint32_t State, int32_t Pixel, int64_t Length) {
    return (size_t(Length - 1) * size_t(SmallColors(MinCodeSize)) + size_t(Pixel)) *
               size_t(SmallStates(MinCodeSize)) +
           State;
}

struct TFree {
    void operator()(void* Block) const { std::free(Block); }
};
TRunStep* SmallCodeSteps(int MinCodeSize) {
    // Zeroed by the system as pages are first touched: most entries are never seen.
    thread_local std::unique_ptr<TRunStep, TFree> Steps[2];
    auto& Table = Steps[MinCodeSize - 2];
    if (!Table) {
        const size_t Count = SmallStep(MinCodeSize, 0, 0, LongestKept + 1);
        Table.reset(static_cast<TRunStep*>(std::calloc(Count, sizeof(TRunStep))));
        if (!Table) throw std::bad_alloc();
    }
    return Table.get();
}
} // namespace

int32_t TRLEEncoder::SmallCodeState() const {
    GIF_ASSERT(CodesSinceClear < SmallInterval && LongestRun < SmallInterval &&
               ClearAt == RegularClearAt && ClearPending == (CodesSinceClear == 0));
    const int32_t Pixel = LongestRun >= 2 ? LongestRunPixel : 0;
    return (CodesSinceClear * SmallInterval + LongestRun) * SmallColors(MinCodeSize) + Pixel;
}

void TRLEEncoder::SetSmallCodeState(int32_t State) {
    const int32_t Colors = SmallColors(MinCodeSize);
    LongestRunPixel = State % Colors;
    LongestRun = State / Colors % SmallInterval;
    CodesSinceClear = State / Colors / SmallInterval;
    ClearPending = CodesSinceClear == 0;
    ClearAt = RegularClearAt;
    // The width and its next step as EmitData leaves them after that many codes.
    CodeWidth = StartCodeWidth;
    NextWidthAt = FirstWidthStep;
    for (int32_t Codes = 1; Codes <= CodesSinceClear; ++Codes)
        if (Codes >= NextWidthAt) {
            NextWidthAt += 1 << CodeWidth;
            ++CodeWidth;
        }
}

// A run the table has no step for: EmitRun writes it, and what it wrote is kept when short.
// The packer's state in and out by value, for the loop below. Not inline: where its stores to
// the packer's fields came into the loop, GCC kept two of the loop's locals in a vector
// register (1.72 against 2.25 ms for the bilevel frame).
[[gnu::noinline]] TRLEEncoder::TSmallRun TRLEEncoder::WriteSmallCodeRun(uint32_t Before,
                                                                        int64_t Start, int64_t End,
                                                                        uint64_t Bits, int32_t Held,
                                                                        int32_t Count) {
    Packer.Bits = Bits;
    Packer.Held = Held;
    Packer.Count = Count;
    const uint32_t State = WriteSmallCodeRun(Before, Start, End);
    return {Packer.Bits, Packer.Held, Packer.Count, State};
}

// Answers the next state.
uint32_t TRLEEncoder::WriteSmallCodeRun(uint32_t Before, int64_t Start, int64_t End) {
    const int64_t Length = End - Start;
    const uint8_t Pixel = SourcePixels[Start];
    const int32_t Count = Packer.Count, Held = Packer.Held;
    SetSmallCodeState(int32_t(Before));
    RunPixel = Pixel;
    EmitRun(Length);
    const auto State = uint32_t(SmallCodeState());
    GIF_ASSERT(State < 1024); // the bits a step has for it
    if (Length > LongestKept) return State;
    TRunStep& Step = SmallCodeSteps(MinCodeSize)[SmallStep(MinCodeSize, Before, Pixel, Length)];
    if (Step != 0) return State;
    const int32_t Bits = (Packer.Count - Count) * 8 + Packer.Held - Held;
    // Short runs write a few bytes, so a packer that handed its bytes on has fewer than before.
    if (Packer.Count < Count || Bits > KeptBits) {
        Step = MakeStep(0, 0, NotKept);
        return State;
    }
    // The bits after those held before, from the bytes completed and those held now.
    uint64_t Written = 0;
    std::memcpy(&Written, Packer.Bytes + Count, size_t(Packer.Count - Count));
    Written |= Packer.Bits << (Packer.Count - Count) * 8;
    Step = MakeStep(Written >> Held, State, uint32_t(Bits));
    return State;
}

// Code sizes 2 and 3: run by run in place, each short run the codes that EmitRun wrote for the
// same state, pixel and length before, or EmitRun itself. Run ends are found 64 pixels at a
// time, so that only the state waits on the step before. From a block with a pixel outside
// the table on, the general path takes over.
void TRLEEncoder::EncodeSmallCodeRuns() {
    if (MinCodeSize == 2)
        EncodeSmallCodeRunsOf<4>();
    else
        EncodeSmallCodeRunsOf<8>();
}

template <int Colors> void TRLEEncoder::EncodeSmallCodeRunsOf() {
    GIF_ASSERT(SmallColors(MinCodeSize) == Colors);
    const uint8_t* const Pixels = SourcePixels;
    const int64_t Count = int64_t(FrameWidth) * FrameHeight;
    const TRunStep* const Steps = SmallCodeSteps(MinCodeSize);
    constexpr uint32_t States = uint32_t(SmallInterval * SmallInterval * Colors);
    uint32_t State = uint32_t(SmallCodeState());
    uint8_t* const Bytes = Packer.Bytes;
    // The packer's state in locals, handed over around the general steps.
    uint64_t B = Packer.Bits;
    int32_t H = Packer.Held, C = Packer.Count;
    auto General = [&](int64_t Start, int64_t End) {
        const TSmallRun After = WriteSmallCodeRun(State, Start, End, B, H, C);
        B = After.Bits;
        H = After.Held;
        C = After.Count;
        State = After.State;
    };
#if defined(__SSE2__)
    const __m128i Outside = _mm_set1_epi8(char(ColorLimit));
#endif
    int64_t Start = 0; // of the run being read
    int64_t Base = 0;  // of the block whose run ends are in Ends
    while (Base < Count) {
        // Bit i: pixel Base + i ends a run. Bad: a pixel after one of them is outside the table
        // (the first, before the first run, was read already).
        uint64_t Ends = 0;
        bool Bad = false;
        if (Count - Base > 64) {
#if defined(__SSE2__)
            __m128i Max = _mm_setzero_si128();
            for (int Part = 0; Part < 4; ++Part) {
                const uint8_t* At = Pixels + Base + 16 * Part;
                const __m128i These = _mm_loadu_si128(reinterpret_cast<const __m128i*>(At));
                const __m128i Next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(At + 1));
                Max = _mm_max_epu8(Max, Next);
                Ends |= uint64_t(~unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(These, Next))) & 0xFFFF)
                        << 16 * Part;
            }
            Bad = _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_max_epu8(Max, Outside), Max)) != 0;
#else
            for (int i = 0; i < 64; ++i) {
                Ends |= uint64_t(Pixels[Base + i] != Pixels[Base + i + 1]) << i;
                Bad |= Pixels[Base + i + 1] >= ColorLimit;
            }
#endif
        } else {
            for (int64_t i = 0; Base + i < Count; ++i) {
                if (Base + i + 1 < Count)
                    Ends |= uint64_t(Pixels[Base + i] != Pixels[Base + i + 1]) << i;
                Bad |= Pixels[Base + i] >= ColorLimit;
            }
            Ends |= uint64_t(1) << (Count - 1 - Base); // the last pixel ends the last run
        }
        if (Ends == 0) {
            // All 64 go on with the run: it may be long, and its end is found in wide steps;
            // its pixels are the first one's.
            const int64_t End = RunEnd(Pixels + Base + 64, Pixels + Count, Pixels[Start]) - Pixels;
            if (End < Count && Pixels[End] >= ColorLimit) [[unlikely]] {
                Bad = true;
            } else {
                General(Start, End);
                Start = Base = End;
                continue;
            }
        }
        if (Bad) [[unlikely]] {
            // Every pixel from Start to Base is the run's, inside the table: the general path
            // stops where a pixel outside shows, with the run in front of it not written.
            Packer.Bits = B;
            Packer.Held = H;
            Packer.Count = C;
            SetSmallCodeState(int32_t(State));
            EncodeRunsInPlace(Start);
            return;
        }
        do {
            const int64_t End = Base + std::countr_zero(Ends) + 1;
            const auto Length = uint64_t(End - Start);
            const TRunStep Step =
                Length <= uint64_t(LongestKept)
                    ? Steps[(uint32_t(Length - 1) * Colors + Pixels[Start]) * States + State]
                    : MakeStep(0, 0, NotKept);
            const auto Used = uint32_t(Step & 63);
            if (Used - 1 < NotKept - 1) [[likely]] {
                B |= Step >> 16 << H;
                H += int32_t(Used);
                std::memcpy(Bytes + C, &B, 8);
                C += H >> 3;
                B >>= H & ~7;
                H &= 7;
                if (C >= 256) [[unlikely]] {
                    Writer->Write(Bytes, C);
                    C = 0;
                }
                State = uint32_t(Step >> 6 & 1023);
            } else {
                General(Start, End);
            }
            Start = End;
            Ends &= Ends - 1;
        } while (Ends != 0);
        Base += 64;
    }
    Packer.Bits = B;
    Packer.Held = H;
    Packer.Count = C;
    SetSmallCodeState(int32_t(State));
}
