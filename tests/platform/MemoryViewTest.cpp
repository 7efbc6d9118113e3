// Whole files read into memory, in parts beside each other, and the stream that reads them in
// place.
#include "platform/MemoryView.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

std::string WriteFile(const std::string& Name, const Bytes& Data) {
    const std::string Path =
        (fs::temp_directory_path() / (Name + "-" + std::to_string(getpid()))).string();
    std::ofstream(Path, std::ios::binary)
        .write(reinterpret_cast<const char*>(Data.data()), std::streamsize(Data.size()));
    return Path;
}

// Bytes that differ from part to part and place to place, so that a part read into the wrong
// place shows.
Bytes Pattern(size_t Size) {
    Bytes Data(Size);
    uint32_t State = 1;
    for (uint8_t& B : Data) {
        State = State * 1103515245u + 12345u;
        B = uint8_t(State >> 24);
    }
    return Data;
}

TEST(ReadIntoBlock, GivesTheWholeFileOnOneThreadOrMany) {
    // Empty, smaller than a part, and several parts with an odd tail.
    for (size_t Size : {size_t(0), size_t(1000), size_t(9 << 20) + 12345}) {
        SCOPED_TRACE(Size);
        const Bytes Data = Pattern(Size);
        const std::string Path = WriteFile("read-into-block", Data);
        for (int Threads : {1, 3, 8}) {
            SCOPED_TRACE(Threads);
            const std::unique_ptr<TByteBlock> Block = ReadIntoBlock(Path, Threads);
            ASSERT_EQ(Block->Size(), Size);
            EXPECT_TRUE(Size == 0 || std::memcmp(Block->Data(), Data.data(), Size) == 0);
        }
        fs::remove(Path);
    }
}

TEST(ReadIntoBlock, AMissingFileRaisesNamingIt) {
    const std::string Path =
        (fs::temp_directory_path() / "no-such-file-for-read-into-block").string();
    try {
        ReadIntoBlock(Path, 4);
        FAIL() << "no error";
    } catch (const EFOpenError& E) {
        EXPECT_NE(std::string(E.what()).find(Path), std::string::npos) << E.what();
    }
}

TEST(MemoryView, ReadsAndSeeksWithinItsBytes) {
    const Bytes Data{1, 2, 3, 4, 5};
    TMemoryView View(Data.data(), int64_t(Data.size()));
    EXPECT_EQ(View.Size(), 5);
    EXPECT_EQ(View.Memory(), Data.data());
    uint8_t Got[8] = {};
    EXPECT_EQ(View.Read(Got, 3), 3);
    EXPECT_EQ(Got[2], 3);
    EXPECT_EQ(View.Read(Got, 8), 2); // only what is left
    EXPECT_EQ(Got[1], 5);
    EXPECT_EQ(View.Read(Got, 1), 0);
    EXPECT_EQ(View.Seek(-2, TSeekOrigin::soEnd), 3);
    EXPECT_EQ(View.Read(Got, 1), 1);
    EXPECT_EQ(Got[0], 4);
    EXPECT_EQ(View.Seek(-10, TSeekOrigin::soCurrent), 0); // not before the start
    EXPECT_EQ(View.Seek(7, TSeekOrigin::soBeginning), 7);
    EXPECT_EQ(View.Read(Got, 1), 0);
    EXPECT_EQ(View.Write(Got, 1), 0); // nothing is written into bytes it only reads
}

} // namespace
