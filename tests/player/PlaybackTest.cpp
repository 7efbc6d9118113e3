// "Gif abspielen": the image area plays anim01.gif as the component composes it; errors go to
// the dialog and leave the picture as it was.
#include "tests/player/PlayerSupport.h"

#include "gif/GIFImage.h"

#include <fstream>

namespace {

// The indices of composed frames the image area shows, in the order they appear, until Count
// different ones were seen in a row or TimeoutMs passed.
std::vector<int> WatchFrames(const std::function<int()>& FrameNow, size_t Count,
                             int TimeoutMs = 5000) {
    std::vector<int> Seen;
    WaitUntil(
        [&] {
            int Index = FrameNow();
            if (Index >= 0 && (Seen.empty() || Seen.back() != Index)) Seen.push_back(Index);
            return Seen.size() >= Count;
        },
        TimeoutMs);
    return Seen;
}

// Replaces a file for the life of the object, then puts the original back.
class FileStandIn {
public:
    explicit FileStandIn(std::filesystem::path APath) : FPath(std::move(APath)) {
        FSaved = FPath;
        FSaved += ".saved";
        std::filesystem::rename(FPath, FSaved);
    }
    ~FileStandIn() { std::filesystem::rename(FSaved, FPath); }
    FileStandIn(const FileStandIn&) = delete;
    FileStandIn& operator=(const FileStandIn&) = delete;
    const std::filesystem::path& Saved() const { return FSaved; }

private:
    std::filesystem::path FPath;
    std::filesystem::path FSaved;
};

// What loading the file directly raises, as the dialog should show it.
std::string LoadFailure(const std::filesystem::path& File) {
    try {
        TPicture Picture;
        Picture.LoadFromFile(File.string());
    } catch (const std::exception& E) {
        std::string Message = E.what();
        if (!Message.empty() && Message.back() != '.') Message += '.';
        return Message;
    }
    return "(loaded)";
}

} // namespace

TEST_F(PlayerTest, ClickShowsTheFirstFrameThenTheFollowingOnes) {
    ASSERT_GE(Frames().size(), 3u);
    ClickButton(*fgif->Button1);
    EXPECT_EQ(WatchFrames([&] { return FrameInImage(); }, 3), (std::vector<int>{0, 1, 2}));
    EXPECT_TRUE(Dialogs.Messages.empty());
}

TEST_F(PlayerTest, SecondClickRestartsFromTheFirstFrame) {
    ASSERT_GE(Frames().size(), 3u);
    ClickButton(*fgif->Button1);
    ASSERT_TRUE(WaitForFrame(2));
    ClickButton(*fgif->Button1);
    EXPECT_EQ(WatchFrames([&] { return FrameInImage(); }, 2), (std::vector<int>{0, 1}));
    EXPECT_TRUE(Dialogs.Messages.empty());
}

TEST_F(PlayerTest, UnreadableAnimationShowsTheErrorAndKeepsThePicture) {
    struct Row {
        const char* Name;
        std::function<void(const FileStandIn& File)> Spoil;
    } Rows[] = {
        {"missing", [](const FileStandIn&) {}},
        {"not a GIF", [&](const FileStandIn&) { std::ofstream(Animation()) << "not a GIF"; }},
        {"cut short",
         [&](const FileStandIn& File) {
             std::filesystem::copy_file(File.Saved(), Animation());
             std::filesystem::resize_file(Animation(), 40);
         }},
    };
    ASSERT_FALSE(Frames().empty());
    ClickButton(*fgif->Button1);
    ASSERT_TRUE(WaitForFrame(0));
    for (const Row& R : Rows) {
        SCOPED_TRACE(R.Name);
        TGraphic* Playing = fgif->Image1->Picture()->Graphic();
        {
            FileStandIn File(Animation());
            R.Spoil(File);
            const std::string Expected = LoadFailure(Animation());
            Dialogs.Messages.clear();
            ClickButton(*fgif->Button1);
            EXPECT_EQ(Dialogs.Messages, std::vector<std::string>{Expected});
            EXPECT_EQ(Dialogs.Titles.back(), std::string(program_invocation_short_name));
            EXPECT_EQ(fgif->Image1->Picture()->Graphic(), Playing);
            EXPECT_TRUE(WaitUntil([&] { return FrameInImage() >= 0; }));
            std::filesystem::remove(Animation());
        }
        // With the file back, the button loads it again and plays from the start.
        Dialogs.Messages.clear();
        ClickButton(*fgif->Button1);
        EXPECT_TRUE(Dialogs.Messages.empty());
        EXPECT_EQ(WatchFrames([&] { return FrameInImage(); }, 2), (std::vector<int>{0, 1}));
    }
}
