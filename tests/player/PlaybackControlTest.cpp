// P, Right, Left, + and - in the player, on anim01.gif: pausing holds the picture, stepping
// shows exactly the composed frame after or before, the speed doubles and halves within its
// limits.
#include "tests/player/PlayerSupport.h"

#include "gif/GIFImage.h"

namespace {

// The distinct frames the image area shows, in order, over TimeoutMs.
std::vector<int> FramesOver(const std::function<int()>& FrameNow, int TimeoutMs) {
    std::vector<int> Seen;
    WaitUntil(
        [&] {
            const int Index = FrameNow();
            if (Index >= 0 && (Seen.empty() || Seen.back() != Index)) Seen.push_back(Index);
            return false;
        },
        TimeoutMs);
    return Seen;
}

} // namespace

TEST_F(PlayerTest, PHoldsThePictureAndPressedAgainPlaysOn) {
    ASSERT_GE(Frames().size(), 3u);
    ClickButton(*fgif->Button1);
    ASSERT_TRUE(WaitForFrame(1));
    PressKey(Qt::Key_P);
    EXPECT_TRUE(fgif->Paused());
    // The frame under way may still come; then nothing more, over several frames' time.
    const std::vector<int> Paused = FramesOver([&] { return FrameInImage(); }, 2500);
    EXPECT_LE(Paused.size(), 2u);
    ASSERT_NE(ShownPainter(), nullptr);
    EXPECT_EQ(ShownPainter()->SpeedPercent(), 0);

    PressKey(Qt::Key_P);
    EXPECT_FALSE(fgif->Paused());
    EXPECT_EQ(ShownPainter()->SpeedPercent(), 100);
    EXPECT_GE(FramesOver([&] { return FrameInImage(); }, 2500).size(), 3u);
    EXPECT_TRUE(Dialogs.Messages.empty());
}

constexpr int LongWaitMs = 30000;

TEST_F(PlayerTest, RightAndLeftStepOneComposedFrameWhilePaused) {
    const int Count = int(Frames().size());
    ASSERT_GE(Count, 3);
    fgif->PlayFile(Animation().string());
    // At speed 0 the painter holds its first frame from the start: paused there.
    ShownImage()->PlaybackSpeed = 0;
    ASSERT_TRUE(WaitForFrame(0));
    ASSERT_TRUE(WaitUntil([] { return fgif->ShownFrame() == 0; }));
    ASSERT_TRUE(fgif->Paused());
    // Each row a key and the frame then shown; past the end the next pass begins, before the
    // start the last frame comes.
    std::vector<std::pair<int, int>> Steps;
    for (int i = 1; i < Count; ++i)
        Steps.push_back({Qt::Key_Right, i});
    Steps.push_back({Qt::Key_Right, 0});
    Steps.push_back({Qt::Key_Left, Count - 1});
    for (int i = Count - 2; i >= 0; --i)
        Steps.push_back({Qt::Key_Left, i});
    Steps.push_back({Qt::Key_Left, Count - 1});
    Steps.push_back({Qt::Key_Right, 0});
    for (size_t i = 0; i < Steps.size(); ++i) {
        SCOPED_TRACE("step " + std::to_string(i) + " to frame " + std::to_string(Steps[i].second));
        const int Frame = Steps[i].second;
        PressKey(Steps[i].first);
        // Held there: the painter waits without end before the frame after it. A step back
        // replays the pass, a handful of hand-overs to this thread per frame: on a loaded
        // machine that takes seconds, so the waits are long. (A key pressed while the painter
        // was between frames once left the replay's wake pending, which then ended the hold.)
        ASSERT_TRUE(WaitUntil(
            [&] {
                TGIFPainter* Painter = ShownPainter();
                return Painter != nullptr && fgif->ShownFrame() == Frame &&
                       Painter->SpeedPercent() == 0 && Painter->FrameIndex() == (Frame + 1) % Count;
            },
            LongWaitMs));
        EXPECT_TRUE(WaitForFrame(Frame, LongWaitMs));
        EXPECT_TRUE(fgif->Paused());
    }
    EXPECT_EQ(FrameInImage(), 0);
    EXPECT_TRUE(Dialogs.Messages.empty());
}

TEST_F(PlayerTest, ArrowsOnlyMoveTheFocusWhilePlaying) {
    ClickButton(*fgif->Button1);
    ASSERT_TRUE(WaitForFrame(1));
    fgif->BitBtn1->SetFocus();
    ASSERT_TRUE(WaitUntil([] { return fgif->BitBtn1->Focused(); }));
    PressKey(Qt::Key_Right);
    EXPECT_TRUE(WaitUntil([] { return fgif->Button1->Focused(); }));
    EXPECT_FALSE(fgif->Paused());
    EXPECT_GE(FramesOver([&] { return FrameInImage(); }, 2000).size(), 2u);
}

TEST_F(PlayerTest, PlusAndMinusDoubleAndHalveTheSpeedFrom25To400Percent) {
    ClickButton(*fgif->Button1);
    ASSERT_TRUE(WaitForFrame(0));
    ASSERT_NE(ShownPainter(), nullptr);
    struct Row {
        int Key;
        Qt::KeyboardModifiers Modifiers;
        int32_t Speed;
    } Rows[] = {
        {Qt::Key_Plus, Qt::NoModifier, 200},     {Qt::Key_Plus, Qt::ShiftModifier, 400},
        {Qt::Key_Plus, Qt::KeypadModifier, 400}, {Qt::Key_Minus, Qt::NoModifier, 200},
        {Qt::Key_Minus, Qt::NoModifier, 100},    {Qt::Key_Minus, Qt::KeypadModifier, 50},
        {Qt::Key_Minus, Qt::NoModifier, 25},     {Qt::Key_Minus, Qt::NoModifier, 25},
        {Qt::Key_Plus, Qt::NoModifier, 50},
    };
    for (const Row& R : Rows) {
        SCOPED_TRACE(R.Speed);
        PressKey(R.Key, R.Modifiers);
        EXPECT_EQ(ShownImage()->PlaybackSpeed, R.Speed);
        EXPECT_EQ(ShownPainter()->SpeedPercent(), R.Speed);
    }
    // Paused, the speed still changes and applies once playing again.
    PressKey(Qt::Key_P);
    PressKey(Qt::Key_Plus);
    EXPECT_EQ(ShownImage()->PlaybackSpeed, 100);
    EXPECT_EQ(ShownPainter()->SpeedPercent(), 0);
    PressKey(Qt::Key_P);
    EXPECT_EQ(ShownPainter()->SpeedPercent(), 100);
    // A new picture plays at its own speed.
    ClickButton(*fgif->Button1);
    EXPECT_EQ(ShownImage()->PlaybackSpeed, DefaultAnimationSpeed);
    EXPECT_TRUE(Dialogs.Messages.empty());
}

TEST_F(PlayerTest, PlaybackKeysWithNothingPlayingDoNothing) {
    for (int Key : {Qt::Key_P, Qt::Key_Right, Qt::Key_Left, Qt::Key_Plus, Qt::Key_Minus})
        PressKey(Key);
    EXPECT_FALSE(fgif->Paused());
    EXPECT_EQ(fgif->Image1->Picture()->Graphic(), nullptr);
    EXPECT_TRUE(Dialogs.Messages.empty());
}
