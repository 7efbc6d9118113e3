// gifimage: inspect GIF files with the component.
#include "gif/GIFImage.h"

#include <cstdio>
#include <cstring>

namespace {
const char* const Usage = "usage: gifimage <command> ...\n"
                          "commands arrive with the loader; see --help later\n";
}

int main(int argc, char** argv) {
    if (argc >= 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(Usage, stdout);
        return 0;
    }
    std::fputs(Usage, stderr);
    return 2;
}
