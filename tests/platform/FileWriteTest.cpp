// Writing files as careful Unix tools do: a regular file is replaced whole or not at all, a
// device or FIFO is written into, a link's file is replaced and the link stays, every write
// error raises naming the file.
#include "platform/Bitmaps.h"
#include "platform/Canvas.h"
#include "platform/Classes.h"
#include "tests/support/FifoReader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// A folder of the test's own, removed when it goes.
class TFolder {
public:
    explicit TFolder(const std::string& Name)
        : FPath(fs::temp_directory_path() / (Name + "-" + std::to_string(getpid()))) {
        // The process number keeps simultaneous runs apart; a folder left by an earlier process
        // with the same number is cleared first, since the tests compare the whole list of names.
        fs::remove_all(FPath);
        fs::create_directories(FPath);
    }
    ~TFolder() { fs::remove_all(FPath); }
    // A copy would remove the same folder a second time, and too early for the object still using
    // it.
    TFolder(const TFolder&) = delete;
    TFolder& operator=(const TFolder&) = delete;

    std::string operator/(const std::string& Name) const { return (FPath / Name).string(); }
    // The names in the folder, so a test sees a temporary file left behind.
    std::vector<std::string> Names() const {
        std::vector<std::string> Result;
        for (const auto& Entry : fs::directory_iterator(FPath))
            Result.push_back(Entry.path().filename().string());
        // A directory is listed in no particular order, while the tests compare against
        // alphabetical lists. Folders inside are named but not entered.
        std::sort(Result.begin(), Result.end());
        return Result;
    }

private:
    fs::path FPath;
};

// A file that cannot be opened reads as empty, so comparing with non-empty content also proves
// that the file exists.
Bytes ReadAll(const std::string& Path) {
    std::ifstream In(Path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(In), {});
}

// Uses the standard stream, so that preparing a test does not depend on the code being tested. The
// temporary stream closes the file at the end of the statement. An existing file is truncated in
// place and keeps its owner.
void WriteAll(const std::string& Path, const Bytes& Data) {
    std::ofstream(Path, std::ios::binary)
        .write(reinterpret_cast<const char*>(Data.data()), long(Data.size()));
}

// Uses lstat, which describes a link itself and not its target; a link replaced by a regular file
// would otherwise go unnoticed. On failure the test is marked failed and the mode is 0.
mode_t ModeOf(const std::string& Path) {
    struct stat Info {};
    EXPECT_EQ(lstat(Path.c_str(), &Info), 0) << Path;
    return Info.st_mode;
}

// A character device like /dev/null (1,3) or /dev/full (1,7), made in the test's folder so a
// fault replaces it and not the machine's own.
bool MakeDevice(const std::string& Path, unsigned Minor) {
    // Making a device node normally needs root, so callers skip their test on false.
    return mknod(Path.c_str(), S_IFCHR | 0666, makedev(1, Minor)) == 0;
}

// The library's ways of writing a file; each must follow the same rules.
struct TWriter {
    std::string Name;
    std::function<void(const std::string&)> SaveToFile;
    Bytes Written; // what SaveToFile writes
};

std::vector<TWriter> Writers() {
    Bytes Data(3000);
    for (size_t i = 0; i < Data.size(); ++i)
        Data[i] = uint8_t(i * 7);
    // Shared, because the lambda that captures it goes into a std::function, which must be
    // copyable, and has to keep the bitmap alive after this function returns.
    auto Bitmap = std::make_shared<TBitmap>();
    Bitmap->SetPixelFormat(pf24bit);
    Bitmap->SetSize(30, 30); // a 2,754-byte BMP: below the file stream's buffer
    Bitmap->Canvas()->SetPixels(3, 4, RGB(255, 0, 0));
    // The expected bytes come from SaveToStream, so the tests compare the file with the stream
    // output and do not judge the BMP format itself.
    TMemoryStream BitmapBytes;
    Bitmap->SaveToStream(BitmapBytes);
    return {
        {"TMemoryStream", [Data](const std::string& F) { TMemoryStream(Data).SaveToFile(F); },
         Data},
        {"TBitmap", [Bitmap](const std::string& F) { Bitmap->SaveToFile(F); }, BitmapBytes.Bytes()},
    };
}

TEST(FileWrite, ADeviceIsWrittenIntoNotReplaced) {
    TFolder Folder("gifimage-write-device");
    const std::string Null = Folder / "null", Full = Folder / "full";
    if (!MakeDevice(Null, 3) || !MakeDevice(Full, 7)) GTEST_SKIP() << "cannot make devices";
    for (const TWriter& W : Writers()) {
        SCOPED_TRACE(W.Name);
        EXPECT_NO_THROW(W.SaveToFile(Null));
        // Replacing the name with a new file would have left a regular file here.
        EXPECT_TRUE(S_ISCHR(ModeOf(Null)));
        try {
            W.SaveToFile(Full);
            // Does not leave the test as FAIL would, so the checks after the handler and the next
            // writer still run.
            ADD_FAILURE() << "a full device took the file";
        } catch (const EWriteError& E) {
            EXPECT_NE(std::string(E.what()).find(Full), std::string::npos) << E.what();
        }
        EXPECT_TRUE(S_ISCHR(ModeOf(Full)));
        EXPECT_EQ(Folder.Names(), (std::vector<std::string>{"full", "null"}));
    }
}

TEST(FileWrite, AFifoReceivesTheBytes) {
    TFolder Folder("gifimage-write-fifo");
    const std::string Fifo = Folder / "fifo";
    ASSERT_EQ(mkfifo(Fifo.c_str(), 0600), 0);
    for (const TWriter& W : Writers()) {
        SCOPED_TRACE(W.Name);
        // The reader has to be there before the write, because opening a FIFO for writing normally
        // blocks until something has it open for reading.
        TFifoReader Reader(Fifo);
        ASSERT_TRUE(Reader.Opened());
        EXPECT_NO_THROW(W.SaveToFile(Fifo));
        EXPECT_EQ(Reader.Finish(), W.Written);
        EXPECT_TRUE(S_ISFIFO(ModeOf(Fifo)));
    }
}

TEST(FileWrite, AFolderIsAnErrorNamingIt) {
    TFolder Folder("gifimage-write-folder");
    const std::string Inner = Folder / "inner";
    fs::create_directory(Inner);
    // The target is relative to the folder holding the link. Through the link, the error must give
    // the name the caller passed, not the one it leads to.
    fs::create_directory_symlink("inner", Folder / "link");
    for (const TWriter& W : Writers())
        for (const std::string& Name : {Inner, Folder / "link"}) {
            SCOPED_TRACE(W.Name + " " + Name);
            try {
                W.SaveToFile(Name);
                ADD_FAILURE() << "wrote a folder";
            } catch (const EStreamError& E) {
                EXPECT_NE(std::string(E.what()).find(Name), std::string::npos) << E.what();
            }
            // Names does not look inside folders, so a file left in the inner one has to be looked
            // for separately.
            EXPECT_TRUE(fs::is_empty(Inner));
            EXPECT_EQ(Folder.Names(), (std::vector<std::string>{"inner", "link"}));
        }
}

TEST(FileWrite, ARegularFileIsReplacedWithItsPermissionsWithoutSetuidOrSetgid) {
    TFolder Folder("gifimage-write-mode");
    struct Row {
        mode_t Before; // 0: no file yet
        mode_t After;
    };
    // A new file gets 0666 without the mask's bits, so 0640. An existing 0644 must stay 0644
    // although the mask would cut it to 0640, which shows that the mode is taken from the old
    // file.
    const mode_t OldMask = umask(027);
    const Row Rows[] = {
        {0, 0640}, {0600, 0600}, {0644, 0644}, {04755, 0755}, {02750, 0750}, {06711, 0711},
    };
    for (const TWriter& W : Writers())
        for (const Row& R : Rows) {
            SCOPED_TRACE(W.Name + " mode " + std::to_string(R.Before));
            const std::string File = Folder / "file.bin";
            // Starts each row without a file, so that the mode of the row before cannot carry
            // over.
            fs::remove(File);
            if (R.Before != 0) {
                WriteAll(File, Bytes(5000, 1)); // longer than the new content
                // Comes after the writing, since writing to a file can clear its setuid and setgid
                // bits; chmod is also not subject to the mask.
                ASSERT_EQ(chmod(File.c_str(), R.Before), 0);
            }
            W.SaveToFile(File);
            EXPECT_EQ(ReadAll(File), W.Written);
            // Compares the whole mode, file type and special bits included: 04755 must come back
            // as a regular file with 0755.
            EXPECT_EQ(ModeOf(File), S_IFREG | R.After);
            EXPECT_EQ(Folder.Names(), std::vector<std::string>{"file.bin"});
        }
    // The mask belongs to the whole process. Left at 027, it would make the new file in the link
    // test 0640 where 0644 is expected.
    umask(OldMask);
}

TEST(FileWrite, ALinkStaysALinkToTheFileWritten) {
    TFolder Folder("gifimage-write-link");
    fs::create_directories(Folder / "a");
    fs::create_directories(Folder / "b");
    WriteAll(Folder / "b/target", Bytes{1, 2, 3});
    // Relative targets, each relative to its own link's folder: a/chain -> b/step -> b/target.
    fs::create_symlink("../b/step", Folder / "a/chain");
    fs::create_symlink("target", Folder / "b/step");
    fs::create_symlink("../b/new", Folder / "a/dangling");
    for (const TWriter& W : Writers()) {
        SCOPED_TRACE(W.Name);
        // Makes a/dangling point at nothing again for the second writer; in the first round there
        // is nothing to remove, which is no error.
        fs::remove(Folder / "b/new");
        W.SaveToFile(Folder / "a/chain");
        W.SaveToFile(Folder / "a/dangling");
        // The link in the middle, b/step, counts too: following only the first link would replace
        // it with a regular file.
        for (const char* Link : {"a/chain", "b/step", "a/dangling"})
            EXPECT_TRUE(fs::is_symlink(Folder / Link)) << Link;
        EXPECT_EQ(ReadAll(Folder / "b/target"), W.Written);
        EXPECT_EQ(ReadAll(Folder / "b/new"), W.Written);
        // Expects the tests to run with the usual mask of 022, which gives 0644.
        EXPECT_EQ(ModeOf(Folder / "b/new") & 0777, 0666 & ~0022u);
    }
}

TEST(FileWrite, ARegularFileKeepsItsOwner) {
    if (geteuid() != 0) GTEST_SKIP() << "only root may give a file to another user";
    TFolder Folder("gifimage-write-owner");
    const std::string File = Folder / "file.bin";
    for (const TWriter& W : Writers()) {
        SCOPED_TRACE(W.Name);
        WriteAll(File, Bytes{1});
        // The numbers need no matching accounts. A file newly created by root would belong to
        // root, so these ids survive only if the replacement is given the old owner and group.
        ASSERT_EQ(chown(File.c_str(), 4321, 8765), 0);
        W.SaveToFile(File);
        struct stat Info {};
        ASSERT_EQ(stat(File.c_str(), &Info), 0);
        EXPECT_EQ(Info.st_uid, 4321u);
        EXPECT_EQ(Info.st_gid, 8765u);
    }
}

// Runs Write in a child process whose files may not grow beyond Limit bytes, with SIGXFSZ
// ignored so the write fails with EFBIG; answers how the child ended: 0 when Write raised
// EWriteError naming File, 1 when it did not raise, 2 for another exception.
int RunWithFileSizeLimit(rlim_t Limit, const std::string& File,
                         const std::function<void()>& Write) {
    // The limit and the ignored signal cannot be undone simply, so they are confined to a child.
    // It works on its own copy of memory but on the same files, which the parent examines
    // afterwards.
    const pid_t Child = fork();
    if (Child == 0) {
        signal(SIGXFSZ, SIG_IGN);
        const rlimit Small{Limit, Limit};
        setrlimit(RLIMIT_FSIZE, &Small);
        // Stands if Write returns normally, that is, if the error went unreported.
        int Status = 1;
        try {
            Write();
        } catch (const EWriteError& E) {
            Status = std::string(E.what()).find(File) != std::string::npos ? 0 : 2;
        } catch (...) {
            Status = 2;
        }
        // Ends the child at once: it must not go on with the rest of the test, run exit handlers
        // or flush output buffers copied from the parent.
        _exit(Status);
    }
    int Raw = 0;
    waitpid(Child, &Raw, 0);
    // A child killed by a signal gives -1, which no caller accepts as success.
    return WIFEXITED(Raw) ? WEXITSTATUS(Raw) : -1;
}

TEST(FileWrite, AWriteErrorRaisesAndLeavesNoPartFileBehind) {
    TFolder Folder("gifimage-write-error");
    const std::string Old = Folder / "old.bin", New = Folder / "new.bin";
    const Bytes Before{'o', 'l', 'd'};
    for (const TWriter& W : Writers()) {
        SCOPED_TRACE(W.Name);
        WriteAll(Old, Before);
        // The content has to be longer than the 1000-byte limit used below, or no write would
        // fail.
        ASSERT_GT(W.Written.size(), 1000u);
        EXPECT_EQ(RunWithFileSizeLimit(1000, Old, [&] { W.SaveToFile(Old); }), 0);
        EXPECT_EQ(ReadAll(Old), Before);
        EXPECT_EQ(RunWithFileSizeLimit(1000, New, [&] { W.SaveToFile(New); }), 0);
        // Neither a partial new.bin nor a temporary file may remain beside the old file.
        EXPECT_EQ(Folder.Names(), std::vector<std::string>{"old.bin"});
    }
}

TEST(FileWrite, NamesNearTheLongestAFolderTakesWork) {
    TFolder Folder("gifimage-write-long");
    for (const TWriter& W : Writers())
        for (size_t Length : {200u, 241u, 255u}) {
            SCOPED_TRACE(W.Name + " " + std::to_string(Length));
            const std::string File = Folder / std::string(Length, 'n');
            W.SaveToFile(File); // and again, over the first
            W.SaveToFile(File);
            EXPECT_EQ(ReadAll(File), W.Written);
            EXPECT_EQ(Folder.Names().size(), 1u);
            // Leaves the folder empty, so the count of one holds for the next length as well.
            fs::remove(File);
        }
}

TEST(ReplaceFileStream, WithoutCommitTheOldFileStays) {
    TFolder Folder("gifimage-write-uncommitted");
    const std::string File = Folder / "file.bin";
    WriteAll(File, Bytes{'o', 'l', 'd'});
    {
        TReplaceFileStream Stream(File);
        Stream.WriteBuffer("new content", 11);
        // Pushes the bytes out of the buffer, so the old file is seen to survive even when the new
        // content has already been written out.
        Stream.Flush();
    } // as when saving raised half way
    EXPECT_EQ(ReadAll(File), (Bytes{'o', 'l', 'd'}));
    EXPECT_EQ(Folder.Names(), std::vector<std::string>{"file.bin"});
}

// Many megabytes, in pieces small and large, so that the disk is set to work on the file part
// by part while it is written: it arrives whole, or fails and leaves the old file.
TEST(ReplaceFileStream, ALargeFileArrivesWholeOrNotAtAll) {
    TFolder Folder("gifimage-write-large");
    const std::string File = Folder / "file.bin";
    Bytes Data(size_t(21) << 20);
    uint32_t State = 7;
    for (uint8_t& B : Data) {
        // The multiplication wraps at 32 bits, which is well defined for unsigned values. The top
        // byte is taken because the low bits of such a generator repeat quickly; a piece written
        // at the wrong place then shows in the comparison.
        State = State * 1103515245u + 12345u;
        B = uint8_t(State >> 24);
    }
    auto WriteInPieces = [&](TReplaceFileStream& Stream) {
        // One round is 4,198,656 bytes. Five rounds leave 1,026,816 of the 21 MiB; the three small
        // pieces follow, and the next one is cut by std::min from 1,048,576 to 1,022,464.
        const size_t Pieces[] = {1, 255, 4096, size_t(1) << 20, size_t(3) << 20};
        for (size_t At = 0, i = 0; At < Data.size(); ++i) {
            const size_t N = std::min(Pieces[i % 5], Data.size() - At);
            Stream.WriteBuffer(Data.data() + At, int64_t(N));
            At += N;
            // The position must count bytes still waiting in the buffer. The lambda returns
            // nothing, as ASSERT requires, and a failure leaves only the lambda.
            ASSERT_EQ(Stream.Position(), int64_t(At));
        }
    };
    {
        TReplaceFileStream Stream(File);
        WriteInPieces(Stream);
        Stream.Commit();
    }
    EXPECT_TRUE(ReadAll(File) == Data);
    // The limit of 10 MiB is reached about half way through. The complete file from the first part
    // now plays the old file that must survive.
    EXPECT_EQ(RunWithFileSizeLimit(rlim_t(10) << 20, File,
                                   [&] {
                                       TReplaceFileStream Stream(File);
                                       WriteInPieces(Stream);
                                       Stream.Commit();
                                   }),
              0);
    EXPECT_TRUE(ReadAll(File) == Data);
    EXPECT_EQ(Folder.Names(), std::vector<std::string>{"file.bin"});
}

TEST(ReplaceFileStream, AFreshFileReplacesWhatTheNameFinds) {
    TFolder Folder("gifimage-write-fresh");
    WriteAll(Folder / "victim", Bytes{'v'});
    fs::create_symlink("victim", Folder / "planted");
    ASSERT_EQ(mkfifo((Folder / "fifo").c_str(), 0600), 0);
    // A link, a FIFO and a name not yet taken. Unlike the saving tests above, this mode neither
    // follows the link nor writes into the FIFO, but puts a regular file in their place.
    for (const char* Name : {"planted", "fifo", "new"}) {
        SCOPED_TRACE(Name);
        TReplaceFileStream Stream(Folder / Name, TReplaceMode::rmFresh);
        Stream.WriteBuffer("abc", 3);
        Stream.Commit();
        // The stream object still exists here, so Commit alone must have put the file in place.
        EXPECT_TRUE(S_ISREG(ModeOf(Folder / Name)));
        EXPECT_EQ(ReadAll(Folder / Name), (Bytes{'a', 'b', 'c'}));
    }
    EXPECT_EQ(ReadAll(Folder / "victim"), Bytes{'v'});
    fs::create_directory(Folder / "folder");
    // A folder is refused by the constructor already, before anything is written.
    EXPECT_THROW(TReplaceFileStream(Folder / "folder", TReplaceMode::rmFresh), EFCreateError);
    EXPECT_EQ(Folder.Names(),
              (std::vector<std::string>{"fifo", "folder", "new", "planted", "victim"}));
}

TEST(FileStream, FlushRaisesWhatTheDestructorCannot) {
    TFolder Folder("gifimage-write-flush");
    const std::string Full = Folder / "full";
    if (!MakeDevice(Full, 7)) GTEST_SKIP() << "cannot make devices";
    // A plain file stream writes to the device directly, without a replacement file or a commit.
    TFileStream Stream(Full, fmOpenWrite);
    Stream.WriteBuffer("abc", 3); // buffered: the device has not refused it yet
    try {
        Stream.Flush();
        ADD_FAILURE() << "a full device took the bytes";
    } catch (const EWriteError& E) {
        EXPECT_NE(std::string(E.what()).find(Full), std::string::npos) << E.what();
        // The message must carry the system's reason as well as the file's name.
        EXPECT_NE(std::string(E.what()).find(std::strerror(ENOSPC)), std::string::npos);
    }
}

} // namespace
