// gifplayer [FILE]: one window that plays FILE, or anim01.gif from the executable's folder
// on a click.
#include "app/SelfCheck.h"
#include "app/ugif.h"

int main(int argc, char* argv[]) {
    Application->Initialize(argc, argv);
    Application->CreateForm(fgif);
    StartSelfCheckIfAsked(); // tests only: does nothing unless GIFPLAYER_PROBE is set
    Application->Run();
    return 0;
}
