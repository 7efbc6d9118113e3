// gifimage: inspect, play into pictures, re-save, convert, optimize and benchmark GIF files with
// the component.
#include "tools/gifimage/Tool.h"

#include <cstdio>
#include <exception>

namespace {

// Turns a command line into one call of a command's function, and whatever comes of it into the
// exit status. Run lets each Add function register its options and an entry in a shared list, has
// CLI11 parse the arguments, then picks the entry that was parsed and calls it. Requests for help
// or the version and misuse leave Run as exceptions, and so do failures inside a command. main
// alone turns these into text and a status: 0 for help and version, 2 for misuse, 1 for other
// failures, and otherwise the number the command returns.
const char* const Usage =
    "usage:\n"
    "  gifimage info FILE [--json]\n"
    "      load FILE and describe its screen, frames and warnings\n"
    "  gifimage frames FILE OUTDIR [--background RRGGBB] [--format bmp|png]\n"
    "      play FILE once, without waiting for its delays, on a canvas of its screen's size\n"
    "      filled with RRGGBB (hex, default FFFFFF); after each frame write the canvas to\n"
    "      OUTDIR/frame_000.bmp, frame_001.bmp, ... (24-bit BMP, or RGB PNG with --format png;\n"
    "      OUTDIR is created) and print\n"
    "      frame <n> delay=<d> disposal=<unspecified|keep|restore-background|restore-previous>\n"
    "      with <n> the number in the file name and the delay (hundredths) and disposal as\n"
    "      the frame stores them (0 and unspecified without a graphic control extension;\n"
    "      the undefined disposals 4 to 7 print as numbers)\n"
    "  gifimage save IN OUT [--encoding lzw|rle]\n"
    "      load IN and write it to OUT with the LZW (default) or run-length encoder;\n"
    "      OUT is replaced only once the new file is complete\n"
    "  gifimage convert IN... OUT.gif [--delay CS] [--loop N] [--reduction NAME]\n"
    "                   [--dither NAME] [--bits N | --colors N] [--optimize]\n"
    "      make OUT.gif of the inputs in order: a GIF gives all its frames, a BMP, ICO or\n"
    "      PNG picture one frame (its transparent pixels stay transparent)\n"
    "      --delay CS      hundredths of a second per frame (default 10 in an animation;\n"
    "                      GIF frames keep their own unless it is given)\n"
    "      --loop N        the loop extension's count (0 = for ever; default: for ever when\n"
    "                      there is more than one frame, no loop extension for one)\n"
    "      --reduction     auto (default: a picture's exact colours when it has at most\n"
    "                      256, else refinedquantize), none, system20, halftone256, gray4,\n"
    "                      monochrome, gray256, webcube, quantize, quantizesystem,\n"
    "                      refinedquantize (median cut refined by k-means)\n"
    "      --dither        nearest (default), floydsteinberg, stucki, sierra,\n"
    "                      jarvisjudiceninke, stevensonarce, burkes\n"
    "      --bits N        colour bits of quantize and refinedquantize, 1 to 8 (default 8)\n"
    "      --colors N      the colours of refinedquantize, 2 to 256 (quantize: a power of\n"
    "                      two); with --colors or --bits a GIF input's frames are reduced\n"
    "      --optimize      run every step of optimize before writing\n"
    "  gifimage optimize IN OUT [--steps LIST] [--strip]\n"
    "      load IN, make it smaller to store without changing what it shows, write it to OUT\n"
    "      (replaced only once the new file is complete) and print both sizes; when the\n"
    "      result is not smaller than IN, OUT gets IN unchanged and a third line says so.\n"
    "      Comments and application extensions the tool does not understand are kept\n"
    "      --strip         drop those comments and application extensions\n"
    "      --steps LIST    the steps to run, separated by commas (default: all):\n"
    "                      trim     trim transparent borders, drop frames left empty\n"
    "                      hide     make pixels that repeat the picture beneath transparent\n"
    "                      cleanup  drop transparency, disposal and extensions that do nothing\n"
    "                      compact  sort colour tables by use and drop unused entries\n"
    "                      crop     crop frames to the pixels that change the picture\n"
    "                      local    give full-table frames a transparent entry (a free index\n"
    "                               or a local table) for the pixels that repeat the picture\n"
    "                      merge    make one frame of consecutive frames that show the same\n"
    "                               picture, whatever their disposal, their times added\n"
    "                      global   one global table of the colours all frames show, the\n"
    "                               most used first, no local tables, when that is smaller\n"
    "  gifimage bench decode FILE [--iterations N]\n"
    "      load FILE from memory N times (default 20) and print\n"
    "      decode MBps=<input MB/s> Mpixps=<decoded megapixels/s> ms=<median ms per load>\n"
    "  gifimage bench encode FILE [--iterations N] [--encoding lzw|rle]\n"
    "      load FILE once, write it to memory N times (default 20) and print\n"
    "      encode MBps=<output MB/s> Mpixps=<encoded megapixels/s> ms=<median ms per save>\n"
    "      bytes=<output size>\n"
    "  gifimage --help\n"
    "  gifimage --version\n";

// Empty tags, thrown to get out of the parse from inside a callback. They do not derive from
// CLI11's error classes, so the ParseError handler in Run lets them through to main.
struct THelpWanted {};
struct TVersionWanted {};

// The command the line named: the innermost one parsed.
const TCommand* ChosenCommand(const std::vector<TCommand>& Commands) {
    // The result points into the list, so nothing may be added to it while the pointer is in use.
    const TCommand* Chosen = nullptr;
    // There is no break: a later parsed entry replaces an earlier one. With nested commands the
    // parent counts as parsed too, so a child's entry has to stand after its parent's.
    for (const TCommand& C : Commands)
        if (C.App->parsed()) Chosen = &C;
    return Chosen;
}

// Throws TUsageError for a line that names no command, an unknown one or too many arguments, and
// does so before the command starts, so a mistyped line has no effect on files.
int Run(int argc, char** argv) {
    CLI::App App("gifimage");
    // Arguments the option tables do not take are reported as the usage errors they are.
    App.allow_extras();
    std::vector<TCommand> Commands;
    AddInfoCommand(App, Commands);
    AddFramesCommand(App, Commands);
    AddSaveCommand(App, Commands);
    AddConvertCommand(App, Commands);
    AddOptimizeCommand(App, Commands);
    AddBenchCommands(App, Commands);
    App.add_flag_callback("--version", [] { throw TVersionWanted{}; });
    // This subcommand has no entry in Commands. Its callback throws while the line is still being
    // parsed, so ChosenCommand is never asked about it.
    App.add_subcommand("help", "show the usage")->parse_complete_callback([] {
        throw THelpWanted{};
    });
    try {
        App.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        throw THelpWanted{};
    } catch (const CLI::ParseError& E) {
        throw TUsageError{E.what()};
    }
    const TCommand* Command = ChosenCommand(Commands);
    // With true, the leftovers of the subcommands are collected as well as those of the top level.
    const std::vector<std::string> Extra = App.remaining(true);
    // Without a command, the first leftover is the word that was taken for one: "gifimage foo"
    // gives "unknown command: foo", a bare "gifimage" gives "no command given".
    if (Command == nullptr)
        throw TUsageError{Extra.empty() ? "no command given" : "unknown command: " + Extra[0]};
    // For example "save a.gif b.gif c.gif" fills IN and OUT and leaves c.gif, which is reported
    // here.
    if (!Extra.empty()) throw TUsageError{"unexpected argument: " + Extra[0]};
    return Command->Run();
}

} // namespace

int main(int argc, char** argv) {
    try {
        // Commands run inside this try as well, so a TUsageError thrown by one of them, as RunSave
        // does without OUT, also prints the usage and returns 2.
        return Run(argc, argv);
    } catch (const THelpWanted&) {
        std::fputs(Usage, stdout);
        return 0;
    } catch (const TVersionWanted&) {
        // The version is the project's, set in the top CMakeLists.txt.
        std::printf("gifimage %s\n", GIFIMAGE_VERSION);
        return 0;
    } catch (const TUsageError& E) {
        // Help asked for goes to standard output, but here the usage follows an error, so both go
        // to standard error and stay out of piped output.
        std::fprintf(stderr, "gifimage: %s\n%s", E.Message.c_str(), Usage);
        return 2;
    } catch (const std::exception& E) {
        // The message is printed without the program's name or the usage, since the line itself
        // was understood.
        std::fprintf(stderr, "%s\n", E.what());
        return 1;
    }
}
