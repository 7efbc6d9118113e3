// gifimage save IN OUT [--encoding lzw|rle]: load a GIF file and write it again.
#include "tools/gifimage/Tool.h"

namespace {

// Loads a GIF into memory and writes it out again with the LZW or run-length encoder, the options
// filled by the parser being read only when the command runs.
struct TSaveOptions {
    std::string In;
    std::string Out;
    std::string Encoding = "lzw";
};

int RunSave(const TSaveOptions& Options) {
    // Positionals fill in order, so an empty Out covers a missing IN too; checking first avoids a
    // needless load.
    if (Options.Out.empty()) throw TUsageError{"save needs IN and OUT"};
    TGIFImage Image;
    LoadImageFile(Image, Options.In);
    Image.EncodingMethod = Options.Encoding == "rle" ? emRunLength : emLZW;
    SaveImageFile(Image, Options.Out);
    return 0;
}

} // namespace

void AddSaveCommand(CLI::App& Parent, std::vector<TCommand>& Commands) {
    // The parser writes into this struct by reference, and the copy held by the lambda keeps it
    // alive after this function returns.
    auto Options = std::make_shared<TSaveOptions>();
    CLI::App* App = Parent.add_subcommand(
        "save", "load a GIF file and write it again\n"
                "Loads IN and writes it to OUT; a regular OUT is replaced only once the new\n"
                "file is complete.");
    App->add_option("IN", Options->In, "the GIF file (- reads standard input)")->type_name("");
    App->add_option("OUT", Options->Out, "the file written (- writes standard output)")
        ->type_name("");
    App->add_option("--encoding", Options->Encoding,
                    "lzw: the LZW encoder (the default),\n"
                    "rle: the run-length encoder")
        ->type_name("lzw|rle")
        ->check(OneOf({"lzw", "rle"}));
    Commands.push_back({App, [Options] { return RunSave(*Options); }});
}
