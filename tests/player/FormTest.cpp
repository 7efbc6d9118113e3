// The main form as designed: window, controls, captions, font, tab order and focus.
#include "tests/player/PlayerSupport.h"

#include <QApplication>
#include <QFile>
#include <QFontInfo>
#include <QKeyEvent>
#include <QPushButton>
#include <QWindow>

TEST_F(PlayerTest, WindowHasTheDesignedBoundsCaptionAndColour) {
    EXPECT_EQ(fgif->Left(), 335);
    EXPECT_EQ(fgif->Top(), 180);
    EXPECT_EQ(fgif->Width(), 337);
    EXPECT_EQ(fgif->Height(), 277);
    // The bounds are the window's outer ones: frame and client area together.
    EXPECT_EQ(fgif->Handle()->frameGeometry(), QRect(335, 180, 337, 277));
    // The margins are asked of the window, so the sums hold for whatever frame the platform draws:
    // with 2 pixels on the left and right, the client width would have to be 333.
    const QMargins Frame = fgif->Handle()->windowHandle()->frameMargins();
    EXPECT_EQ(fgif->ClientWidth() + Frame.left() + Frame.right(), 337);
    EXPECT_EQ(fgif->ClientHeight() + Frame.top() + Frame.bottom(), 277);

    EXPECT_EQ(fgif->Caption(), "Gif-Anination");
    EXPECT_EQ(fgif->Handle()->windowTitle(), QString("Gif-Anination"));
    EXPECT_EQ(fgif->Color(), clBtnFace);
    // The form keeps the system colour as such, while Qt's palette holds real channel values, so
    // the colour is resolved before the two are compared.
    const TColor Face = ColorToRGB(clBtnFace);
    EXPECT_EQ(fgif->Handle()->palette().color(QPalette::Window),
              QColor(GetRValue(Face), GetGValue(Face), GetBValue(Face)));
    EXPECT_EQ(Application->MainForm(), fgif);
    // The application title is left to its default, the program's name.
    EXPECT_EQ(Application->Title(), std::string(program_invocation_short_name));
}

TEST_F(PlayerTest, ControlsSitWhereDesigned) {
    struct Row {
        const char* Name;
        TControl* Control;
        // Left, top, width and height in the form's client area. Image1 and BitBtn1 share their
        // right edge: 72 + 193 and 160 + 105 both give 265.
        QRect Bounds;
    } Rows[] = {
        {"Image1", fgif->Image1.get(), {72, 48, 193, 89}},
        {"BitBtn1", fgif->BitBtn1.get(), {160, 176, 105, 25}},
        {"Button1", fgif->Button1.get(), {72, 176, 81, 25}},
    };
    for (const Row& R : Rows) {
        SCOPED_TRACE(R.Name);
        EXPECT_EQ(R.Control->Parent(), fgif);
        // geometry() is relative to the Qt parent, so the bounds below are form coordinates only
        // if that parent is the form's own widget.
        EXPECT_EQ(R.Control->Handle()->parentWidget(), fgif->Handle());
        EXPECT_EQ(R.Control->Handle()->geometry(), R.Bounds);
        EXPECT_TRUE(R.Control->Handle()->isVisible());
    }
}

TEST_F(PlayerTest, ButtonsCarryTheirCaptionsAndTheCloseGlyph) {
    EXPECT_EQ(fgif->Button1->Caption(), "Gif abspielen");
    EXPECT_EQ(static_cast<QPushButton*>(fgif->Button1->Handle())->text(), QString("Gif abspielen"));
    EXPECT_EQ(fgif->BitBtn1->Kind(), bkClose);
    // The cast is unchecked and relies on the button's handle being a QPushButton.
    auto* Close = static_cast<QPushButton*>(fgif->BitBtn1->Handle());
    // text() returns the ampersand too; Qt reads it as marking the c as the shortcut letter.
    EXPECT_EQ(Close->text(), QString::fromUtf8("S&chließen"));
    EXPECT_FALSE(Close->icon().isNull());
}

TEST_F(PlayerTest, FontIsTheDesignedOneOrASansSerifStandIn) {
    const QFont Font = fgif->Handle()->font();
    EXPECT_EQ(Font.pixelSize(), 11);
    EXPECT_EQ(Font.family(), QString("MS Sans Serif"));
    // font() answers with the family that was asked for, QFontInfo with the one Qt found. Only the
    // second depends on the fonts installed on the machine.
    const QString Used = QFontInfo(fgif->Button1->Handle()->font()).family();
    if (QFile::exists("/usr/share/wine/fonts/ms_sans_serif.ttf"))
        EXPECT_EQ(Used, QString("MS Sans Serif"));
    else
        EXPECT_FALSE(Used.isEmpty());
    EXPECT_EQ(fgif->Handle()->palette().color(QPalette::ButtonText), QColor(Qt::black));
}

TEST_F(PlayerTest, TabGoesFromTheCloseButtonToTheOtherAndBack) {
    EXPECT_EQ(fgif->BitBtn1->TabOrder(), 0);
    EXPECT_EQ(fgif->Button1->TabOrder(), 1);
    // Focus arrives through events. Without this wait there might be no focus widget to receive
    // the first Tab.
    ASSERT_TRUE(WaitUntil([] { return fgif->BitBtn1->Focused(); }));
    EXPECT_EQ(fgif->ActiveControl(), fgif->BitBtn1.get());
    // The image takes no focus: Tab only alternates between the buttons.
    for (TWinControl* Next : {static_cast<TWinControl*>(fgif->Button1.get()),
                              static_cast<TWinControl*>(fgif->BitBtn1.get())}) {
        // Each Tab goes to the control the previous round left focused, so the order of the list
        // matters: from BitBtn1 to Button1, then back.
        QKeyEvent Tab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
        QApplication::sendEvent(QApplication::focusWidget(), &Tab);
        EXPECT_TRUE(WaitUntil([&] { return Next->Focused(); }));
    }
}

TEST_F(PlayerTest, ImageStartsEmptyOnTheFormColour) {
    EXPECT_EQ(fgif->Image1->Picture()->Graphic(), nullptr);
    const QImage Area = Shown(*fgif->Image1);
    ASSERT_EQ(Area.size(), QSize(193, 89));
    const TColor Face = ColorToRGB(clBtnFace);
    const QRgb Expected = qRgb(GetRValue(Face), GetGValue(Face), GetBValue(Face));
    // Counting gives one result for all 193 x 89 = 17177 pixels instead of a failure for each.
    int Others = 0;
    for (int Y = 0; Y < Area.height(); ++Y)
        for (int X = 0; X < Area.width(); ++X)
            Others += Area.pixel(X, Y) != Expected;
    EXPECT_EQ(Others, 0);
}

TEST_F(PlayerTest, TheProgramCarriesItsIcon) {
    // The prefix :/ names a Qt resource built into the program, not a file on disk.
    EXPECT_TRUE(QFile::exists(":/MAINICON"));
    EXPECT_FALSE(QApplication::windowIcon().isNull());
    // An icon can be non-null and still yield no picture, so one size is actually rendered.
    EXPECT_FALSE(QApplication::windowIcon().pixmap(32, 32).isNull());
}
