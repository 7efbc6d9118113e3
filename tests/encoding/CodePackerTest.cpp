// The code packer's bulk paths against packing one code at a time.
#include "tests/encoding/EncodingSupport.h"

#include "gif/encoding/TCodePacker.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Sub-blocks (no terminator) of LeadingCount codes of LeadingWidth bits, then what Put packs,
// then a last code of Width bits that flushes the last byte.
template <class FPut> Bytes Packed(int LeadingCount, int LeadingWidth, int Width, FPut&& Put) {
    TMemoryStream Stream;
    {
        TGIFWriter Writer(Stream);
        TCodePacker Packer;
        for (int i = 0; i < LeadingCount; ++i)
            Packer.PutCode(uint32_t(i * 5 % (1 << LeadingWidth)), LeadingWidth, Writer);
        Put(Packer, Writer);
        Packer.PutCode(uint32_t((1 << Width) - 1), Width, Writer);
        Packer.Finish(Writer);
        Writer.FlushSubBlock();
    }
    return Stream.Bytes();
}

// Eight pixels at a time fill whole bytes; whatever bits were held before, whatever the span's
// length and wherever the 256-byte hand-overs fall, the bytes are those of single codes.
TEST(CodePacker, PixelsGoOutAsSingleCodesWould) {
    for (int Width = 3; Width <= 12; ++Width)
        for (int Leading = 0; Leading < 8; ++Leading)
            for (size_t Count : {size_t(0), size_t(1), size_t(7), size_t(8), size_t(9), size_t(63),
                                 size_t(230), size_t(1000), size_t(4099)}) {
                SCOPED_TRACE(testing::Message() << Width << " bits, " << Leading
                                                << " leading codes, " << Count << " pixels");
                // Pixels use Width - 1 bits, as the pixels of a frame do beside its clear code.
                const int Colors = 1 << std::min(Width - 1, 8);
                const Bytes Pixels = RandomPixels(Count, Colors, unsigned(Width * 100 + Leading));
                const Bytes* P = &Pixels;
                const Bytes Fast =
                    Packed(Leading, 3, Width, [&](TCodePacker& Packer, TGIFWriter& Out) {
                        Packer.PutPixels(P->data(), P->data() + P->size(), Width, Out);
                    });
                const Bytes Plain =
                    Packed(Leading, 3, Width, [&](TCodePacker& Packer, TGIFWriter& Out) {
                        for (uint8_t Pixel : *P)
                            Packer.PutCode(Pixel, Width, Out);
                    });
                ASSERT_EQ(Fast, Plain);
            }
}

// Sixteen pixels are packed at once and the packer steps back to the first Keep of them; what
// stays must be those codes alone, whatever was held before and wherever the hand-over falls.
TEST(CodePacker, SixteenPixelsKeepOnlyTheFirstOnes) {
    for (int Width = 3; Width <= 9; ++Width) {
        ASSERT_TRUE(TCodePacker::TakesWidth(Width));
        const int Colors = 1 << std::min(Width - 1, 8);
        for (int Leading = 0; Leading < 8; ++Leading)
            for (size_t Blocks : {size_t(1), size_t(3), size_t(140)})
                for (int Keep : {0, 1, 7, 8, 9, 15, 16}) {
                    SCOPED_TRACE(testing::Message() << Width << " bits, " << Leading << " leading, "
                                                    << Blocks << " blocks keeping " << Keep);
                    const Bytes Pixels =
                        RandomPixels(Blocks * 16, Colors, unsigned(Width * 1000 + Keep));
                    const Bytes Fast =
                        Packed(Leading, 3, Width, [&](TCodePacker& Packer, TGIFWriter& Out) {
                            for (size_t B = 0; B < Blocks; ++B)
                                Packer.PutSixteen(Pixels.data() + B * 16, Keep, Width, Out);
                        });
                    const Bytes Plain =
                        Packed(Leading, 3, Width, [&](TCodePacker& Packer, TGIFWriter& Out) {
                            for (size_t B = 0; B < Blocks; ++B)
                                for (int i = 0; i < Keep; ++i)
                                    Packer.PutCode(Pixels[B * 16 + size_t(i)], Width, Out);
                        });
                    ASSERT_EQ(Fast, Plain);
                }
    }
}

// The packer's rules are checked in the debug, sanitizer and fuzz builds, which a fast path that
// breaks one must stop in at once; a release build does not even evaluate them.
#if defined(NDEBUG)
TEST(CodePackerInvariants, AreNotEvaluatedInRelease) {
    int Evaluated = 0;
    GIF_ASSERT(++Evaluated > 0);
    EXPECT_EQ(Evaluated, 0);
}
#else
// Sixteen pixels for three-bit codes; the 4 needs the third bit, which the clear code owns.
constexpr uint8_t Sixteen[16] = {0, 1, 2, 3, 4, 3, 2, 1, 0, 1, 2, 3, 3, 2, 1, 0};

TEST(CodePackerInvariantsDeathTest, BrokenRulesAbortNamingThem) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct TCase {
        const char* Rule;
        void (*Break)(TCodePacker&, TGIFWriter&);
    };
    const TCase Cases[] = {
        {"Width >= 3 && Width <= WidestCode",
         [](TCodePacker& Packer, TGIFWriter& Out) { Packer.PutCode(0, 13, Out); }},
        {"\\(Codes >> Length\\) == 0",
         [](TCodePacker& Packer, TGIFWriter& Out) { Packer.PutCode(8, 3, Out); }},
        {"Eight & 0x0101", [](TCodePacker& Packer,
                              TGIFWriter& Out) { Packer.PutPixels(Sixteen, Sixteen + 8, 3, Out); }},
        {"Keep >= 0 && Keep <= 16",
         [](TCodePacker& Packer, TGIFWriter& Out) { Packer.PutSixteen(Sixteen, 17, 3, Out); }},
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Rule);
        EXPECT_DEATH(
            {
                TMemoryStream Stream;
                TGIFWriter Writer(Stream);
                TCodePacker Packer;
                Case.Break(Packer, Writer);
            },
            std::string("invariant broken: .*(") + Case.Rule + ")");
    }
}
#endif

} // namespace
