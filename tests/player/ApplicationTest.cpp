// The application object: default exception handling, the hand-over of steps from other
// threads to the Qt main loop, the message-queue hooks, closing and the main loop's end.
#include "tests/player/PlayerSupport.h"

#include "gif/GIFImage.h"
#include "platform/Threads.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

namespace {

int ThreadCount() {
    int Count = 0;
    for ([[maybe_unused]] auto& Entry : std::filesystem::directory_iterator("/proc/self/task"))
        ++Count;
    return Count;
}

// Without Qt's event loop: polls Condition for up to two seconds.
bool Eventually(const std::function<bool()>& Condition) {
    const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (!Condition()) {
        if (std::chrono::steady_clock::now() > Deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

} // namespace

TEST_F(PlayerTest, FailuresOfEventHandlersReachTheDialog) {
    struct Row {
        const char* Name;
        std::function<void()> Raise;
        std::vector<std::string> Shown;
    } Rows[] = {
        {"platform exception", [] { throw EInvalidGraphic("Bad picture"); }, {"Bad picture."}},
        {"ends with a full stop", [] { throw Exception("Done."); }, {"Done."}},
        {"standard exception", [] { throw std::runtime_error("Broken"); }, {"Broken."}},
        {"silent exception", [] { throw EAbort("Aborted"); }, {}},
    };
    TForm Form;
    TButton Button(&Form);
    Form.Show();
    for (const Row& R : Rows) {
        SCOPED_TRACE(R.Name);
        Dialogs.Messages.clear();
        Button.OnClick = [&](TObject*) { R.Raise(); };
        ClickButton(Button);
        EXPECT_EQ(Dialogs.Messages, R.Shown);
    }
    // The program goes on: the next click runs normally.
    bool Clicked = false;
    Button.OnClick = [&](TObject* Sender) { Clicked = Sender == &Button; };
    ClickButton(Button);
    EXPECT_TRUE(Clicked);
}

TEST_F(PlayerTest, StepsOfOtherThreadsRunInTheQtMainLoop) {
    std::atomic<bool> Finished{false};
    bool RanOnMainThread = false;
    std::thread Worker([&] {
        Synchronize([&] {
            RanOnMainThread = IsMainThread();
            // A failure without a caller, as a background painter hands it over.
            HandleException(std::make_exception_ptr(EInvalidGraphic("Painter failed")));
        });
        Finished = true;
    });
    // Only Qt's event handling runs here: the hand-over must wake it.
    const bool Woken = WaitUntil([&] { return Finished.load(); });
    if (!Woken) CheckSynchronize(); // releases the worker so the test can end
    Worker.join();
    EXPECT_TRUE(Woken);
    EXPECT_TRUE(RanOnMainThread);
    EXPECT_EQ(Dialogs.Messages, std::vector<std::string>{"Painter failed."});
}

TEST_F(PlayerTest, MessageQueueHooksReachQt) {
    bool Delivered = false;
    QTimer::singleShot(0, qApp, [&] { Delivered = true; });
    ProcessMessages();
    EXPECT_TRUE(Delivered);
    EXPECT_FALSE(QuitRequested());
    Application->Terminate();
    EXPECT_TRUE(QuitRequested());
    EXPECT_TRUE(QuitRequested()); // asking does not consume the request
    Application->Done();
    EXPECT_FALSE(QuitRequested()); // Qt is disconnected again
}

TEST_F(PlayerTest, ClosingTheMainFormEndsTheApplicationUnlessRefused) {
    struct Row {
        const char* Name;
        TCloseAction Action;
        bool Closes;
    } Rows[] = {{"refused", caNone, false}, {"accepted", caHide, true}};
    for (const Row& R : Rows) {
        SCOPED_TRACE(R.Name);
        int Asked = 0;
        fgif->OnClose = [&](TObject* Sender, TCloseAction& Action) {
            Asked += Sender == fgif;
            Action = R.Action;
        };
        ClickButton(*fgif->BitBtn1);
        EXPECT_EQ(Asked, 1);
        EXPECT_EQ(fgif->Visible(), !R.Closes);
        EXPECT_EQ(Application->Terminated(), R.Closes);
    }
}

// Run as main() runs it: click, let the animation run, close with the close button.
TEST(PlayerRun, ClosingDuringTheAnimationEndsRunPromptlyWithNoPainterLeft) {
    StartApplication();
    struct EndApplication {
        ~EndApplication() { Application->Done(); } // also when an assertion ends the test early
    } End;
    Application->CreateForm(fgif);
    const int ThreadsBefore = ThreadCount();
    const std::vector<QImage> Frames =
        ComposedFrames(ProgramFolder() / "anim01.gif", fgif->Color());
    ASSERT_GE(Frames.size(), 2u);

    int PaintersAtClose = -1;
    QElapsedTimer SinceClose;
    auto* Poll = new QTimer(qApp);
    QObject::connect(Poll, &QTimer::timeout, [&] {
        if (FrameShown(Shown(*fgif->Image1), Frames, fgif->Color()) < 1) return;
        Poll->stop();
        auto* Image = dynamic_cast<TGIFImage*>(fgif->Image1->Picture()->Graphic());
        PaintersAtClose = Image->PainterList.LockList()->Count();
        Image->PainterList.UnlockList();
        SinceClose.start();
        ClickButton(*fgif->BitBtn1);
    });
    QTimer::singleShot(0, qApp, [&] {
        ClickButton(*fgif->Button1);
        Poll->start(10);
    });
    QTimer::singleShot(10000, qApp, [] { Application->Terminate(); }); // never hang

    Application->Run();
    ASSERT_EQ(PaintersAtClose, 1);
    // The painter stops within a frame's delay or so, not after the animation.
    EXPECT_LT(SinceClose.elapsed(), 3000);
    EXPECT_EQ(fgif, nullptr); // the form is gone
    // A painter frees itself: its thread ends moments after it has let go of the image.
    EXPECT_TRUE(Eventually([&] { return ThreadCount() == ThreadsBefore; }));
}
