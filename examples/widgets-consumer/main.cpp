// Shows a GIF in a window with the gifimage widgets, prints the picture's size and, unless
// asked to stay, closes again: the Qt side as an installed package sees it.
#include "gif/GIFImage.h"
#include "platform/widgets/ExtCtrls.h"
#include "platform/widgets/Forms.h"

#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <string>

class TViewer : public TForm {
public:
    TViewer() : Image(std::make_unique<TImage>(this)) {
        SetBounds(100, 100, 320, 240);
        SetCaption("gifview");
        Image->SetBounds(8, 8, 300, 200);
    }
    std::unique_ptr<TImage> Image;
};

TViewer* Viewer = nullptr;

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3 || (argc == 3 && std::strcmp(argv[2], "--stay") != 0)) {
        std::fprintf(stderr, "usage: %s FILE.gif [--stay]\n", argv[0]);
        return 2;
    }
    const std::string File = argv[1];
    const bool Stay = argc == 3;
    GIFImageStartup(); // lets the picture load .gif files
    Application->Initialize(argc, argv);
    Application->CreateForm(Viewer);
    try {
        Viewer->Image->Picture()->LoadFromFile(File);
    } catch (const std::exception& E) {
        std::fprintf(stderr, "%s: %s\n", File.c_str(), E.what());
        Application->Done();
        return 1;
    }
    std::printf("%d x %d\n", Viewer->Image->Picture()->Width(), Viewer->Image->Picture()->Height());
    std::fflush(stdout);
    if (Stay) {
        Application->Run(); // until the window is closed
    } else {
        Viewer->Show();
        Application->ProcessMessages();
        Application->Done();
    }
    return 0;
}
