// How the tool's commands write their files: a regular OUT is replaced whole or not at all, a
// device or FIFO is written into, a link's file is replaced, a write error exits 1 naming the
// file; frames makes its pictures afresh, whatever was planted in OUTDIR.
#include "tests/support/FifoReader.h"
#include "tests/support/GIFBuilder.h"
#include "tests/tools/CliRun.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using clirun::ReadBytes;
using clirun::RunCli;
using clirun::TResult;
using clirun::TTempFolder;

// A 40x40 frame of scattered grey levels: its GIF takes well over 1,000 bytes.
Bytes NoisyGif() {
    // One byte a pixel for 40 x 40. The seed is fixed, so every run gets the same picture; noise
    // barely shrinks under LZW, which keeps the file above the 1,000 byte limit the write error
    // test sets.
    Bytes Pixels(1600);
    uint32_t Seed = 12345;
    for (uint8_t& P : Pixels) {
        Seed = Seed * 1103515245 + 12345;
        // The top byte is taken because the low bits of such a generator repeat after few steps:
        // the lowest byte has a period of only 256, which LZW would compress.
        P = uint8_t(Seed >> 24);
    }
    GIFBuilder B;
    B.Header("GIF89a", 40, 40, 0x87).ColorCount(256).Descriptor(0, 0, 40, 40).Pixels(8, Pixels);
    return B.Trailer().Data();
}

// Eight such frames of 100x100: enough pixels that saving encodes them on workers.
Bytes NoisyAnimation() {
    GIFBuilder B;
    B.Header("GIF89a", 100, 100, 0x87).ColorCount(256);
    // Declared outside the frame loop, so the sequence runs on and the eight frames differ from
    // each other.
    uint32_t Seed = 6789;
    for (int f = 0; f < 8; ++f) {
        Bytes Pixels(100 * 100);
        for (uint8_t& P : Pixels) {
            Seed = Seed * 1103515245 + 12345;
            P = uint8_t(Seed >> 24);
        }
        B.Descriptor(0, 0, 100, 100).Pixels(8, Pixels);
    }
    return B.Trailer().Data();
}

// Type and permission bits together. lstat does not follow a link, so a link put in the place of a
// device or FIFO would show up as a link.
mode_t ModeOf(const std::string& Path) {
    struct stat Info {};
    EXPECT_EQ(lstat(Path.c_str(), &Info), 0) << Path;
    return Info.st_mode;
}

// The commands that write one OUT; each takes IN and OUT in that order.
const std::vector<std::string> WritingCommands = {"save", "convert", "optimize"};

// What each command writes for In, found by writing a regular file first.
Bytes Expected(const TTempFolder& Folder, const std::string& Command, const std::string& In) {
    const std::string Out = Folder / "expected.gif";
    TResult R = RunCli(Command + " " + In + " " + Out);
    EXPECT_EQ(R.Status, 0) << R.Err;
    Bytes Data = ReadBytes(Out);
    // Removed again, so that the tests' file counts are not upset and the next call starts from a
    // file that does not exist.
    fs::remove(Out);
    return Data;
}

TEST(CliWrite, ADeviceIsWrittenIntoNotReplaced) {
    TTempFolder Folder("gifimage-cli-write-device");
    const std::string In = Folder.Write("in.gif", NoisyGif());
    // Made here, so a fault replaces these and not the machine's /dev/null and /dev/full.
    const std::string Null = Folder / "null.gif", Full = Folder / "full.gif";
    // Making device nodes takes a privilege that ordinary users lack, so the test is skipped
    // without it. On Linux, major 1 has the null device as minor 3 and the full one as minor 7.
    if (mknod(Null.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0 ||
        mknod(Full.c_str(), S_IFCHR | 0666, makedev(1, 7)) != 0)
        GTEST_SKIP() << "cannot make devices";
    for (const std::string& Command : WritingCommands) {
        SCOPED_TRACE(Command);
        TResult R = RunCli(Command + " " + In + " " + Null);
        EXPECT_EQ(R.Status, 0) << R.Err;
        // Renaming a finished temporary file over the device would also exit 0, but would leave a
        // regular file here.
        EXPECT_TRUE(S_ISCHR(ModeOf(Null)));
        // The full device fails each write with ENOSPC, so the command meets an error only once it
        // writes.
        R = RunCli(Command + " " + In + " " + Full);
        EXPECT_EQ(R.Status, 1);
        EXPECT_NE(R.Err.find(Full), std::string::npos) << R.Err;
        EXPECT_TRUE(S_ISCHR(ModeOf(Full)));
        // in.gif, null.gif and full.gif: a temporary file left beside the device would make it 4.
        EXPECT_EQ(Folder.CountFiles(), 3);
    }
}

TEST(CliWrite, StandardOutputIsWrittenInto) {
    TTempFolder Folder("gifimage-cli-write-stdout");
    const std::string In = Folder.Write("in.gif", NoisyGif());
    for (const std::string Command : {"save", "optimize"})
        for (const std::string Out : {"/dev/stdout", "-"}) {
            SCOPED_TRACE(Command + " " + Out);
            // Found before the run under test; it saves to a regular file, so the two ways of
            // writing are compared byte for byte.
            const Bytes Want = Expected(Folder, Command, In);
            TResult R = RunCli(Command + " " + In + " " + Out);
            EXPECT_EQ(R.Status, 0) << R.Err;
            // Taken as an ordinary name, "-" would leave a file called that in the current folder.
            EXPECT_FALSE(fs::exists("-"));
            // optimize prints its sizes after the file.
            ASSERT_GE(R.Out.size(), Want.size());
            // Only the leading bytes are compared, as text may follow them. The size assertion
            // before this keeps the end iterator inside R.Out.
            EXPECT_EQ(Bytes(R.Out.begin(), R.Out.begin() + long(Want.size())), Want);
        }
    // "-" writes where standard output already points: appended, as the shell asked.
    const Bytes Before{'o', 'l', 'd'};
    const std::string Log = Folder.Write("log", Before);
    // The shell opens the log for appending. Opening it anew by name and truncating it would lose
    // "old", and replacing it would leave the saved bytes alone in it.
    TResult R = RunCli("save " + In + " - >> " + Log);
    EXPECT_EQ(R.Status, 0) << R.Err;
    Bytes Want = Before;
    const Bytes Saved = Expected(Folder, "save", In);
    Want.insert(Want.end(), Saved.begin(), Saved.end());
    EXPECT_EQ(ReadBytes(Log), Want);
    const std::string Full = Folder / "full";
    // A plain condition and not a skip: the checks above count even where devices cannot be made.
    if (mknod(Full.c_str(), S_IFCHR | 0666, makedev(1, 7)) == 0) {
        R = RunCli("save " + In + " - > " + Full);
        EXPECT_EQ(R.Status, 1);
        // "-" names no file, so the message has to say standard output instead.
        EXPECT_NE(R.Err.find("standard output"), std::string::npos) << R.Err;
    }
}

TEST(CliWrite, AFifoReceivesTheFile) {
    TTempFolder Folder("gifimage-cli-write-fifo");
    const std::string In = Folder.Write("in.gif", NoisyGif());
    const std::string Fifo = Folder / "fifo.gif";
    ASSERT_EQ(mkfifo(Fifo.c_str(), 0600), 0);
    for (const std::string& Command : WritingCommands) {
        SCOPED_TRACE(Command);
        const Bytes Want = Expected(Folder, Command, In);
        // The reader comes before the command, because opening a FIFO for writing blocks until
        // someone has it open for reading. Each command gets a new reader, as the stream ends when
        // its writer closes.
        TFifoReader Reader(Fifo);
        ASSERT_TRUE(Reader.Opened());
        TResult R = RunCli(Command + " " + In + " " + Fifo);
        EXPECT_EQ(Reader.Finish(), Want);
        EXPECT_EQ(R.Status, 0) << R.Err;
        EXPECT_TRUE(S_ISFIFO(ModeOf(Fifo)));
    }
}

TEST(CliWrite, AFolderAsOutIsAnErrorNamingIt) {
    TTempFolder Folder("gifimage-cli-write-folder");
    const std::string In = Folder.Write("in.gif", NoisyGif());
    const std::string Inner = Folder / "inner.gif";
    // The folder carries a .gif name, so nothing in the name itself tells the command that it
    // cannot be written as a file.
    fs::create_directory(Inner);
    for (const std::string& Command : WritingCommands) {
        SCOPED_TRACE(Command);
        TResult R = RunCli(Command + " " + In + " " + Inner);
        EXPECT_EQ(R.Status, 1);
        EXPECT_NE(R.Err.find(Inner), std::string::npos) << R.Err;
        EXPECT_TRUE(fs::is_empty(Inner));
        // in.gif and the folder itself, which counts as one entry; a temporary file made next to
        // it would be a third.
        EXPECT_EQ(Folder.CountFiles(), 2);
    }
}

TEST(CliWrite, ARegularOutKeepsItsPermissionsWithoutSetuidOrSetgid) {
    TTempFolder Folder("gifimage-cli-write-mode");
    const std::string In = Folder.Write("in.gif", NoisyGif());
    struct Row {
        mode_t Before; // 0: no file yet
        mode_t After;
    };
    // The command runs under umask 027. A new file gets 0666 less the mask, 0640. An existing 0604
    // stays 0604, where applying the mask would give 0600. The last three rows lose setuid
    // (04000), setgid (02000) or both and keep the rest: 06711 becomes 0711.
    const Row Rows[] = {{0, 0640}, {0604, 0604}, {04755, 0755}, {02750, 0750}, {06711, 0711}};
    for (const std::string& Command : WritingCommands)
        for (const Row& R : Rows) {
            // The mode is printed in decimal: 0604 appears as 388.
            SCOPED_TRACE(Command + " mode " + std::to_string(R.Before));
            const std::string Out = Folder / "out.gif";
            fs::remove(Out);
            if (R.Before != 0) {
                Folder.Write("out.gif", Bytes(5000, 1));
                // Set by chmod, which the test's own umask does not reduce and which can set the
                // setuid and setgid bits.
                ASSERT_EQ(chmod(Out.c_str(), R.Before), 0);
            }
            TResult Got = RunCli(Command + " " + In + " " + Out, "umask 027; ");
            EXPECT_EQ(Got.Status, 0) << Got.Err;
            // The whole mode is compared, file type included, so a leftover special bit fails the
            // test as a wrong permission would.
            EXPECT_EQ(ModeOf(Out), S_IFREG | R.After);
            EXPECT_EQ(Folder.CountFiles(), 2); // no temporary file left
        }
}

TEST(CliWrite, ALinkOutReplacesTheFileItNames) {
    TTempFolder Folder("gifimage-cli-write-link");
    const std::string In = Folder.Write("in.gif", NoisyGif());
    fs::create_directories(Folder.Path() / "a");
    fs::create_directories(Folder.Path() / "b");
    // Relative targets, each relative to its own link's folder: a/chain -> b/step -> b/target.
    fs::create_symlink("../b/step.gif", Folder / "a/chain.gif");
    fs::create_symlink("target.gif", Folder / "b/step.gif");
    // This link names a file that does not exist yet: the command must create b/new.gif and not
    // put a file where the link is.
    fs::create_symlink("../b/new.gif", Folder / "a/dangling.gif");
    for (const std::string& Command : WritingCommands) {
        SCOPED_TRACE(Command);
        const Bytes Want = Expected(Folder, Command, In);
        // Both targets are reset for each command: stale bytes in the one, no file for the other.
        // Otherwise the output of the command before could pass for this one's.
        Folder.Write("b/target.gif", Bytes{1, 2, 3});
        fs::remove(Folder / "b/new.gif");
        for (const char* Link : {"a/chain.gif", "a/dangling.gif"}) {
            TResult R = RunCli(Command + " " + In + " " + (Folder / Link));
            EXPECT_EQ(R.Status, 0) << Link << ": " << R.Err;
        }
        for (const char* Link : {"a/chain.gif", "b/step.gif", "a/dangling.gif"})
            EXPECT_TRUE(fs::is_symlink(Folder / Link)) << Link;
        // Read through the targets' own names, so a file written in the place of a link cannot
        // satisfy the check.
        EXPECT_EQ(ReadBytes(Folder / "b/target.gif"), Want);
        EXPECT_EQ(ReadBytes(Folder / "b/new.gif"), Want);
    }
}

// Files may not grow beyond 1,000 bytes, and SIGXFSZ is ignored, so a longer write fails
// with EFBIG as on a full disk.
const std::string SmallFiles = "trap '' XFSZ; prlimit --fsize=1000 ";

TEST(CliWrite, AWriteErrorExitsOneNamingTheFileAndLeavesNoPartBehind) {
    TTempFolder Folder("gifimage-cli-write-error");
    const std::string In = Folder.Write("in.gif", NoisyGif());
    // Both sources exceed the limit, but the larger one is encoded on workers, so an error has to
    // come back from that path too.
    const std::string Many = Folder.Write("many.gif", NoisyAnimation());
    const Bytes Before{'o', 'l', 'd'};
    const std::string Old = Folder.Write("old.gif", Before);
    const std::string New = Folder / "new.gif";
    for (const std::string& Command : WritingCommands)
        for (const std::string& Source : {In, Many})
            for (const std::string& Out : {Old, New}) {
                SCOPED_TRACE(Command + " " + Source + " " + Out);
                TResult R = RunCli(Command + " " + Source + " " + Out, SmallFiles);
                EXPECT_EQ(R.Status, 1);
                EXPECT_NE(R.Err.find(Out), std::string::npos) << R.Err;
                EXPECT_EQ(ReadBytes(Old), Before);
                // new.gif must not exist after a failure, and no temporary file may remain,
                // whichever OUT was asked for.
                EXPECT_EQ(Folder.CountFiles(), 3); // in.gif, many.gif and old.gif
            }
    for (const std::string Format : {"bmp", "png"}) {
        SCOPED_TRACE(Format);
        const std::string Frames = Folder / "frames";
        TResult R = RunCli("frames " + In + " " + Frames + " --format " + Format, SmallFiles);
        EXPECT_EQ(R.Status, 1);
        EXPECT_NE(R.Err.find("frame_000." + Format), std::string::npos) << R.Err;
        // Nothing is reported on standard output for a picture that was not completed.
        EXPECT_EQ(R.Out, "");
        EXPECT_TRUE(fs::is_empty(Frames)) << "a part picture is left";
        // The folder is made by the command, so it goes before the next format, which then starts
        // without one as well.
        fs::remove_all(Frames);
    }
}

TEST(CliFrames, APlantedLinkIsReplacedNotFollowed) {
    TTempFolder Folder("gifimage-cli-frames-link");
    const std::string In = Folder.Write("in.gif", NoisyGif());
    const Bytes Victim{'v', 'i', 'c', 't', 'i', 'm'};
    for (const std::string Format : {"bmp", "png"}) {
        SCOPED_TRACE(Format);
        const std::string Out = Folder / "out";
        // Clears what the format before left, so that the planted link is the only entry in the
        // folder.
        fs::remove_all(Out);
        fs::create_directories(Out);
        Folder.Write("victim", Victim);
        const std::string Planted = Out + "/frame_000." + Format;
        // The target is relative to the link's folder, so out/frame_000.bmp leads to the victim
        // beside out. Opening the picture's name for writing would overwrite that file.
        fs::create_symlink("../victim", Planted);
        TResult R = RunCli("frames " + In + " " + Out + " --format " + Format);
        EXPECT_EQ(R.Status, 0) << R.Err;
        EXPECT_EQ(ReadBytes(Folder / "victim"), Victim);
        // symlink_status looks at the entry itself; a plain status would follow a surviving link
        // and call the victim a regular file.
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(Planted)));
        EXPECT_GT(fs::file_size(Planted), 1000u);
        EXPECT_EQ(Folder.CountFiles(), 3); // in.gif, victim, out
    }
}

TEST(CliWrite, NamesNearTheLongestAFolderTakesWork) {
    TTempFolder Folder("gifimage-cli-write-long");
    const std::string In = Folder.Write("in.gif", NoisyGif());
    for (const std::string& Command : WritingCommands)
        for (size_t Length : {241u, 255u}) {
            SCOPED_TRACE(Command + " " + std::to_string(Length));
            // The 4 characters of ".gif" count towards the length: 255 gives 251 times n and the
            // extension.
            const std::string Out = Folder / (std::string(Length - 4, 'n') + ".gif");
            for (int Time = 0; Time < 2; ++Time) { // a new file, then over it
                TResult R = RunCli(Command + " " + In + " " + Out);
                EXPECT_EQ(R.Status, 0) << R.Err;
            }
            EXPECT_EQ(ReadBytes(Out), Expected(Folder, Command, In));
            EXPECT_EQ(Folder.CountFiles(), 2);
            fs::remove(Out);
        }
}

} // namespace
