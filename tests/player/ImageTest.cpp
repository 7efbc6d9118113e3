// The image control's paint: a graphic that fails to draw, and one that reports a change while
// it draws.
#include "tests/player/PlayerSupport.h"

#include <QCoreApplication>

namespace {

// A graphic of 10 x 10 pixels whose Draw runs a given step.
class ScriptedGraphic : public TGraphic {
public:
    explicit ScriptedGraphic(std::function<void(ScriptedGraphic&)> AOnDraw)
        : OnDraw(std::move(AOnDraw)) {}

    void Draw(TCanvas*, const TRect&) override {
        ++Draws;
        OnDraw(*this);
    }
    bool GetEmpty() override { return false; }
    int GetHeight() override { return 10; }
    int GetWidth() override { return 10; }
    void SetHeight(int) override {}
    void SetWidth(int) override {}
    void LoadFromStream(TStream&) override {}
    void SaveToStream(TStream&) override {}

    int Draws = 0;

private:
    std::function<void(ScriptedGraphic&)> OnDraw;
};

// Lets Qt handle what is pending, including paints the last round asked for.
void Settle() {
    for (int i = 0; i < 10; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

} // namespace

TEST_F(PlayerTest, AFailedDrawIsShownOnceAndOutsideThePaint) {
    bool ShownWhilePainting = false;
    Application->SetDialogHook([&](QMessageBox&) {
        ShownWhilePainting |= fgif->Image1->Handle()->paintingActive();
        Dialogs.Messages.push_back("shown");
    });
    auto Owned = std::make_unique<ScriptedGraphic>(
        [](ScriptedGraphic&) { throw EInvalidGraphic("Cannot draw"); });
    ScriptedGraphic* Graphic = Owned.get();
    fgif->Image1->Picture()->SetGraphic(std::move(Owned));
    ASSERT_TRUE(WaitUntil([&] { return !Dialogs.Messages.empty(); }));
    // Later paints leave the failed graphic alone until the picture changes.
    fgif->Image1->Handle()->repaint();
    Settle();
    EXPECT_EQ(Dialogs.Messages.size(), 1u);
    EXPECT_EQ(Graphic->Draws, 1);
    EXPECT_FALSE(ShownWhilePainting);
    Graphic->Changed(Graphic);
    ASSERT_TRUE(WaitUntil([&] { return Dialogs.Messages.size() == 2; }));
    EXPECT_EQ(Graphic->Draws, 2);
}

TEST_F(PlayerTest, AChangeReportedWhileDrawingRepaintsOnceMore) {
    auto Owned = std::make_unique<ScriptedGraphic>([](ScriptedGraphic& Self) {
        if (Self.Draws == 1) Self.Changed(&Self);
    });
    ScriptedGraphic* Graphic = Owned.get();
    fgif->Image1->Picture()->SetGraphic(std::move(Owned));
    ASSERT_TRUE(WaitUntil([&] { return Graphic->Draws >= 2; }));
    Settle();
    EXPECT_EQ(Graphic->Draws, 2); // queued, not nested, and no endless repainting
    EXPECT_TRUE(Dialogs.Messages.empty());
}
