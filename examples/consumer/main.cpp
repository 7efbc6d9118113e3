// Loads a GIF, prints its screen and frames, and saves it again: the library as an installed
// package sees it.
#include <gifimage/gif/GIFImage.h>

#include <cstdio>
#include <exception>
#include <string>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s IN.gif OUT.gif\n", argv[0]);
        return 2;
    }
    try {
        TGIFImage Image;
        Image.OnIssue = [](TObject*, TIssueLevel, const std::string& Message) {
            std::fprintf(stderr, "warning: %s\n", Message.c_str()); // damaged but readable data
        };
        Image.LoadFromFile(argv[1]); // raises GIFException on unreadable data
        std::printf("%d x %d, %d frames\n", Image.GetWidth(), Image.GetHeight(),
                    Image.FrameCount());
        for (int i = 0; i < Image.FrameCount(); ++i) {
            TGIFSubImage* Frame = Image.FrameAt(i); // pixels: Frame->PixelData
            const TGIFGraphicControlExtension* Control = Frame->ControlExtension;
            std::printf("frame %d: %d,%d %dx%d delay=%d%s\n", i, Frame->Left(), Frame->Top(),
                        Frame->Width(), Frame->Height(),
                        Control != nullptr ? int(Control->DelayHundredths()) : 0,
                        Frame->IsInterlaced() ? " interlaced" : "");
        }
        Image.SaveToFile(argv[2]);
    } catch (const std::exception& E) {
        std::fprintf(stderr, "%s: %s\n", argv[1], E.what());
        return 1;
    }
    return 0;
}
