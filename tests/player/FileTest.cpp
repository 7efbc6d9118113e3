// Files in the player: a file named to PlayFile (as the command line, a drop and Ctrl+O hand it
// over), dropped on the window, chosen with Ctrl+O, saved with Ctrl+S; bad files go to the
// dialog and leave the picture.
#include "tests/player/PlayerSupport.h"

#include "gif/GIFImage.h"

#include <QApplication>
#include <QDialog>
#include <QDropEvent>
#include <QFileDialog>
#include <QMimeData>
#include <QUrl>

#include <fstream>

namespace {

// The two palettes share no colour, so the two frames differ at every pixel. Were they alike,
// FrameShown would answer 0 for both and PlaysGif would wait for frame 1 in vain.
const std::vector<QRgb> RedGreen{qRgb(255, 0, 0), qRgb(0, 160, 0)};
const std::vector<QRgb> BlueWhite{qRgb(0, 0, 255), qRgb(255, 255, 255)};

// A two-frame animation of its own, unlike anim01.gif.
class FileTest : public PlayerTest {
protected:
    // Each test gets its own folder and GIF. The command line tool writes the GIF in a child
    // process, so the file is complete on disk before a test hands it to the player.
    void SetUp() override {
        PlayerTest::SetUp();
        Gif = Folder.Path() / "stripes.gif";
        MakeGIF(Gif, {StripedPicture(20, 10, RedGreen), StripedPicture(20, 10, BlueWhite)}, 5);
    }
    // The hook that Choose installs captures this fixture, so it has to go before the fixture
    // does.
    void TearDown() override {
        Application->SetFileDialogHook(nullptr);
        PlayerTest::TearDown();
    }
    // True once the image area has shown both frames of Gif.
    bool PlaysGif() {
        // Composed over the form's colour, because FrameShown expects that colour wherever the
        // frame does not cover the image area.
        const std::vector<QImage> Own = ComposedFrames(Gif, fgif->Color());
        auto Seen = [&](int Index) {
            return WaitUntil(
                [&] { return FrameShown(Shown(*fgif->Image1), Own, fgif->Color()) == Index; });
        };
        // The size test comes first: if the tool failed, Own is empty and the answer is false
        // without any waiting. Frame 0 has to be seen before the wait for frame 1 begins.
        return Own.size() == 2 && Seen(0) && Seen(1);
    }
    // Extension and Format are given separately, so a name such as PICTURE.PNG can be tried with
    // ordinary PNG content. A failed save is reported with EXPECT, since ASSERT cannot be used in
    // a function that returns a value.
    std::filesystem::path Picture(const char* Name, const char* Format, const QImage& Image) {
        const std::filesystem::path File = Folder.Path() / Name;
        EXPECT_TRUE(Image.save(QString::fromStdString(File.string()), Format));
        return File;
    }
    // Drops Files on the form as a file manager does; answers whether the form took the drag.
    bool Drop(const QList<QUrl>& Urls) {
        // Data may live on the stack: sendEvent returns only after the event is handled, and the
        // events merely point to the data.
        QMimeData Data;
        Data.setUrls(Urls);
        const QPoint At = fgif->Image1->Handle()->geometry().center();
        QDragEnterEvent Enter(At, Qt::CopyAction, &Data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(fgif->Handle(), &Enter);
        // As in a real drag, a refused enter is followed by no drop.
        if (!Enter.isAccepted()) return false;
        QDropEvent Dropped(QPointF(At), Qt::CopyAction, &Data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(fgif->Handle(), &Dropped);
        return Dropped.isAccepted();
    }
    static QUrl Url(const std::filesystem::path& File) {
        return QUrl::fromLocalFile(QString::fromStdString(File.string()));
    }
    // The next file dialog chooses File (or is cancelled when File is empty).
    void Choose(const std::filesystem::path& File) {
        // File is captured by value because the hook runs after Choose has returned. It stays
        // installed until the next Choose or TearDown, and it counts and records a dialog before
        // deciding, so cancelled ones count too.
        Application->SetFileDialogHook([this, File](QFileDialog& Dialog) {
            ++DialogsRun;
            LastMode = Dialog.acceptMode();
            LastFilters = Dialog.nameFilters();
            if (File.empty()) return int(QDialog::Rejected);
            Dialog.selectFile(QString::fromStdString(File.string()));
            return int(QDialog::Accepted);
        });
    }

    TempFolder Folder;
    std::filesystem::path Gif;
    int DialogsRun = 0;
    QFileDialog::AcceptMode LastMode = QFileDialog::AcceptOpen;
    QStringList LastFilters;
};

} // namespace

TEST_F(FileTest, PlayFileAnimatesAGIFAndTurnsOtherPicturesIntoOneFrame) {
    fgif->PlayFile(Gif.string());
    EXPECT_TRUE(PlaysGif());
    // Byte for byte the same: saving an unchanged GIF gives back what was loaded.
    EXPECT_EQ(SavedBytes(*ShownImage()), FileBytes(Gif));

    struct Row {
        const char* Name;
        const char* Format;
    } Rows[] = {{"picture.png", "PNG"}, {"picture.bmp", "BMP"}, {"PICTURE.PNG", "PNG"}};
    // Diagonal stripes in three colours: pixel (8, 3) takes index 11 % 3 = 2, the dark grey. So
    // few colours fit a GIF's palette without loss, which is why exact pixels can be expected.
    const QImage Striped = StripedPicture(9, 4, {qRgb(200, 0, 0), qRgb(0, 0, 220), qRgb(9, 9, 9)});
    for (const Row& R : Rows) {
        SCOPED_TRACE(R.Name);
        fgif->PlayFile(Picture(R.Name, R.Format, Striped).string());
        TGIFImage* Image = ShownImage();
        ASSERT_NE(Image, nullptr);
        EXPECT_EQ(Image->FrameCount(), 1);
        ExpectShowsPicture(*Image, Striped);
    }
    EXPECT_TRUE(Dialogs.Messages.empty());
}

TEST_F(FileTest, ADroppedFileIsPlayedAndOtherDataIsRefused) {
    EXPECT_TRUE(Drop({Url(Gif)}));
    EXPECT_TRUE(PlaysGif());
    // Of several, the first.
    const QImage Striped = StripedPicture(5, 3, RedGreen);
    // The frame count tells which file was taken: 1 for the PNG, 2 for Gif.
    EXPECT_TRUE(Drop({Url(Picture("a.png", "PNG", Striped)), Url(Gif)}));
    ASSERT_NE(ShownImage(), nullptr);
    EXPECT_EQ(ShownImage()->FrameCount(), 1);
    ExpectShowsPicture(*ShownImage(), Striped);

    TGraphic* Before = fgif->Image1->Picture()->Graphic();
    // A URL that names no local file and a drag without URLs are both refused. The unchanged
    // graphic pointer shows that nothing was loaded in between.
    EXPECT_FALSE(Drop({QUrl("https://example.org/a.gif")}));
    EXPECT_FALSE(Drop({}));
    EXPECT_EQ(fgif->Image1->Picture()->Graphic(), Before);
    EXPECT_TRUE(Dialogs.Messages.empty());
}

TEST_F(FileTest, CtrlOOpensTheChosenPictureAndCancellingChangesNothing) {
    Choose(Gif);
    PressCtrl('O');
    EXPECT_EQ(DialogsRun, 1);
    EXPECT_EQ(LastMode, QFileDialog::AcceptOpen);
    // The first filter takes GIFs and the pictures a paste takes.
    ASSERT_FALSE(LastFilters.isEmpty());
    for (const char* Pattern : {"*.gif", "*.png", "*.bmp"})
        EXPECT_TRUE(LastFilters.first().contains(Pattern)) << LastFilters.first().toStdString();
    EXPECT_TRUE(PlaysGif());

    TGraphic* Before = fgif->Image1->Picture()->Graphic();
    Choose({});
    PressCtrl('O');
    // The count proves that the dialog did run and was cancelled; without it, an ignored key would
    // pass as well.
    EXPECT_EQ(DialogsRun, 2);
    EXPECT_EQ(fgif->Image1->Picture()->Graphic(), Before);
    EXPECT_TRUE(Dialogs.Messages.empty());
}

TEST_F(FileTest, CtrlSSavesWhatIsShownAsAGIF) {
    // Nothing shown: no dialog.
    Choose(Folder.Path() / "none.gif");
    PressCtrl('S');
    EXPECT_EQ(DialogsRun, 0);

    struct Row {
        const char* Name;
        std::function<void()> Show;
    } Rows[] = {
        {"an animation", [&] { fgif->PlayFile(Gif.string()); }},
        {"a picture",
         [&] {
             fgif->PlayFile(Picture("b.bmp", "BMP", StripedPicture(6, 6, BlueWhite)).string());
         }},
    };
    const std::filesystem::path Target = Folder.Path() / "saved.gif";
    // The temporary stream closes at the end of this statement, so the old text is on disk before
    // the first save. Any of it left over would break the byte comparison below.
    std::ofstream(Target) << "an older file";
    for (const Row& R : Rows) {
        SCOPED_TRACE(R.Name);
        R.Show();
        Choose(Target);
        // The counter runs on through the test: the first row takes it from 0 to 1, the second
        // from 1 to 2.
        const int Before = DialogsRun;
        PressCtrl('S');
        EXPECT_EQ(DialogsRun, Before + 1);
        EXPECT_EQ(LastMode, QFileDialog::AcceptSave);
        EXPECT_EQ(FileBytes(Target), SavedBytes(*ShownImage()));
        // Reading the file back shows that it is a GIF the component accepts, with 2 frames for
        // the animation and 1 for the bitmap.
        TGIFImage Reloaded;
        Reloaded.LoadFromFile(Target.string());
        EXPECT_EQ(Reloaded.FrameCount(), ShownImage()->FrameCount());
    }
    // A name without extension gets .gif.
    Choose(Folder.Path() / "plain");
    PressCtrl('S');
    EXPECT_EQ(FileBytes(Folder.Path() / "plain.gif"), SavedBytes(*ShownImage()));
    EXPECT_TRUE(Dialogs.Messages.empty());
}

TEST_F(FileTest, ABadFileShowsTheErrorAndThePictureStays) {
    std::ofstream(Folder.Path() / "text.gif") << "not a GIF";
    std::ofstream(Folder.Path() / "text.png") << "not a PNG";
    std::ofstream(Folder.Path() / "notes.xyz") << "whatever";
    // What loading the file the component's way raises, as the dialog shows it.
    auto Failure = [](const std::function<void()>& Load) {
        // A full stop is added only where the text lacks one. If nothing is thrown, "(loaded)"
        // comes back, a text that fails the comparison with the dialog.
        try {
            Load();
        } catch (const std::exception& E) {
            std::string Message = E.what();
            if (!Message.empty() && Message.back() != '.') Message += '.';
            return Message;
        }
        return std::string("(loaded)");
    };
    auto AsPicture = [&](const std::filesystem::path& File) {
        return Failure([&] { TPicture().LoadFromFile(File.string()); });
    };
    // Reads the bytes without decoding them: a missing PNG is expected to fail at reading, with
    // the stream's own error, not as an invalid picture.
    auto AsFile = [&](const std::filesystem::path& File) {
        return Failure([&] { TMemoryStream().LoadFromFile(File.string()); });
    };
    struct Row {
        const char* Name;
        std::function<std::string(const std::filesystem::path&)> Expected;
    } Rows[] = {
        {"missing.gif", AsPicture},
        {"text.gif", AsPicture},
        {"notes.xyz", AsPicture}, // an unknown extension, as today
        {"text.png", [](const std::filesystem::path&) { return "Bitmap image is not valid."; }},
        {"missing.png", AsFile},
    };
    struct Way {
        const char* Name;
        std::function<void(const std::filesystem::path&)> Hand;
    } Ways[] = {
        {"drop", [&](const std::filesystem::path& File) { Drop({Url(File)}); }},
        {"Ctrl+O",
         [&](const std::filesystem::path& File) {
             // The dialog only offers existing files; one may vanish before it is read.
             Application->SetFileDialogHook([File](QFileDialog& Dialog) {
                 // In this mode selectFile accepts a name that does not exist, which the two
                 // missing files need.
                 Dialog.setFileMode(QFileDialog::AnyFile);
                 Dialog.selectFile(QString::fromStdString(File.string()));
                 return int(QDialog::Accepted);
             });
             PressCtrl('O');
         }},
    };
    fgif->PlayFile(Gif.string());
    ASSERT_TRUE(PlaysGif());
    TGraphic* Playing = fgif->Image1->Picture()->Graphic();
    for (const Row& R : Rows) {
        const std::filesystem::path File = Folder.Path() / R.Name;
        // Worked out once per file, so a drop and Ctrl+O are held to the same text.
        const std::string Expected = R.Expected(File);
        for (const Way& W : Ways) {
            SCOPED_TRACE(std::string(R.Name) + " by " + W.Name);
            Dialogs.Messages.clear();
            Dialogs.Titles.clear();
            W.Hand(File);
            // Comparing whole vectors also checks the count: a second dialog for the same file
            // would fail here.
            EXPECT_EQ(Dialogs.Messages, std::vector<std::string>{Expected});
            ASSERT_FALSE(Dialogs.Titles.empty());
            EXPECT_EQ(Dialogs.Titles[0], Application->Title());
            EXPECT_EQ(fgif->Image1->Picture()->Graphic(), Playing);
        }
    }
    // What was shown goes on playing.
    EXPECT_TRUE(PlaysGif());
}
