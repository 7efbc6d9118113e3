/*
 * Exercises an image object and its frames through their public members: default settings, palette
 * choice, size limits, screen growth, format needs, resetting, destruction and registration.
 * Frames come either from AddFrame, which sizes a new frame inside an image, or from a small file
 * built in memory by OneFrameFile and read by LoadImage. ImageForEnding builds on these to prepare
 * images whose end is then watched by HostLog or DepartingHost. The settings tests change
 * process-wide globals, so they guard the globals before touching them. Elsewhere the order
 * matters too: logs are attached after the set-up whose messages they should not see.
 */
#include "tests/support/GIFBuilder.h"
#include "tests/support/SettingGuard.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// The frame joins the image before it gets its bounds, so UpdateBounds works on a frame the image
// already contains and can grow the screen. Callers get a plain pointer for further changes and do
// not delete it; it stays with the image.
TGIFSubImage* AddFrame(TGIFImage& Image, int Left, int Top, int Width, int Height) {
    auto* Frame = new TGIFSubImage(&Image);
    Image.AddFrame(Frame);
    Frame->UpdateBounds(Left, Top, Width, Height);
    return Frame;
}

TEST(ImageSettings, NewImagesCopyTheGlobalDefaults) {
    {
        // This image has its own scope and is checked before the globals change, so it shows the
        // built-in defaults.
        TGIFImage Image;
        EXPECT_EQ(Image.PaintOptions.Bits, 1679);
        EXPECT_EQ(Image.ReductionMethod, rdWebCube);
        EXPECT_EQ(Image.ReductionDepth, 8);
        EXPECT_EQ(Image.DitherKind, dkNearest);
        EXPECT_EQ(Image.EncodingMethod, emLZW);
        EXPECT_EQ(Image.PainterPriority, tpNormal);
        EXPECT_EQ(Image.PlaybackSpeed, 100);
        EXPECT_EQ(Image.StillFrameIndex, -1);
        EXPECT_EQ(Image.ClearColor, clNone);
        EXPECT_TRUE(Image.GetEmpty());
        EXPECT_EQ(Image.GetWidth(), 0);
        EXPECT_EQ(Image.GetHeight(), 0);
    }
    // The guards must be built before the assignments below, because later tests in the same
    // process read these globals.
    SettingGuard<int32_t> Speed(DefaultAnimationSpeed);
    SettingGuard<TEncodingMethod> Encoding(DefaultEncodingMethod);
    SettingGuard<TPaintOptions> Options(DefaultPaintOptions);
    DefaultAnimationSpeed = 250;
    DefaultEncodingMethod = emRunLength;
    DefaultPaintOptions = TPaintOptions{poTiled};
    TGIFImage Image;
    EXPECT_EQ(Image.PlaybackSpeed, 250);
    EXPECT_EQ(Image.EncodingMethod, emRunLength);
    // poTiled is bit 8, worth 256, which is not among the bits set in 1679, so a leftover default
    // could not pass here.
    EXPECT_EQ(Image.PaintOptions.Bits, 1 << 8);
}

// Truth table for dithering: poDitherEnabled is enough on either kind of display, the initial
// options dither only on a paletted one, and poDitherOnPaletteDisplay alone does not dither even
// there.
TEST(ImageSettings, DitherWanted) {
    SettingGuard<bool> Paletted(DisplayIsPaletted);
    struct Row {
        TPaintOptions Options;
        bool Paletted;
        bool Wanted;
    };
    const Row Rows[] = {
        {InitialPaintOptions, false, false},
        {InitialPaintOptions, true, true},
        {TPaintOptions{poDitherEnabled}, false, true},
        {TPaintOptions{poDitherEnabled}, true, true},
        {TPaintOptions{poDitherOnPaletteDisplay}, true, false},
        {TPaintOptions{}, true, false},
    };
    for (const Row& R : Rows) {
        TGIFImage Image;
        Image.PaintOptions = R.Options;
        // The display flag changes after the image is built. The second row creates its image
        // while the flag is still false and expects true, so DitherWanted has to read the flag
        // when it is called.
        DisplayIsPaletted = R.Paletted;
        EXPECT_EQ(Image.DitherWanted(), R.Wanted) << R.Options.Bits << " " << R.Paletted;
    }
}

// Each case uses a new image, since an image can hold on to a palette it has already answered with
// and that would hide the next source.
TEST(ImagePalette, Answers) {
    SettingGuard<bool> Paletted(DisplayIsPaletted);
    DisplayIsPaletted = false;
    {
        TGIFImage Image; // empty, true colour
        EXPECT_FALSE(Image.GetPalette());
    }
    {
        DisplayIsPaletted = true; // dithering wanted: the colour cube
        TGIFImage Image;
        HPALETTE P = Image.GetPalette();
        // The cube has six levels for each of red, green and blue, so 6 * 6 * 6 = 216 entries. An
        // ASSERT stops the test here, before the entries are indexed.
        ASSERT_EQ(PaletteEntryCount(P), 216);
        // Red counts in steps of 36, green in 6 and blue in 1, with levels 51 apart. Entry 36 + 12
        // + 3 = 51 therefore holds 1 * 51, 2 * 51 and 3 * 51.
        EXPECT_EQ(P->palPalEntry[36 * 1 + 6 * 2 + 3].peRed, 51);
        EXPECT_EQ(P->palPalEntry[36 * 1 + 6 * 2 + 3].peGreen, 102);
        EXPECT_EQ(P->palPalEntry[36 * 1 + 6 * 2 + 3].peBlue, 153);
        // The same handle again shows that the cube palette is kept and not built anew for each
        // call.
        EXPECT_EQ(Image.GetPalette(), P);
        // Back to true colour, so that the cases below are answered from colour tables and not
        // from the cube.
        DisplayIsPaletted = false;
    }
    {
        TGIFImage Image; // global table
        Image.GlobalTable()->AppendColor(RGB(5, 6, 7));
        EXPECT_EQ(PaletteEntryCount(Image.GetPalette()), 1);
    }
    {
        TGIFImage Image; // frame 0's local table, not cached by the image
        auto* Frame = AddFrame(Image, 0, 0, 1, 1);
        Frame->ColorTable->AppendColor(RGB(1, 1, 1));
        Frame->ColorTable->AppendColor(RGB(2, 2, 2));
        EXPECT_EQ(PaletteEntryCount(Image.GetPalette()), 2);
        EXPECT_FALSE(Image.PaletteHandle);
    }
    {
        TGIFImage Image; // no table anywhere: the frame turns back to the image
        AddFrame(Image, 0, 0, 1, 1);
        try {
            Image.GetPalette();
            FAIL();
        } catch (const GIFException& E) {
            EXPECT_STREQ(E.what(), "No global or local color table defined");
        }
        // Checked after the catch because the exception leaves GetPalette halfway, where a plain
        // reset at the end of the call would be skipped.
        EXPECT_FALSE(Image.PaletteBusy); // cleared however it ended
    }
}

TEST(ImagePalette, SetPaletteOwnsAndReplaces) {
    TGIFImage Image;
    TLogPalette Log;
    Log.palPalEntry = {{1, 2, 3, 0}};
    HPALETTE P = CreatePalette(Log);
    Image.SetPalette(P);
    EXPECT_EQ(Image.GetPalette(), P);
    Image.SetPalette(nullptr);
    // The field is read directly, since GetPalette looks for other sources once no handle is set.
    EXPECT_FALSE(Image.PaletteHandle);
}

TEST(ImageSize, SettersRefuseToCutFrames) {
    TGIFImage Image;
    int Changes = 0;
    Image.OnChange = [&](TObject*) { ++Changes; };
    // The right edge is 90 + 20 = 110 and the bottom edge 5 + 10 = 15; these are the smallest
    // sizes the setters may accept from here on.
    AddFrame(Image, 90, 5, 20, 10);
    EXPECT_EQ(Image.GetWidth(), 110); // an empty screen grows to the first frame
    EXPECT_EQ(Image.GetHeight(), 15);
    // Discards notifications from adding and sizing the frame, so that only the setters count.
    Changes = 0;

    try {
        Image.SetWidth(100);
        FAIL();
    } catch (const GIFException& E) {
        EXPECT_STREQ(E.what(), "Image width too small for contained frames");
    }
    try {
        Image.SetHeight(14);
        FAIL();
    } catch (const GIFException& E) {
        EXPECT_STREQ(E.what(), "Image height too small for contained frames");
    }
    // A refused size leaves the old one in place and notifies nobody.
    EXPECT_EQ(Image.GetWidth(), 110);
    EXPECT_EQ(Changes, 0);

    Image.SetWidth(110); // unchanged: no notification
    EXPECT_EQ(Changes, 0);
    Image.SetWidth(120);
    Image.SetHeight(15);
    Image.SetHeight(40);
    EXPECT_EQ(Image.GetWidth(), 120);
    EXPECT_EQ(Image.GetHeight(), 40);
    // Two, not three: the width went to 120 and the height to 40, while SetHeight(15) repeated the
    // current height.
    EXPECT_EQ(Changes, 2);
}

TEST(ImageFrames, BoundsGrowTheScreenWithWarnings) {
    TGIFImage Image;
    IssueLog Log;
    Log.Attach(Image);
    // The screen is sized first because an empty one takes the size of its first frame without a
    // warning.
    Image.SetWidth(320);
    Image.SetHeight(200);
    auto* Frame = AddFrame(Image, 0, 0, 10, 10);
    EXPECT_TRUE(Log.Messages.empty());
    // The right edge becomes 315 + 10 = 325, past 320, while the height still fits, so only the
    // width is named before the general message.
    Frame->SetLeft(315);
    EXPECT_EQ(Image.GetWidth(), 325);
    EXPECT_EQ(Log.Messages, (std::vector<std::string>{"Image width too small for contained frames",
                                                      "Image exceeds Logical Screen size"}));
    Log.Messages.clear();
    // Now both edges pass the screen: 410 against the grown width of 325, and 310 against 200. The
    // comparison also fixes the order: width, height, then the general message.
    Frame->UpdateBounds(400, 300, 10, 10);
    EXPECT_EQ(Log.Messages, (std::vector<std::string>{"Image width too small for contained frames",
                                                      "Image height too small for contained frames",
                                                      "Image exceeds Logical Screen size"}));
}

TEST(ImageFrames, PixelsFollowTheSize) {
    TGIFImage Image;
    auto* Frame = AddFrame(Image, 0, 0, 4, 3);
    EXPECT_EQ(Frame->PixelDataSize, 12);
    Frame->PixelAt(3, 2) = 7;
    // Pixels lie row by row without padding, so (3, 2) in a frame 4 wide is at 2 * 4 + 3 = 11, the
    // last of the 12 bytes.
    EXPECT_EQ(Frame->PixelData[11], 7);
    Frame->SetLeft(2); // position only: pixels stay
    EXPECT_EQ(Frame->PixelAt(3, 2), 7);
    Frame->SetWidth(5); // size: new zero pixels
    EXPECT_EQ(Frame->PixelDataSize, 15);
    EXPECT_EQ(Frame->PixelAt(3, 2), 0);
    // The frame is 5 x 3 by now, so these are the first coordinates outside each of its four
    // sides. ADD_FAILURE lets the loop go on to the next pair, where FAIL would leave the test.
    for (auto [X, Y] : {std::pair{5, 0}, {0, 3}, {-1, 0}, {0, -1}}) {
        try {
            Frame->PixelAt(X, Y);
            ADD_FAILURE() << X << "," << Y;
        } catch (const GIFException& E) {
            EXPECT_STREQ(E.what(), "Invalid pixel coordinates");
        }
    }
    // 65535 x 65535 bytes do not fit the 32-bit byte count: refused before allocating.
    EXPECT_THROW(Frame->UpdateBounds(0, 0, 65535, 65535), EOutOfMemory);
    // The product is 4294836225, above 2147483647, the largest signed 32-bit value. The 15 old
    // bytes are gone after the refusal and the count is zero, so pointer and count still agree.
    EXPECT_EQ(Frame->PixelData, nullptr);
    EXPECT_EQ(Frame->PixelDataSize, 0);
    Frame->SetHeight(0);
    EXPECT_TRUE(Frame->IsEmpty());
    EXPECT_EQ(Frame->PixelData, nullptr);
}

// Without frames or colours there is no version to require, the depth is 0 and the resolution, one
// less than the depth, is -1.
TEST(ImageFormat, RequiredVersionDepthAndResolution) {
    TGIFImage Image;
    EXPECT_EQ(Image.RequiredVersion(), fvUnknown);
    EXPECT_EQ(Image.ColorDepth(), 0);
    EXPECT_EQ(Image.ColorResolutionBits(), -1);
    auto* A = AddFrame(Image, 0, 0, 1, 1);
    auto* B = AddFrame(Image, 0, 0, 1, 1);
    EXPECT_EQ(Image.RequiredVersion(), fv87a);
    for (int i = 0; i < 3; ++i)
        B->ColorTable->AppendColor(RGB(1, 1, uint8_t(i)));
    B->ColorTable->SortedByUse = true; // a sorted local table needs 89a
    EXPECT_EQ(Image.RequiredVersion(), fv89a);
    Image.GlobalTable()->AppendColor(RGB(1, 1, 1));
    // The depth follows the largest table: the three colours in B need 2 bits, although the global
    // table has only one entry.
    EXPECT_EQ(Image.ColorDepth(), 2);
    EXPECT_EQ(Image.ColorResolutionBits(), 1);
    // The need for 89a belongs to B alone; the image reports the highest version among its frames,
    // and A keeps its own answer.
    EXPECT_EQ(A->RequiredVersion(), fv87a);
}

// AddFrame accepts a general object and checks its type when called. The refused list lives on the
// stack, so the image must not keep it.
TEST(ImageFrames, AddFrameRefusesOtherObjects) {
    TGIFImage Image;
    TStringList NotAFrame;
    try {
        Image.AddFrame(&NotAFrame);
        FAIL();
    } catch (const GIFException& E) {
        EXPECT_STREQ(E.what(), "Object type not supported for operation");
    }
    EXPECT_TRUE(Image.GetEmpty());
    auto* Frame = new TGIFSubImage(&Image);
    EXPECT_EQ(Image.AddFrame(Frame), 0);
    EXPECT_FALSE(Image.GetEmpty()); // a frame without pixels still counts
}

TEST(ImageFrames, GrowScreenToFramesNeverShrinks) {
    TGIFImage Image;
    auto* Frame = new TGIFSubImage(&Image);
    // The descriptor is written directly because UpdateBounds would grow the screen by itself and
    // leave nothing for GrowScreenToFrames to show.
    Frame->Descriptor.Left = 10;
    Frame->Descriptor.Width = 5;
    Frame->Descriptor.Top = 1;
    Frame->Descriptor.Height = 2;
    Image.AddFrame(Frame);
    Image.ScreenHeader->ScreenDescriptor.LogicalHeight = 50;
    Image.GrowScreenToFrames();
    // The width grows to 10 + 5 = 15. The frame needs a height of only 1 + 2 = 3, so the 50
    // already set stays.
    EXPECT_EQ(Image.GetWidth(), 15);
    EXPECT_EQ(Image.GetHeight(), 50);
}

TEST(ImageLife, ResetEmptiesButKeepsSettings) {
    TGIFImage Image;
    Image.PlaybackSpeed = 42;
    Image.GlobalTable()->AppendColor(RGB(1, 1, 1));
    AddFrame(Image, 0, 0, 3, 3);
    Image.Reset();
    EXPECT_TRUE(Image.GetEmpty());
    EXPECT_EQ(Image.GlobalTable()->EntryCount, 0);
    EXPECT_EQ(Image.GetWidth(), 0);
    EXPECT_EQ(Image.ScreenHeader->ScreenDescriptor.ScreenFlags, 0x77);
    // The speed is a setting of the image and not part of its content, so it outlives the reset.
    EXPECT_EQ(Image.PlaybackSpeed, 42);
}

// A 10 x 10 screen with a four-colour global table and one frame of index-1 pixels.
Bytes OneFrameFile(uint16_t Left, uint16_t Top, uint16_t Width, uint16_t Height) {
    // The flags 0x81 announce a global table of 2^(1 + 1) = 4 colours, so ColorCount has to supply
    // exactly four. The screen stays 10 x 10 whatever the frame's bounds, which leaves any growth
    // to the load.
    return GIFBuilder()
        .Header("GIF89a", 10, 10, 0x81)
        .ColorCount(4)
        .Descriptor(Left, Top, Width, Height)
        .Pixels(2, Bytes(size_t(Width) * Height, 1))
        .Trailer()
        .Data();
}

// Returning a unique_ptr lets a test choose the moment of destruction. The stream ends with this
// function, so the image must not need it afterwards.
std::unique_ptr<TGIFImage> LoadImage(const Bytes& Data) {
    auto Image = std::make_unique<TGIFImage>();
    TMemoryStream Stream(Data);
    Image->LoadFromStream(Stream);
    return Image;
}

// What a host's handlers saw.
struct HostLog {
    std::vector<std::string> Calls;
    // The handlers capture this log by address, so it must outlive the image or at least its
    // calls. The tests declare the log before the image, which destroys it after the image.
    void Attach(TGIFImage& Image) {
        Image.OnIssue = [this](TObject*, TIssueLevel, const std::string& Message) {
            Calls.push_back("issue: " + Message);
        };
        Image.OnChange = [this](TObject*) { Calls.push_back("change"); };
        Image.OnProgress = [this](TObject*, TProgressStage, uint8_t, bool, const TRect&,
                                  const std::string& Message) {
            Calls.push_back("progress: " + Message);
        };
    }
};

// Frames that reach past the largest screen, or carry a rendered bitmap and a local table.
struct EndingCase {
    const char* Name;
    // These are 16-bit fields, as in the file, but their sums can be larger: 65000 + 1000 = 66000
    // passes the largest screen edge.
    uint16_t Left, Top, Width, Height;
    bool LocalTable;
};
const EndingCase EndingCases[] = {
    {"right edge beyond 65535", 65000, 0, 1000, 1, false},
    {"bottom edge beyond 65535", 0, 65000, 1, 1000, false},
    {"inside the screen, rendered with a local table", 0, 0, 4, 4, true},
};

// Loads and renders with no handlers attached, so warnings from the preparation do not reach a log
// that is attached afterwards.
std::unique_ptr<TGIFImage> ImageForEnding(const EndingCase& C) {
    auto Image = LoadImage(OneFrameFile(C.Left, C.Top, C.Width, C.Height));
    TGIFSubImage* Frame = Image->FrameAt(0);
    if (C.LocalTable) {
        for (int i = 0; i < 4; ++i)
            Frame->ColorTable->AppendColor(RGB(uint8_t(i), 9, 9));
        Frame->SetFramePalette(Frame->ColorTable->MakeLogicalPalette());
    }
    // EXPECT is needed here, since an ASSERT returns without a value and does not compile in a
    // function that returns one. Rendering also gives the frame a bitmap to dispose of later.
    EXPECT_NE(Frame->RenderBitmap(), nullptr);
    return Image;
}

TEST(ImageLife, DestructionCallsNoHostHandler) {
    for (const EndingCase& C : EndingCases) {
        SCOPED_TRACE(C.Name);
        HostLog Log;
        auto Image = ImageForEnding(C);
        // Attached only now, so whatever is recorded comes from the destruction on the next line.
        Log.Attach(*Image);
        Image.reset();
        EXPECT_EQ(Log.Calls, std::vector<std::string>{});
    }
}

TEST(ImageLife, ResetCallsNoHostHandlerForItsFrames) {
    for (const EndingCase& C : EndingCases) {
        SCOPED_TRACE(C.Name);
        HostLog Log;
        auto Image = ImageForEnding(C);
        Log.Attach(*Image);
        Image->Reset();
        // Comparing with an empty list, instead of asking whether it is empty, makes a failure
        // print the calls that came.
        EXPECT_EQ(Log.Calls, std::vector<std::string>{});
        EXPECT_TRUE(Image->GetEmpty());
    }
}

// A host whose handlers reach it through `this`, as a window's would. Each handler first asks a
// record that outlives the host whether the host is still there: a call after the host is gone
// is written into the record instead of touching freed memory, so every build sees it, not
// only one under AddressSanitizer.
struct DepartingHost {
    struct Record {
        bool Gone = false;
        std::vector<std::string> LateCalls;
    };
    // Shared with each handler and with the test, so the record remains valid after the host is
    // destroyed.
    std::shared_ptr<Record> Trace = std::make_shared<Record>();
    std::vector<std::string> Calls;

    ~DepartingHost() { Trace->Gone = true; }

    void Attach(TGIFImage& Image) {
        // T is the handler's own share of the record, while this may dangle once the host is gone.
        // It is therefore only passed on as a pointer and not followed before Reach has looked at
        // the record.
        Image.OnIssue = [this, T = Trace](TObject*, TIssueLevel, const std::string& Message) {
            Reach(this, *T, "issue: " + Message);
        };
        Image.OnChange = [this, T = Trace](TObject*) { Reach(this, *T, "change"); };
        Image.OnProgress = [this, T = Trace](TObject*, TProgressStage, uint8_t, bool, const TRect&,
                                             const std::string& Message) {
            Reach(this, *T, "progress: " + Message);
        };
    }

    // Static, so that a late call does not go through the freed host to get here.
    static void Reach(DepartingHost* Host, Record& T, std::string Call) {
        // This test has to come before any use of Host, which may point to freed memory.
        if (T.Gone) {
            T.LateCalls.push_back(std::move(Call));
            return;
        }
        Host->Calls.push_back(std::move(Call));
    }
};

TEST(ImageLife, AHostGoneBeforeItsImageIsNotReached) {
    for (const EndingCase& C : EndingCases) {
        SCOPED_TRACE(C.Name);
        auto Host = std::make_unique<DepartingHost>();
        auto Image = ImageForEnding(C);
        Host->Attach(*Image);
        // The handlers are live while the host is there.
        Image->Changed(Image.get());
        // Proves that the handlers are connected; without it an empty list of late calls would
        // mean nothing.
        EXPECT_EQ(Host->Calls, std::vector<std::string>{"change"});
        // The test takes its own share before the host goes, because the record can no longer be
        // reached through the host afterwards.
        const std::shared_ptr<DepartingHost::Record> Trace = Host->Trace;
        // The host must go first: this order is what turns any call made by the image's destructor
        // into a late one.
        Host.reset();
        Image.reset();
        EXPECT_EQ(Trace->LateCalls, std::vector<std::string>{});
    }
}

TEST(ImageSize, SettersRefuseSizesAGIFCannotHold) {
    struct Row {
        int Value;
        bool Accepted;
    };
    // The accepted range is 0 to 65535, with both ends and their neighbours tried. Cut to 16 bits,
    // 65536 would become 0 and 70000 would become 4464, so the setters must check before they
    // store.
    const Row Rows[] = {{-5, false},   {-1, false},    {0, true},     {1, true},
                        {65535, true}, {65536, false}, {70000, false}};
    for (const Row& R : Rows) {
        SCOPED_TRACE(R.Value);
        TGIFImage Image;
        Image.SetWidth(7);
        Image.SetHeight(8);
        if (R.Accepted) {
            Image.SetWidth(R.Value);
            Image.SetHeight(R.Value);
            EXPECT_EQ(Image.GetWidth(), R.Value);
            EXPECT_EQ(Image.GetHeight(), R.Value);
            continue;
        }
        try {
            Image.SetWidth(R.Value);
            ADD_FAILURE() << "width accepted";
        } catch (const GIFException& E) {
            EXPECT_STREQ(E.what(), gifmsg::WidthOutOfRange);
        }
        try {
            Image.SetHeight(R.Value);
            ADD_FAILURE() << "height accepted";
        } catch (const GIFException& E) {
            EXPECT_STREQ(E.what(), gifmsg::HeightOutOfRange);
        }
        // Both sizes are checked after both attempts, so a refusal that changed either of them
        // shows.
        EXPECT_EQ(Image.GetWidth(), 7);
        EXPECT_EQ(Image.GetHeight(), 8);
    }
}

using Messages = std::vector<std::string>;

TEST(ImageFrames, LoadedScreensGrowToTheirFramesUpTo65535) {
    struct Row {
        uint16_t Left, Top, Width, Height;
        int ScreenWidth, ScreenHeight;
        Messages Warnings;
    };
    // Growing to fit during a load is silent: 5 + 20 gives 25, and 64535 + 1000 gives exactly
    // 65535. Only a frame that ends beyond 65535 warns, once for each direction that had to be
    // capped. A height of 10 stays where the frame ends above it.
    const Row Rows[] = {
        {5, 0, 20, 1, 25, 10, {}},
        {64535, 0, 1000, 1, 65535, 10, {}},
        {65000, 0, 1000, 1, 65535, 10, {gifmsg::WidthTooSmall}},
        {0, 65000, 1, 1000, 10, 65535, {gifmsg::HeightTooSmall}},
        {65535, 65535, 1, 1, 65535, 65535, {gifmsg::WidthTooSmall, gifmsg::HeightTooSmall}},
    };
    for (const Row& R : Rows) {
        SCOPED_TRACE(testing::Message()
                     << R.Left << "," << R.Top << " " << R.Width << "x" << R.Height);
        TGIFImage Image;
        IssueLog Log;
        Log.Attach(Image);
        TMemoryStream Stream(OneFrameFile(R.Left, R.Top, R.Width, R.Height));
        Image.LoadFromStream(Stream);
        EXPECT_EQ(Image.GetWidth(), R.ScreenWidth);
        EXPECT_EQ(Image.GetHeight(), R.ScreenHeight);
        EXPECT_EQ(Log.Messages, R.Warnings);
    }
}

TEST(ImageFrames, FrameBoundsGrowTheScreenNoFurtherThan65535) {
    struct Row {
        int ScreenSize;
        int Left, Top, Width, Height;
        int ScreenWidth, ScreenHeight;
        Messages Warnings;
    };
    // Unlike a load, sizing a frame on a screen that already has a size warns on growth, even when
    // the edge is exactly 65535. A screen of size 0 takes the frame's size silently, but still
    // warns when 66000 has to be capped to 65535.
    const Row Rows[] = {
        {100, 65000, 0, 1000, 1, 65535, 100, {gifmsg::WidthTooSmall, gifmsg::ExceedsScreen}},
        {100, 0, 65000, 1, 1000, 100, 65535, {gifmsg::HeightTooSmall, gifmsg::ExceedsScreen}},
        {0, 65000, 0, 1000, 1, 65535, 1, {gifmsg::WidthTooSmall, gifmsg::ExceedsScreen}},
        {0, 64535, 0, 1000, 1, 65535, 1, {}},
        {100, 64535, 0, 1000, 1, 65535, 100, {gifmsg::WidthTooSmall, gifmsg::ExceedsScreen}},
    };
    for (const Row& R : Rows) {
        SCOPED_TRACE(testing::Message() << R.ScreenSize << ": " << R.Left << "," << R.Top << " "
                                        << R.Width << "x" << R.Height);
        TGIFImage Image;
        Image.SetWidth(R.ScreenSize);
        Image.SetHeight(R.ScreenSize);
        // The frame is added by hand, without the helper, so that the log can be attached between
        // adding it and giving it bounds.
        auto* Frame = new TGIFSubImage(&Image);
        Image.AddFrame(Frame);
        IssueLog Log;
        Log.Attach(Image);
        // SetWidth throws for 66000, so growth has to cap the edge instead of passing the sum on
        // as it is.
        EXPECT_NO_THROW(Frame->UpdateBounds(R.Left, R.Top, R.Width, R.Height));
        EXPECT_EQ(Image.GetWidth(), R.ScreenWidth);
        EXPECT_EQ(Image.GetHeight(), R.ScreenHeight);
        EXPECT_EQ(Log.Messages, R.Warnings);
        // Emptying the frame later is no reason to fail either.
        EXPECT_NO_THROW(Frame->Reset());
        EXPECT_LE(Image.GetWidth(), 65535);
    }
}

TEST(ImageRegistration, FileAndClipboardFormats) {
    // Lookup works with or without the dot and in either case. The formats are expected to be
    // registered before this test runs, as it makes no start-up call first.
    EXPECT_EQ(TPicture::FileFormatClass("gif"), TGIFImage::ClassInfo());
    EXPECT_EQ(TPicture::FileFormatClass(".GIF"), TGIFImage::ClassInfo());
    EXPECT_EQ(TPicture::FileFormatDescription("gif"), "GIF Image");
    EXPECT_NE(GIFClipboardFormat, 0);
    EXPECT_EQ(GetClipboardFormatName(GIFClipboardFormat), "GIF Image");
    EXPECT_EQ(TPicture::ClipboardFormatClass(GIFClipboardFormat), TGIFImage::ClassInfo());
    GIFImageStartup(); // runs once only
    // Registering the same name again returns the same number, so the repeated start-up has not
    // replaced the format.
    EXPECT_EQ(RegisterClipboardFormat("GIF Image"), GIFClipboardFormat);
    auto Graphic = TGIFImage::ClassInfo()->Create();
    // The class found through the registration can also create its object without its type being
    // named, as a picture does when it loads a file.
    EXPECT_NE(dynamic_cast<TGIFImage*>(Graphic.get()), nullptr);
}

} // namespace
