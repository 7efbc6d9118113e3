// The player on a real X display: under a window manager (openbox) its window keeps the
// designed outer size.
// test.sh runs these under xvfb-run; without a display they skip.
#include "tests/player/PlayerSupport.h"

#include <QApplication>
#include <QProcess>
#include <QWindow>

#include <cstdlib>

namespace {

bool HaveDisplay() {
    const char* Display = std::getenv("DISPLAY");
    return Display != nullptr && *Display != 0;
}

// The application on the X display, the main form created as main() does.
class Desktop : public ::testing::Test {
protected:
    void SetUp() override {
        if (!HaveDisplay()) GTEST_SKIP() << "no X display; test.sh runs these under xvfb-run";
        PrepareQtEnvironment(); // a runtime folder of our own
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        static int Argc = 1;
        static char Name[] = "test-desktop";
        static char* Argv[] = {Name, nullptr};
        Application->Initialize(Argc, Argv);
        FStarted = true;
        Dialogs.Attach();
    }
    void TearDown() override {
        if (!FStarted) return;
        Application->SetDialogHook(nullptr);
        Application->Done();
    }
    void ShowForm() {
        Application->CreateForm(fgif);
        fgif->Show();
        ASSERT_TRUE(WaitUntil([] { return fgif->Handle()->windowHandle()->isExposed(); }));
    }

    DialogLog Dialogs;

private:
    bool FStarted = false;
};

} // namespace

TEST_F(Desktop, UnderAWindowManagerTheOuterSizeIsTheDesignedOne) {
    QProcess Manager;
    Manager.start("openbox", {"--sm-disable"});
    ASSERT_TRUE(Manager.waitForStarted(5000));
    ShowForm();
    // The manager frames the window when it gets to it; from then on the frame is inside the
    // designed bounds.
    const bool Framed = WaitUntil(
        [] {
            const QMargins Frame = fgif->Handle()->windowHandle()->frameMargins();
            return Frame.top() > 0 && fgif->Handle()->frameGeometry().size() == QSize(337, 277);
        },
        10000);
    const QMargins Frame = fgif->Handle()->windowHandle()->frameMargins();
    Manager.terminate();
    Manager.waitForFinished(5000);
    ASSERT_TRUE(Framed) << "frame " << Frame.left() << "," << Frame.top() << "," << Frame.right()
                        << "," << Frame.bottom() << " outer "
                        << fgif->Handle()->frameGeometry().width() << "x"
                        << fgif->Handle()->frameGeometry().height();
    EXPECT_EQ(fgif->Width(), 337);
    EXPECT_EQ(fgif->Height(), 277);
    EXPECT_EQ(fgif->ClientWidth() + Frame.left() + Frame.right(), 337);
    EXPECT_EQ(fgif->ClientHeight() + Frame.top() + Frame.bottom(), 277);
    // The controls keep their places in the smaller client area.
    EXPECT_EQ(fgif->Button1->Handle()->geometry(), QRect(72, 176, 81, 25));
}
