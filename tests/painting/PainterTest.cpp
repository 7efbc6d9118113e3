// The painter's run: waits between frames, speed, loop counts, events, stopping and failures.
#include "tests/painting/PainterSupport.h"

#include <chrono>

namespace {

// Plays small animations made in code and checks the waits between frames, the order of frames and
// events, and what is left after a stop or a failure. Most tests set up an image, attach an event
// log or handlers, run Play until no painter is left and then compare the recorded waits or log
// entries. PainterWaits, PainterLoops and PainterFailures are one fixture under three names, whose
// manual clock records the waits. The last two tests run on real time instead, because they are
// about a thread being woken and about two threads rendering at once.
const TPaintOptions BackgroundOnce{poBackgroundPaint, poAnimateFrames, poUseTransparency};
const TPaintOptions BackgroundRepeating{poBackgroundPaint, poAnimateFrames, poRepeat,
                                        poUseTransparency};
const TPaintOptions SynchronousRepeating{poAnimateFrames, poRepeat, poUseTransparency};

// An image of 2 x 2 frames of distinct colours, one per delay.
void AddFrames(TGIFImage& Image, std::initializer_list<int> Delays) {
    // Color is raised before it is used, so the frames are 0x100010, 0x100020 and so on. A second
    // call for the same image starts over and repeats these colours.
    uint32_t Color = 0x100000;
    for (int Delay : Delays)
        AddSolidFrame(Image, 0, 0, 2, 2, Color += 0x10, Delay);
}

// Starts a painter on Target (synchronous ones play inside) and lets it play to its end.
void Play(TGIFImage& Image, TBitmap& Target, TPaintOptions Options) {
    TGIFPainter* Painter = Image.LaunchPainter(
        nullptr, Target.Canvas(), {0, 0, Target.GetWidth(), Target.GetHeight()}, Options);
    // LaunchPainter may give no painter; then there is nothing to start and the wait below just
    // finds none left.
    if (Painter != nullptr) Painter->Start();
    // A failed assertion leaves Play alone, not the test that called it, so the caller's own
    // checks still run.
    ASSERT_TRUE(WaitForNoPainters(Image)) << "the painter did not end";
}

// The frames shown, in order, from a log.
std::vector<std::string> Shown(const TEventLog& Log) {
    std::vector<std::string> Result;
    // Matches the prefix at position 0 and cuts its seven characters: "before 2" gives "2". As it
    // reads the "before" entries, a test may replace the log's after-frame handler and still get
    // the frames shown, and a frame whose after-frame handler throws is counted too.
    for (const std::string& Entry : Log.Entries)
        if (Entry.rfind("before ", 0) == 0) Result.push_back(Entry.substr(7));
    return Result;
}

using PainterWaits = ManualTime;

TEST_F(PainterWaits, DelaysBecomeWaitsOfTwelveMsPerUnitScaledBySpeed) {
    struct Row {
        int32_t Speed;
        std::vector<uint32_t> Expected;
    };
    // One delay unit is 12 ms at speed 100: delay 0 gives 10 * 12 = 120, delays 1 to 3 give 3 * 12
    // = 36. Speed 200 halves these and 50 doubles them.
    const Row Rows[] = {
        {100, {120, 36, 36, 36, 120}}, // delay 0 counts as 10, 1 and 2 as 3
        {200, {60, 18, 18, 18, 60}},
        {50, {240, 72, 72, 72, 240}},
        {-1, {}}, // no waiting at all
    };
    for (const Row& R : Rows) {
        TGIFImage Image;
        // Six frames make five waits. The last delay, 7, would give 84 ms but is not waited for,
        // because the single pass ends with that frame.
        AddFrames(Image, {0, 1, 2, 3, 10, 7});
        Image.PlaybackSpeed = R.Speed;
        auto Target = FilledBitmap(2, 2, 0);
        // The clock is shared by all rows, so the waits of the row before must go first.
        Clock.ClearWaits();
        Play(Image, *Target, BackgroundOnce);
        EXPECT_EQ(EventWaits(), R.Expected) << "speed " << R.Speed;
    }
}

TEST_F(PainterWaits, HalfOfTheOverheadIsTakenOffTheNextWait) {
    TGIFImage Image;
    AddFrames(Image, {10, 10, 10, 10});
    // The handler moves the clock by hand, which the painter sees as time spent on the frame: 120
    // - 20 / 2 = 110 for each of the three waits.
    Image.OnAfterFrame = [this](TObject*) { Clock.Advance(20); }; // 20 ms of drawing each
    auto Target = FilledBitmap(2, 2, 0);
    Play(Image, *Target, BackgroundOnce);
    EXPECT_EQ(EventWaits(), (std::vector<uint32_t>{110, 110, 110}));
}

TEST_F(PainterWaits, LongDelaysAreCappedOnlyForSynchronousPainters) {
    TGIFImage Image;
    AddFrames(Image, {2000, 10});
    auto Target = FilledBitmap(2, 2, 0);
    Play(Image, *Target, BackgroundOnce);
    // 2000 * 12 = 24000 ms in a single wait on the event, without a cap.
    EXPECT_EQ(EventWaits(), std::vector<uint32_t>{24000});

    // A synchronous painter sleeps in slices of 100 ms: 12 before the first frame, then 12 s.
    Clock.ClearWaits();
    int Serviced = 0;
    SetProcessMessagesHook([&] { ++Serviced; });
    Play(Image, *Target, TPaintOptions{poAnimateFrames});
    SetProcessMessagesHook(nullptr);
    std::vector<uint32_t> Expected{12};
    // The same 24000 ms are cut to 12000 here, which makes 120 slices of 100 ms. With the 12 ms
    // slice in front that is 121 sleeps and as many services of the message queue.
    Expected.insert(Expected.end(), 120, 100);
    EXPECT_EQ(Sleeps(), Expected);
    EXPECT_EQ(Serviced, 121) << "the message queue is serviced after every slice";
}

// Speed zero makes a background painter wait without end, but a synchronous one would then block
// its caller, so it goes on after 12000 ms. The delay of 1, normally 36 ms, plays no part. The
// time is read from the manual clock between the end of frame 0 and the start of frame 1.
TEST_F(PainterWaits, SynchronousPainterAtSpeedZeroWaitsTheFallbackBetweenFrames) {
    TGIFImage Image;
    AddFrames(Image, {1, 1});
    Image.PlaybackSpeed = 0;
    auto Target = FilledBitmap(2, 2, 0);
    uint32_t AfterFirst = 0, BeforeSecond = 0;
    auto Index = [](TObject* Sender) { return static_cast<TGIFPainter*>(Sender)->FrameIndex(); };
    Image.OnAfterFrame = [&](TObject* S) {
        if (Index(S) == 0) AfterFirst = Clock.Milliseconds();
    };
    Image.OnBeforeFrame = [&](TObject* S) {
        if (Index(S) == 1) BeforeSecond = Clock.Milliseconds();
    };
    Play(Image, *Target, TPaintOptions{poAnimateFrames});
    EXPECT_EQ(BeforeSecond - AfterFirst, 12000u);
}

TEST_F(PainterWaits, QuitRequestDuringSynchronousSleepEndsThePainterWithoutEndEvent) {
    TGIFImage Image;
    AddFrames(Image, {500, 10, 10});
    TEventLog Log;
    Log.Attach(Image);
    int Slices = 0;
    // Answers no three times and yes at the fourth question. The first frame's delay of 500 is
    // 6000 ms, or 60 slices, so the quit falls well inside that wait.
    SetQuitRequestedHook([&] { return ++Slices > 3; });
    auto Target = FilledBitmap(2, 2, 0);
    Play(Image, *Target, TPaintOptions{poAnimateFrames});
    SetQuitRequestedHook(nullptr);
    EXPECT_EQ(Log.Entries, (std::vector<std::string>{"start", "before 0", "after 0"}))
        << "the quit came during the wait before the second frame";
    // Exactly four questions: after the yes the painter neither sleeps another slice nor asks
    // again.
    EXPECT_EQ(Slices, 4);
}

TEST_F(PainterWaits, SpeedZeroStaysOnTheFirstFrameUntilStopped) {
    TGIFImage Image;
    AddFrames(Image, {10, 10, 10});
    Image.PlaybackSpeed = 0;
    TEventLog Log;
    Log.Attach(Image);
    // Atomic because the clock's hook sets it from the waiting painter's thread while this thread
    // polls it.
    std::atomic<bool> Waiting{false};
    // Picks out the endless wait on the painter's event, the sign that the painter has come to
    // rest at speed zero.
    Clock.SetOnWait([&](const TManualClock::TWait& Wait) {
        if (Wait.Event && Wait.Ms == INFINITE) Waiting = true;
    });
    auto Target = FilledBitmap(2, 2, 0);
    TGIFPainter* Painter =
        Image.LaunchPainter(nullptr, Target->Canvas(), {0, 0, 2, 2}, BackgroundRepeating);
    ASSERT_NE(Painter, nullptr);
    Painter->Start();
    // The limit uses real time, since the manual clock does not follow the seconds this thread
    // spends polling.
    auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Polling has to run the main thread's share as well; the background painter depends on it to
    // get through the first frame and reach its wait.
    while (!Waiting && std::chrono::steady_clock::now() < Deadline)
        CheckSynchronize(5);
    ASSERT_TRUE(Waiting);
    // The index moves on before the wait, so it already names the next frame although frame 0 is
    // still on show.
    EXPECT_EQ(Painter->FrameIndex(), 1) << "waiting before the second frame";
    Image.StopAllPainters();
    // The hook refers to the local Waiting, so it is taken out before the test returns, and after
    // the painter is gone.
    Clock.SetOnWait(nullptr);
    EXPECT_EQ(PainterCount(Image), 0);
    EXPECT_EQ(Log.Entries, (std::vector<std::string>{"start", "before 0", "after 0"}));
}

TEST_F(PainterWaits, SpeedChangedDuringTheRunAppliesFromTheNextWait) {
    struct Row {
        int32_t Speed; // set after the second frame
        std::vector<uint32_t> Expected;
    };
    const Row Rows[] = {
        {200, {120, 60, 60}}, {50, {120, 240, 240}}, {-1, {120}}, // no waiting from then on
    };
    for (const Row& R : Rows) {
        TGIFImage Image;
        AddFrames(Image, {10, 10, 10, 10});
        Image.OnAfterFrame = [&](TObject* Sender) {
            auto* Painter = static_cast<TGIFPainter*>(Sender);
            // Frame 1 is the second frame, so the first wait is already over at 120 ms. The two
            // that remain follow the new speed: 60 each at 200, 240 each at 50, none at -1.
            if (Painter->FrameIndex() == 1) Painter->SetSpeedPercent(R.Speed);
        };
        auto Target = FilledBitmap(2, 2, 0);
        Clock.ClearWaits();
        Play(Image, *Target, BackgroundOnce);
        EXPECT_EQ(EventWaits(), R.Expected) << "speed " << R.Speed;
    }
}

TEST_F(PainterWaits, WakeAtSpeedZeroShowsOneFrameAndWaitsAgain) {
    TGIFImage Image;
    AddFrames(Image, {10, 10, 10, 10});
    Image.PlaybackSpeed = 0;
    TEventLog Log;
    Log.Attach(Image);
    std::atomic<int> EndlessWaits{0};
    Clock.SetOnWait([&](const TManualClock::TWait& Wait) {
        if (Wait.Event && Wait.Ms == INFINITE) ++EndlessWaits;
    });
    // Runs the main thread's share until the painter has begun Count endless waits; false if that
    // takes more than ten seconds of real time.
    auto WaitsReach = [&](int Count) {
        auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (EndlessWaits < Count && std::chrono::steady_clock::now() < Deadline)
            CheckSynchronize(5);
        return EndlessWaits >= Count;
    };
    auto Target = FilledBitmap(2, 2, 0);
    TGIFPainter* Painter =
        Image.LaunchPainter(nullptr, Target->Canvas(), {0, 0, 2, 2}, BackgroundRepeating);
    ASSERT_NE(Painter, nullptr);
    Painter->Start();
    ASSERT_TRUE(WaitsReach(1));
    const std::vector<std::string> First{"start", "before 0", "after 0"};
    EXPECT_EQ(Log.Entries, First);
    // Each Wake lets one frame through: step 1 shows frame 1 and step 2 shows frame 2, each adding
    // a "before" and an "after" entry. Waiting for the next endless wait makes sure the frame is
    // finished before the log is read.
    for (int Step = 1; Step <= 2; ++Step) {
        SCOPED_TRACE(Step);
        Painter->Wake();
        ASSERT_TRUE(WaitsReach(Step + 1));
        EXPECT_EQ(Painter->FrameIndex(), Step + 1) << "waiting before the frame after";
        EXPECT_EQ(Log.Entries.size(), First.size() + 2 * size_t(Step));
        EXPECT_EQ(Log.Entries.back(), "after " + std::to_string(Step));
    }
    // Back at a pace, the painter goes on by itself and plays its one pass to the end.
    Painter->SetSpeedPercent(100);
    Painter->Wake();
    ASSERT_TRUE(WaitForNoPainters(Image));
    Clock.SetOnWait(nullptr);
    EXPECT_EQ(EndlessWaits, 3);
    // Three entries from the start, two each for frames 1, 2 and 3, and the "end": 3 + 6 + 1 = 10.
    // The image has no loop extension, so poRepeat adds no second pass.
    EXPECT_EQ(Log.Entries.size(), First.size() + 2 * 3 + 1);
    EXPECT_EQ(Log.Entries.back(), "end");
}

// ---------------------------------------------------------------------------------------------

using PainterLoops = ManualTime;

TEST_F(PainterLoops, LoopCountGivesTheNumberOfPassesInAll) {
    struct Row {
        int LoopCount; // -1: no loop extension
        TPaintOptions Options;
        int Passes;
    };
    // The count is the total and not the number of repeats: 3 plays three passes, showing 0, 1, 0,
    // 1, 0, 1. Without an extension, or without poRepeat, one pass is played.
    const Row Rows[] = {
        {-1, BackgroundRepeating, 1}, {1, BackgroundRepeating, 1},
        {3, BackgroundRepeating, 3},  {3, BackgroundOnce, 1}, // without poRepeat
        {0, SynchronousRepeating, 1},                         // endless only in the background
        {5, SynchronousRepeating, 5},
    };
    for (const Row& R : Rows) {
        TGIFImage Image;
        AddFrames(Image, {1, 1});
        if (R.LoopCount >= 0) AddLoopExtension(Image.FrameAt(0), uint16_t(R.LoopCount));
        TEventLog Log;
        Log.Attach(Image);
        auto Target = FilledBitmap(2, 2, 0);
        Play(Image, *Target, R.Options);
        std::vector<std::string> Expected;
        for (int Pass = 0; Pass < R.Passes; ++Pass) {
            Expected.push_back("0");
            Expected.push_back("1");
        }
        EXPECT_EQ(Shown(Log), Expected) << "loop count " << R.LoopCount;
        EXPECT_EQ(Log.Entries.back(), "end");
    }
}

TEST_F(PainterLoops, CountZeroAndRepeatForeverPlayWithoutEnd) {
    // Three ways to endless play: count 0 in the background, and poRepeatForever overriding a
    // count of 2, both in the background and synchronously.
    for (auto [Count, Options] :
         {std::pair{0, BackgroundRepeating},
          std::pair{2,
                    TPaintOptions{poBackgroundPaint, poAnimateFrames, poRepeat, poRepeatForever}},
          std::pair{2, TPaintOptions{poAnimateFrames, poRepeat, poRepeatForever}}}) {
        TGIFImage Image;
        AddFrames(Image, {1, 1});
        AddLoopExtension(Image.FrameAt(0), uint16_t(Count));
        int Loops = 0;
        Image.OnAnimationLoop = [&](TObject* Sender) {
            // Nothing else would end these runs. Six loop events are well past what a count of 2
            // allows, and the exact 6 checked below shows that no pass follows the stop.
            if (++Loops == 6) static_cast<TGIFPainter*>(Sender)->Stop();
        };
        bool Ended = false;
        Image.OnAnimationEnd = [&](TObject*) { Ended = true; };
        auto Target = FilledBitmap(2, 2, 0);
        Play(Image, *Target, Options);
        EXPECT_EQ(Loops, 6) << "count " << Count << ", options " << Options.Bits;
        EXPECT_FALSE(Ended) << "a stopped painter fires no end event";
    }
}

TEST_F(PainterLoops, EventsComeInOrderAroundEveryFrameAndPass) {
    TGIFImage Image;
    AddFrames(Image, {1, 1, 1});
    AddLoopExtension(Image.FrameAt(0), 2);
    TEventLog Log;
    Log.Attach(Image);
    auto Target = FilledBitmap(2, 2, 0);
    Play(Image, *Target, BackgroundRepeating);
    // "loop" comes between passes, so two passes have one; the last pass closes with "end" in its
    // place.
    const std::vector<std::string> Expected{
        "start",    "before 0", "after 0",  "before 1", "after 1",  "before 2", "after 2", "loop",
        "before 0", "after 0",  "before 1", "after 1",  "before 2", "after 2",  "end"};
    EXPECT_EQ(Log.Entries, Expected);
}

TEST_F(PainterLoops, LaterPassesStartAtTheFrameWithTheLoopExtension) {
    TGIFImage Image;
    AddFrames(Image, {1, 1, 1, 1, 1});
    // Frames 0 and 1 act as an intro: they lie before the extension and are shown in the first
    // pass alone.
    AddLoopExtension(Image.FrameAt(2), 2);
    TEventLog Log;
    Log.Attach(Image);
    auto Target = FilledBitmap(2, 2, 0);
    Play(Image, *Target, BackgroundRepeating);
    EXPECT_EQ(Shown(Log), (std::vector<std::string>{"0", "1", "2", "3", "4", "2", "3", "4"}));
}

TEST_F(PainterLoops, AnEmptyFrameEndsThePass) {
    TGIFImage Image;
    AddFrames(Image, {1});
    AddLoopExtension(Image.FrameAt(0), 2);
    // A frame of 0 x 0 pixels between two normal ones. Both passes stop there, so frame 0 is shown
    // twice and frame 2 not at all.
    AddTestFrame(Image, 0, 0, 0, 0, {}, {0});
    AddFrames(Image, {1});
    TEventLog Log;
    Log.Attach(Image);
    auto Target = FilledBitmap(2, 2, 0);
    Play(Image, *Target, BackgroundRepeating);
    EXPECT_EQ(Shown(Log), (std::vector<std::string>{"0", "0"}));
}

TEST_F(PainterLoops, HandlersChooseFramesAndRestarts) {
    TGIFImage Image;
    AddFrames(Image, {1, 1, 1, 1});
    TEventLog Log;
    Log.Attach(Image);
    int Starts = 0;
    // Set after Attach, this replaces the log's own start handler, as the one below replaces its
    // after-frame handler. The "before" entries that Shown reads and the final "end" are still
    // logged.
    Image.OnAnimationStart = [&](TObject* Sender) {
        auto* Painter = static_cast<TGIFPainter*>(Sender);
        if (++Starts == 1) Painter->SetFrameIndex(1); // the first run begins at frame 1
    };
    Image.OnAfterFrame = [&](TObject* Sender) {
        auto* Painter = static_cast<TGIFPainter*>(Sender);
        const int Index = Painter->FrameIndex();
        if (Starts == 1 && Index == 1) Painter->SetFrameIndex(3); // skip frame 2
        if (Starts == 1 && Index == 3) Painter->SetRestartRequested(true);
        if (Starts == 2 && Index == 0) Painter->SetFrameIndex(99); // ends the pass
    };
    auto Target = FilledBitmap(2, 2, 0);
    Play(Image, *Target, BackgroundOnce);
    // The first run starts at 1, jumps to 3 and asks for a restart. The second starts at 0, where
    // index 99, beyond the four frames, ends the pass without an error. A chosen index is shown as
    // it is, not stepped on by one.
    EXPECT_EQ(Shown(Log), (std::vector<std::string>{"1", "3", "0"}));
    EXPECT_EQ(Starts, 2);
    EXPECT_EQ(Log.Entries.back(), "end");
}

TEST_F(PainterLoops, WithoutAnimateFramesOnlyTheFirstFrameIsShown) {
    TGIFImage Image;
    AddFrames(Image, {1, 1, 1});
    TEventLog Log;
    Log.Attach(Image);
    auto Target = FilledBitmap(2, 2, 0);
    // poRepeat has no effect without poAnimateFrames: there is no animation to repeat.
    Play(Image, *Target, TPaintOptions{poRepeat});
    EXPECT_EQ(Shown(Log), std::vector<std::string>{"0"});
}

// ---------------------------------------------------------------------------------------------

using PainterFailures = ManualTime;

// Rethrowing is the way to look inside an exception_ptr. Failure must not be null, and an
// exception not derived from std::exception passes on to the caller.
std::string MessageOf(std::exception_ptr Failure) {
    try {
        std::rethrow_exception(Failure);
    } catch (const std::exception& E) {
        return E.what();
    }
}

TEST_F(PainterFailures, BackgroundFailureReachesTheHostOnTheMainThread) {
    TGIFImage Image;
    AddFrames(Image, {1, 1, 1});
    std::thread::id HandledOn;
    std::string Message;
    SetExceptionHandler([&](std::exception_ptr Failure) {
        HandledOn = std::this_thread::get_id();
        Message = MessageOf(Failure);
    });
    TEventLog Log;
    Log.Attach(Image);
    Image.OnAfterFrame = [](TObject* Sender) {
        // Thrown for the second of three frames, so frame 2 is not reached and no "end" event may
        // follow.
        if (static_cast<TGIFPainter*>(Sender)->FrameIndex() == 1)
            throw EInvalidGraphic("broken handler");
    };
    auto Target = FilledBitmap(2, 2, 0);
    Play(Image, *Target, BackgroundOnce);
    // The handler refers to locals of this test and has to go before they do.
    SetExceptionHandler(nullptr);
    EXPECT_EQ(Message, "broken handler");
    EXPECT_EQ(HandledOn, std::this_thread::get_id());
    EXPECT_EQ(Shown(Log), (std::vector<std::string>{"0", "1"}));
    EXPECT_NE(Log.Entries.back(), "end");
}

TEST_F(PainterFailures, FailuresInsideDrawReachItsCaller) {
    struct Row {
        const char* Name;
        std::function<void(TGIFImage&)> Prepare;
        const char* Message;
    };
    const Row Rows[] = {
        {"a handler fails",
         [](TGIFImage& Image) {
             AddFrames(Image, {1, 1});
             Image.OnBeforeFrame = [](TObject*) { throw EInvalidGraphic("refused"); };
         },
         "refused"},
        {"a handler chooses a negative frame",
         [](TGIFImage& Image) {
             AddFrames(Image, {1, 1});
             Image.OnAfterFrame = [](TObject* Sender) {
                 // A negative index is an error, unlike one beyond the last frame, which just ends
                 // the pass.
                 static_cast<TGIFPainter*>(Sender)->SetFrameIndex(-1);
             };
         },
         "List index out of bounds (-1)"},
        {"a still frame without any colour table cannot render",
         [](TGIFImage& Image) { AddTestFrame(Image, 0, 0, 2, 2, Bytes(4, 0), {}); },
         "No global or local color table defined"},
    };
    for (const Row& R : Rows) {
        TGIFImage Image;
        R.Prepare(Image);
        // Without poBackgroundPaint the painter runs inside Draw, so its failure can leave through
        // Draw itself.
        Image.PaintOptions = TPaintOptions{poAnimateFrames, poPaintDirect};
        auto Target = FilledBitmap(2, 2, 0);
        // Stays empty if Draw does not throw, which then fails the comparison with the expected
        // message.
        std::string Raised;
        try {
            Image.Draw(Target->Canvas(), {0, 0, 2, 2});
        } catch (const Exception& E) {
            Raised = E.what();
        }
        EXPECT_EQ(Raised, R.Message) << R.Name;
        EXPECT_EQ(PainterCount(Image), 0) << R.Name;
        // The failure must also leave no trace in the image: no painter still listed, no display
        // painter kept and the InDraw flag taken back.
        EXPECT_EQ(Image.DisplayPainter, nullptr) << R.Name;
        EXPECT_FALSE(Image.InDraw) << R.Name;
    }
}

// Real time that tells when a wait on an event has begun.
struct TWatchedClock : TSystemClock {
    bool WaitFor(std::condition_variable& Cond, std::unique_lock<std::mutex>& Lock, uint32_t Ms,
                 const std::function<bool()>& Ready) override {
        // Noted before the wait begins; afterwards it would come too late for a test that wants to
        // act during the wait.
        LongestWait = std::max<uint32_t>(LongestWait, Ms);
        return TSystemClock::WaitFor(Cond, Lock, Ms, Ready);
    }
    // Written on the painter's thread and polled by the test, hence atomic.
    std::atomic<uint32_t> LongestWait{0};
};

// A stopped painter must not sit out a 12-second delay.
TEST(PainterStop, DestroyingTheImageWakesAPainterInALongWait) {
    TWatchedClock Watched;
    TClock* Previous = SetClock(&Watched);
    auto Image = std::make_unique<TGIFImage>();
    // 1000 * 12 = 12000 ms of waiting after the first frame.
    AddFrames(*Image, {1000, 1000});
    TEventLog Log;
    Log.Attach(*Image);
    auto Target = FilledBitmap(2, 2, 0);
    Image->Draw(Target->Canvas(), {0, 0, 2, 2}); // buffered: returns after the first frame
    auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // The threshold lies below 12000 because half of the overhead is taken off the wait, and real
    // time makes that vary.
    while (Watched.LongestWait < 10000 && std::chrono::steady_clock::now() < Deadline)
        CheckSynchronize(5);
    ASSERT_GE(Watched.LongestWait, 10000u) << "the painter never began its long wait";
    auto Begin = std::chrono::steady_clock::now();
    // Destroying the image has to wake the painter and see it finished. If the wait ran its full
    // length, this would take about 12 seconds and miss the limit of 5.
    Image.reset();
    auto Took = std::chrono::steady_clock::now() - Begin;
    // Restored after the image is gone, since the painter uses the watched clock until then.
    SetClock(Previous);
    EXPECT_LT(Took, std::chrono::seconds(5));
    EXPECT_EQ(Log.Entries, (std::vector<std::string>{"start", "before 0", "after 0"}));
}

} // namespace

namespace {

// The main thread renders and asks for palettes while a background painter renders its frames;
// under ThreadSanitizer any unguarded access between the two is reported.
TEST(PainterThreads, MainThreadRendersWhileABackgroundPainterPlays) {
    TGIFImage Image;
    Image.GlobalTable()->AppendColor(RGB(1, 2, 3));
    Image.GlobalTable()->AppendColor(RGB(4, 5, 6));
    for (int i = 0; i < 4; ++i) {
        // An empty colour list leaves the frames without tables of their own, so both threads have
        // to ask the image for the global table's palette.
        TGIFSubImage* Frame = AddTestFrame(Image, 0, 0, 16, 16, Bytes(256, uint8_t(i % 2)), {});
        auto* Control = new TGIFGraphicControlExtension(Frame);
        Frame->ExtensionList->Append(Control);
    }
    Image.PlaybackSpeed = -1; // no waiting: the painter renders as fast as it can
    // A plain int suffices as long as progress is reported on the main thread alone; a report from
    // the painter's thread would be a data race on it.
    int Progress = 0;
    Image.OnProgress = [&](TObject*, TProgressStage, uint8_t, bool, const TRect&,
                           const std::string&) { ++Progress; };
    auto Target = FilledBitmap(16, 16, 0);
    TGIFPainter* Painter = Image.LaunchPainter(
        nullptr, Target->Canvas(), {0, 0, 16, 16},
        TPaintOptions{poBackgroundPaint, poAnimateFrames, poRepeat, poRepeatForever});
    ASSERT_NE(Painter, nullptr);
    Painter->Start();
    for (int Round = 0; Round < 200; ++Round) {
        Image.SetPalette(nullptr); // drops the cached palette the painter's renderings read
        EXPECT_NE(Image.GetPalette(), nullptr);
        // Round % 4 walks through all frames, so the two threads keep meeting on the same ones.
        EXPECT_NE(Image.FrameAt(Round % 4)->RenderPlain(), nullptr);
        CheckSynchronize();
    }
    // Target is declared after Image and so destroyed before it; the endless painter that draws on
    // its canvas has to be gone by then.
    Image.StopAllPainters();
    EXPECT_EQ(PainterCount(Image), 0);
    EXPECT_GT(Progress, 0) << "the main thread's own renderings still report progress";
}

} // namespace
