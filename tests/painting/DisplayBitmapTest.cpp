// The image's display bitmap: how it is made from frame 0, and what releases it.
#include "tests/support/FrameFixture.h"

#include <gtest/gtest.h>

namespace {

struct DisplayBitmapTest : ::testing::Test {
    TGIFImage Image;
    void SetUp() override {
        Image.SetWidth(4);
        Image.SetHeight(3);
    }
};

TEST_F(DisplayBitmapTest, AnEmptyImageHasNone) {
    EXPECT_EQ(Image.ObtainDisplayBitmap(), nullptr);
    EXPECT_EQ(Image.DisplayBitmap, nullptr);
}

TEST_F(DisplayBitmapTest, AScreenSizedFirstFrameIsCopied) {
    TGIFSubImage* Frame = AddTestFrame(Image, 0, 0, 4, 3, Bytes(12, 1), {0x000000, 0x336699});
    TBitmap* Display = Image.ObtainDisplayBitmap();
    ASSERT_NE(Display, nullptr);
    EXPECT_EQ(Display, Image.ObtainDisplayBitmap());
    EXPECT_NE(Display, Frame->RenderedBitmap.get());
    EXPECT_EQ(Display->PixelFormat(), pf8bit);
    EXPECT_EQ(BitmapColors(*Display), std::vector<uint32_t>(12, 0x336699));
    EXPECT_EQ(Image.GetPalette(), Display->GetPalette()); // the display bitmap's palette leads
}

TEST_F(DisplayBitmapTest, ASmallerFirstFrameIsDrawnAtItsPlace) {
    Image.GlobalTable()->AppendColor(RGB(1, 2, 3));
    AddTestFrame(Image, 1, 1, 2, 1, {1, 0}, {0x000000, 0xFFFFFF}, 0);
    TBitmap* Display = Image.ObtainDisplayBitmap();
    ASSERT_NE(Display, nullptr);
    EXPECT_EQ(Display->Width(), 4);
    EXPECT_EQ(Display->Height(), 3);
    // Drawn without transparency: the transparent pixel shows its own colour.
    EXPECT_EQ(BitmapColors(*Display), (std::vector<uint32_t>{0, 0, 0, 0,               //
                                                             0, 0xFFFFFF, 0x000000, 0, //
                                                             0, 0, 0, 0}));
    // A copy of the image's palette, not the palette itself.
    ASSERT_EQ(PaletteEntryCount(Display->GetPalette()), 1);
    EXPECT_NE(Display->GetPalette(), Image.PaletteHandle);
    EXPECT_EQ(Display->GetPalette()->palPalEntry[0].peBlue, 3);
}

TEST_F(DisplayBitmapTest, CreatingDrawsNothing) {
    AddTestFrame(Image, 1, 1, 2, 1, {1, 1}, {0x000000, 0xFFFFFF});
    TBitmap* Display = Image.CreateDisplayBitmap();
    ASSERT_NE(Display, nullptr);
    EXPECT_EQ(Display->Width(), 4);
    EXPECT_EQ(BitmapColors(*Display), std::vector<uint32_t>(12, 0));
    EXPECT_EQ(Image.ObtainDisplayBitmap(), Display); // an existing bitmap is not redrawn
    EXPECT_EQ(ColorAt(*Display, 1, 1), 0u);
}

TEST_F(DisplayBitmapTest, ItsChangesAreTheImagesChanges) {
    AddTestFrame(Image, 0, 0, 4, 3, Bytes(12, 0), {0x000000});
    TBitmap* Display = Image.ObtainDisplayBitmap();
    int Changes = 0;
    Image.OnChange = [&](TObject*) { ++Changes; };
    Display->Canvas()->FillRect(Rect(0, 0, 1, 1));
    EXPECT_EQ(Changes, 1);
}

TEST_F(DisplayBitmapTest, ChangesOfWhatTheImageShowsReleaseIt) {
    Image.GlobalTable()->AppendColor(RGB(1, 2, 3));
    AddTestFrame(Image, 0, 0, 2, 2, Bytes(4, 0), {0x000000});
    ASSERT_NE(Image.ObtainDisplayBitmap(), nullptr);

    // A palette the display bitmap already shows keeps it.
    HPALETTE Shown = Image.DisplayBitmap->GetPalette();
    Image.SetPalette(Shown);
    EXPECT_NE(Image.DisplayBitmap, nullptr);
    EXPECT_FALSE(Image.PaletteModified());

    // Another palette replaces it and announces the change.
    int Changes = 0;
    Image.OnChange = [&](TObject*) { ++Changes; };
    Image.SetPalette(nullptr);
    EXPECT_EQ(Image.DisplayBitmap, nullptr);
    EXPECT_TRUE(Image.PaletteModified());
    EXPECT_EQ(Changes, 1);

    ASSERT_NE(Image.ObtainDisplayBitmap(), nullptr);
    Image.SetWidth(5);
    EXPECT_EQ(Image.DisplayBitmap, nullptr);
    ASSERT_NE(Image.ObtainDisplayBitmap(), nullptr);
    EXPECT_EQ(Image.DisplayBitmap->Width(), 5);
    Image.Reset();
    EXPECT_EQ(Image.DisplayBitmap, nullptr);
}

TEST_F(DisplayBitmapTest, AFailureLeavesNoHalfMadeBitmap) {
    // Neither the image nor its frame has colours: no palette can be had.
    AddTestFrame(Image, 1, 1, 1, 1, {0}, {});
    try {
        Image.ObtainDisplayBitmap();
        ADD_FAILURE() << "no failure";
    } catch (const GIFException& E) {
        EXPECT_STREQ(E.what(), gifmsg::NoColorTable);
    }
    EXPECT_EQ(Image.DisplayBitmap, nullptr);
}

} // namespace
