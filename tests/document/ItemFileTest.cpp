// An item or a whole image saved to a file raises when the file does not take all of it.
#include "gif/GIFImage.h"
#include "tests/support/GIFBuilder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

TEST(ItemFile, SavingToAFullDeviceRaisesNamingIt) {
    const fs::path Folder =
        fs::temp_directory_path() / ("gifimage-item-file-" + std::to_string(getpid()));
    fs::remove_all(Folder);
    fs::create_directories(Folder);
    // Like /dev/full, made here so a fault replaces this one and not the machine's.
    const std::string Full = (Folder / "full").string();
    if (mknod(Full.c_str(), S_IFCHR | 0666, makedev(1, 7)) != 0) {
        fs::remove_all(Folder);
        GTEST_SKIP() << "cannot make devices";
    }
    GIFBuilder B;
    B.Header("GIF89a", 2, 1, 0x80).ColorCount(2).Descriptor(0, 0, 2, 1).Pixels(2, {0, 1});
    TMemoryStream Source = B.Trailer().Stream();
    TGIFImage Image;
    Image.LoadFromStream(Source);
    TGIFTrailer Trailer(&Image);

    const std::function<void(const std::string&)> Savers[] = {
        [&](const std::string& F) { Trailer.SaveItemToFile(F); },
        [&](const std::string& F) { Image.SaveToFile(F); },
    };
    for (const auto& Save : Savers) {
        try {
            Save(Full);
            ADD_FAILURE() << "a full device took the file";
        } catch (const EWriteError& E) {
            EXPECT_NE(std::string(E.what()).find(Full), std::string::npos) << E.what();
        }
        struct stat Info {};
        EXPECT_EQ(lstat(Full.c_str(), &Info), 0);
        EXPECT_TRUE(S_ISCHR(Info.st_mode));
    }
    const std::string Written = (Folder / "trailer").string();
    Trailer.SaveItemToFile(Written);
    std::ifstream In(Written, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(In), {}), ";");
    fs::remove_all(Folder);
}

} // namespace
