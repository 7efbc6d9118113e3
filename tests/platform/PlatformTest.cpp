/*
 * Checks the platform layer's arithmetic, rectangles, colours, palettes, streams, lists,
 * persistence, clipboard formats and pictures through their public calls. Each test builds its own
 * objects and can run alone; table-driven ones loop over rows of inputs and expected results. What
 * outlives a test is process-wide or on disk: registered clipboard names stay, while the picture
 * format and the temporary files are taken away again by the test that made them. Several tests
 * carry one object through a sequence of steps, so an expectation there depends on the position,
 * size or contents left by the lines above it.
 */
#include "platform/Classes.h"
#include "platform/Clipboard.h"
#include "platform/Graphics.h"
#include "platform/NearestColor.h"
#include "platform/Types.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <vector>

namespace {

TEST(MulDiv, RoundsHalfAwayFromZeroWith64BitIntermediate) {
    struct Row {
        int Number, Numerator, Denominator, Expected;
    };
    // The sign may come from any of the three operands and the half still rounds away from zero.
    // The answer -1 stands both for a zero divisor and for a result that does not fit, so a caller
    // cannot tell these from a true -1.
    const Row Rows[] = {
        {10, 3, 4, 8},                    // 7.5 -> 8
        {-10, 3, 4, -8},                  // -7.5 -> -8
        {10, -3, 4, -8},                  //
        {10, 3, -4, -8},                  //
        {5, 1, 3, 2},                     // 1.67 -> 2
        {4, 1, 3, 1},                     // 1.33 -> 1
        {100000, 100000, 1000, 10000000}, // product beyond 32 bits
        {7, 0, 3, 0},                     //
        {7, 5, 0, -1},                    // zero divisor
        {0x7FFFFFFF, 2, 1, -1},           // result beyond 32 bits
    };
    for (const Row& R : Rows)
        EXPECT_EQ(MulDiv(R.Number, R.Numerator, R.Denominator), R.Expected)
            << R.Number << " * " << R.Numerator << " / " << R.Denominator;
}

TEST(Rectangles, IntersectAndCompare) {
    TRect R;
    EXPECT_TRUE(IntersectRect(R, Rect(0, 0, 10, 10), Rect(5, 5, 20, 20)));
    EXPECT_EQ(R, Rect(5, 5, 10, 10));
    // Touching edges do not overlap: right and bottom are exclusive.
    EXPECT_FALSE(IntersectRect(R, Rect(0, 0, 10, 10), Rect(10, 0, 20, 10)));
    // R still held (5, 5, 10, 10) from the first call, so this shows that a failed intersection
    // clears the result instead of leaving it alone.
    EXPECT_EQ(R, Rect(0, 0, 0, 0));
    EXPECT_TRUE(EqualRect(Rect(1, 2, 3, 4), Rect(1, 2, 3, 4)));
    EXPECT_FALSE(EqualRect(Rect(1, 2, 3, 4), Rect(1, 2, 3, 5)));
}

TEST(Colors, SystemColorsResolveToFixedValues) {
    EXPECT_EQ(clNone, 536870911);
    EXPECT_EQ(ColorToRGB(clWindow), clWhite);
    EXPECT_EQ(ColorToRGB(clWindowText), clBlack);
    EXPECT_EQ(ColorToRGB(clBtnFace), RGB(240, 240, 240));
    // An ordinary colour passes through unchanged. Red sits in the lowest byte: RGB(1, 2, 3) is
    // 0x030201.
    EXPECT_EQ(ColorToRGB(RGB(1, 2, 3)), 0x030201);
}

TEST(Palettes, NearestColorIndexTakesTheFirstOfTheNearest) {
    struct Case {
        const char* Name;
        std::vector<uint32_t> Colors;
        uint32_t Rgb;
        int Expected;
    };
    // Distance is the sum of the squared channel differences, and a later colour wins only when
    // strictly nearer. For "each channel weighs the same" the sums are 100, 81 and 121, so index 1
    // wins; for "equal distances" both are 75 and index 0 stays. An empty palette answers 0, which
    // is then no valid index.
    const Case Cases[] = {
        {"no colours", {}, 0x102030, 0},
        {"one colour", {0xFFFFFF}, 0x000000, 0},
        {"equal distances", {0x000000, 0x0A0A0A}, 0x050505, 0},
        {"equal colours", {0x102030, 0x0A0A0A, 0x0A0A0A}, 0x0B0B0B, 1},
        {"exact after near", {0x0A0A0B, 0x0A0A0A, 0x0A0A0A}, 0x0A0A0A, 1},
        {"each channel weighs the same", {0x0A0000, 0x000009, 0x00000B}, 0x000000, 1},
        {"top byte ignored", {0xFF000000, 0x00010101}, 0x000000, 0},
        {"far apart", {0x000000, 0xFFFFFF}, 0x808080, 1}, // 49152 against 48387
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        // These colours carry red in bits 16 to 23, the reverse of RGB()'s order, so the channels
        // are split by hand. The palette is handed over as a function from index to colour.
        EXPECT_EQ(NearestColorIndex(int(C.Colors.size()), int(C.Rgb >> 16), int(C.Rgb >> 8 & 255),
                                    int(C.Rgb & 255), [&](int i) { return C.Colors[size_t(i)]; }),
                  C.Expected);
    }
}

TEST(Palettes, HandlesAreSharedImmutableAndComparedByIdentity) {
    TLogPalette Log;
    Log.palPalEntry = {{0, 0, 0, 0}, {255, 255, 255, 0}, {250, 0, 0, 0}, {250, 0, 0, 0}};
    HPALETTE A = CreatePalette(Log), B = CreatePalette(Log);
    ASSERT_TRUE(A);
    EXPECT_NE(A, B); // equal contents, different palettes
    HPALETTE Copy = A;
    EXPECT_EQ(Copy, A);
    // Deleting clears only the handle variable passed in; the palette lives on through A, which
    // the calls below keep using.
    DeleteObject(Copy);
    EXPECT_FALSE(Copy);
    EXPECT_EQ(PaletteEntryCount(A), 4);

    EXPECT_EQ(GetNearestPaletteIndex(A, RGB(10, 10, 10)), 0u);
    // The squared distance to white is 3 * 55 * 55 = 9075, against 82500 to the red entries and
    // 120000 to black.
    EXPECT_EQ(GetNearestPaletteIndex(A, RGB(200, 200, 200)), 1u);
    EXPECT_EQ(GetNearestPaletteIndex(A, RGB(255, 0, 0)), 2u); // the lower of two equal entries
    EXPECT_EQ(GetNearestPaletteIndex(nullptr, RGB(1, 1, 1)), CLR_INVALID);

    TPaletteEntry Entries[8];
    // Eight entries are asked for from index 2, but the palette has four, so the count is cut to
    // the two that exist.
    EXPECT_EQ(GetPaletteEntries(A, 2, 8, Entries), 2);
    EXPECT_EQ(Entries[0].peRed, 250);
    EXPECT_FALSE(CreatePalette(TLogPalette{}));
}

TEST(MemoryStream, ReadsWritesSeeksAndFailsShortReads) {
    TMemoryStream S;
    const uint8_t Data[] = {1, 2, 3, 4, 5};
    S.WriteBuffer(Data, 5);
    EXPECT_EQ(S.Size(), 5);
    EXPECT_EQ(S.Position(), 5);
    S.SetPosition(3);
    uint8_t Out[8] = {};
    EXPECT_EQ(S.Read(Out, 4), 2);
    EXPECT_EQ(Out[0], 4);
    EXPECT_EQ(S.Read(Out, 1), 0);
    S.Seek(-5, TSeekOrigin::soEnd);
    // Read answers a short count, whereas ReadBuffer raises unless it gets all it asked for: here
    // 6 bytes with 5 left.
    EXPECT_THROW(S.ReadBuffer(Out, 6), EReadError);
    // Writing past the end grows the stream.
    S.Seek(7, TSeekOrigin::soBeginning);
    // One byte at offset 7 of a 5-byte stream makes the size 8; the skipped bytes count as
    // content, and the one checked reads as zero.
    S.WriteBuffer(Data, 1);
    EXPECT_EQ(S.Size(), 8);
    EXPECT_EQ(S.Bytes()[5], 0);
    // Over the last bytes and beyond, then on at the end.
    S.SetPosition(6);
    // From position 6 of 8, the first write replaces two bytes and appends one; the second appends
    // two more, giving 11.
    S.WriteBuffer(Data, 3);
    S.WriteBuffer(Data + 3, 2);
    EXPECT_EQ(S.Bytes(), (std::vector<uint8_t>{1, 2, 3, 4, 5, 0, 1, 2, 3, 4, 5}));
}

// Room made ahead changes nothing a reader sees; the stream then takes writes without moving
// what it holds, and grows on as usual beyond the room.
TEST(MemoryStream, ReservedRoomIsNotContent) {
    TMemoryStream S;
    const uint8_t Data[] = {1, 2, 3, 4, 5};
    S.WriteBuffer(Data, 5);
    S.SetPosition(2);
    S.Reserve(1000);
    EXPECT_EQ(S.Size(), 5);
    EXPECT_EQ(S.Position(), 2);
    EXPECT_EQ(S.Bytes().capacity(), 1000u);
    // Taken after Reserve, since making room may itself move the bytes.
    const uint8_t* Held = S.Memory();
    S.Seek(0, TSeekOrigin::soEnd);
    // 5 bytes held plus 199 * 5 fill the reserved 1000 exactly, so no write needs new memory.
    for (int i = 0; i < 199; ++i)
        S.WriteBuffer(Data, 5);
    EXPECT_EQ(S.Memory(), Held);
    EXPECT_EQ(S.Size(), 1000);
    S.Reserve(10);   // less than held: nothing happens
    S.Reserve(1001); // growing at least twofold
    EXPECT_EQ(S.Bytes().capacity(), 2000u);
    S.WriteBuffer(Data, 5);
    EXPECT_EQ(S.Size(), 1005);
    for (int i = 0; i < 201; ++i)
        EXPECT_EQ(S.Bytes()[size_t(5 * i + 4)], 5) << i;
}

TEST(FileStream, ErrorsNameTheFileAndDataRoundTrips) {
    auto Path = std::filesystem::temp_directory_path() / "gifimage-platform-test.bin";
    {
        TFileStream Out(Path.string(), fmCreate);
        Out.WriteBuffer("abc", 3);
    }
    {
        TFileStream In(Path.string(), fmOpenRead | fmShareDenyWrite);
        EXPECT_EQ(In.Size(), 3);
        char Buffer[3];
        In.ReadBuffer(Buffer, 3);
        EXPECT_EQ(std::string(Buffer, 3), "abc");
    }
    // Removed first, so that the same path now names a missing file.
    std::filesystem::remove(Path);
    try {
        TFileStream Missing(Path.string(), fmOpenRead);
        FAIL() << "opened a missing file";
    } catch (const EFOpenError& E) {
        EXPECT_NE(std::string(E.what()).find(Path.string()), std::string::npos) << E.what();
    }
    EXPECT_THROW(TFileStream("/nonexistent-dir/x.gif", fmCreate), EFCreateError);
}

TEST(Lists, CheckedAccessAndRemoval) {
    int A = 1, B = 2;
    TList<int> L;
    L.Add(&A);
    L.Add(&B);
    EXPECT_EQ(L.IndexOf(&B), 1);
    // Remove answers the index the item had, or -1 if it was not there; later items move down,
    // which puts &B at 0.
    EXPECT_EQ(L.Remove(&A), 0);
    EXPECT_EQ(L.Items(0), &B);
    EXPECT_EQ(L.Remove(&A), -1);
    EXPECT_THROW(L.Items(1), EListError);
    EXPECT_THROW(L.Items(-1), EListError);

    TThreadList<int> Guarded;
    TList<int>* Inner = Guarded.LockList();
    Guarded.LockList(); // re-entrant on the same thread
    Inner->Add(&A);
    // Each LockList needs its own UnlockList, even when one thread nests them.
    Guarded.UnlockList();
    Guarded.UnlockList();
    Guarded.Add(&A); // no duplicates
    EXPECT_EQ(Guarded.LockList()->Count(), 1);
    Guarded.UnlockList();
}

class TOther : public TPersistent {};
class TTarget : public TPersistent {};

// Neither class overrides Assign, so the call ends in the inherited failure, whose message must
// name source and target.
TEST(Persistent, FailedAssignmentNamesBothClasses) {
    TOther Source;
    TTarget Target;
    try {
        Target.Assign(&Source);
        FAIL() << "assignment did not raise";
    } catch (const EConvertError& E) {
        std::string Message = E.what();
        EXPECT_NE(Message.find("TOther"), std::string::npos) << Message;
        EXPECT_NE(Message.find("TTarget"), std::string::npos) << Message;
    }
}

TEST(Clipboard, FormatNamesMapToStableIds) {
    uint16_t A = RegisterClipboardFormat("Test Format A");
    EXPECT_GE(A, 0xC000);
    // Lookup ignores case, but the name given back keeps the spelling of the first registration.
    EXPECT_EQ(RegisterClipboardFormat("test format a"), A);
    EXPECT_NE(RegisterClipboardFormat("Test Format B"), A);
    EXPECT_EQ(GetClipboardFormatName(A), "Test Format A");
    EXPECT_EQ(RegisterClipboardFormat(""), 0);
}

// A graphic that remembers the bytes it loaded; "bad" content fails.
class TFakeGraphic : public TGraphic {
public:
    static TGraphicClass ClassInfo() {
        // A function-local static gives the same address on each call, so registering and
        // unregistering refer to the same class.
        static const TGraphicClassInfo Info{"TFakeGraphic", []() -> std::unique_ptr<TGraphic> {
                                                return std::make_unique<TFakeGraphic>();
                                            }};
        return &Info;
    }
    void Draw(TCanvas*, const TRect&) override {}
    bool GetEmpty() override { return Content.empty(); }
    int GetHeight() override { return 1; }
    int GetWidth() override { return int(Content.size()); }
    void SetHeight(int) override {}
    void SetWidth(int) override {}
    void LoadFromStream(TStream& Stream) override {
        Content.resize(size_t(Stream.Size()));
        Stream.ReadBuffer(Content.data(), Stream.Size());
        // Raised after Content has been overwritten, so a graphic that failed to load no longer
        // holds its former bytes.
        if (Content == "bad") throw EInvalidGraphic("bad content");
    }
    void SaveToStream(TStream& Stream) override {
        Stream.WriteBuffer(Content.data(), Content.size());
    }
    std::string Content;
};

TEST(Picture, LoadFromFileChoosesClassByExtensionCaseInsensitively) {
    TPicture::RegisterFileFormat("fake", "Fake picture", TFakeGraphic::ClassInfo());
    auto Dir = std::filesystem::temp_directory_path();
    auto Good = (Dir / "gifimage-picture-test.FaKe").string();
    auto Bad = (Dir / "gifimage-picture-bad.fake").string();
    {
        TFileStream F(Good, fmCreate);
        F.WriteBuffer("hello", 5);
        TFileStream G(Bad, fmCreate);
        G.WriteBuffer("bad", 3);
    }
    TPicture Picture;
    int Changes = 0;
    Picture.OnChange = [&](TObject*) { ++Changes; };
    Picture.LoadFromFile(Good);
    auto* Loaded = dynamic_cast<TFakeGraphic*>(Picture.Graphic());
    ASSERT_NE(Loaded, nullptr);
    EXPECT_EQ(Loaded->Content, "hello");
    EXPECT_EQ(Changes, 1);

    // A failed load keeps the picture that was shown.
    EXPECT_THROW(Picture.LoadFromFile(Bad), EInvalidGraphic);
    // The very same object must remain, not an equal one: the failing load may not touch the
    // graphic on show.
    EXPECT_EQ(Picture.Graphic(), Loaded);
    EXPECT_THROW(Picture.LoadFromFile((Dir / "x.unknownext").string()), EInvalidGraphic);

    // The registry is shared by all pictures, so the format is withdrawn to keep it from other
    // tests in this process.
    TPicture::UnregisterGraphicClass(TFakeGraphic::ClassInfo());
    EXPECT_EQ(TPicture::FileFormatClass("fake"), nullptr);
    std::filesystem::remove(Good);
    std::filesystem::remove(Bad);
}

} // namespace
