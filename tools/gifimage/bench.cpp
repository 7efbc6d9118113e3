// gifimage bench decode|encode FILE: the component's speed on one file.
#include "tools/gifimage/Tool.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace {

// Times loading or saving a GIF held in memory and prints one line of speeds. AddBenchCommands
// binds the command line to a TBenchOptions, which the decode or encode run then reads. Both runs
// time each round on the steady clock, take the median and derive their rates from it. File
// reading stays outside the timed part, so disk speed does not count.
struct TBenchOptions {
    std::string File;
    int Iterations = 20;
    std::string Encoding = "lzw";
};

double Milliseconds(std::chrono::steady_clock::time_point Start,
                    std::chrono::steady_clock::time_point Stop) {
    return std::chrono::duration<double, std::milli>(Stop - Start).count();
}

// Takes its own copy, since it sorts. Values must not be empty, which holds because PositiveNumber
// keeps --iterations at 1 or more. An even count gives the upper of the two middle values: of 20
// times, the one at index 10.
double Median(std::vector<double> Values) {
    std::sort(Values.begin(), Values.end());
    return Values[Values.size() / 2];
}

int RunBenchDecode(const TBenchOptions& Options) {
    // FILE is not marked as required in the option table, so a missing one arrives here as an
    // empty name.
    if (Options.File.empty()) throw TUsageError{"bench decode needs a FILE"};
    TMemoryStream Stream(ReadFileBytes(Options.File));
    std::vector<double> Times;
    int64_t Pixels = 0;
    for (int i = 0; i < Options.Iterations; ++i) {
        // The load before this one moved the position, so each round has to rewind to the first
        // byte.
        Stream.SetPosition(0);
        // Loading and freeing together, as a program that shows a file and moves on pays.
        auto Start = std::chrono::steady_clock::now();
        {
            TGIFImage Image;
            Image.LoadFromStream(Stream);
            // Starts again each round, so the total is the pixels of one load and matches the
            // median time of one load.
            Pixels = 0;
            for (int f = 0; f < Image.FrameCount(); ++f)
                Pixels += Image.FrameAt(f)->PixelDataSize;
        }
        Times.push_back(Milliseconds(Start, std::chrono::steady_clock::now()));
    }
    const double Ms = Median(Times);
    // The floor of 1e-6 ms keeps the divisions below from dividing by zero. With a median of 2 ms,
    // a file of 1,000,000 bytes gives 500 MBps.
    const double Seconds = std::max(Ms, 1e-6) / 1000.0;
    std::printf("decode MBps=%.1f Mpixps=%.1f ms=%.4f\n", double(Stream.Size()) / Seconds / 1e6,
                double(Pixels) / Seconds / 1e6, Ms);
    return 0;
}

int RunBenchEncode(const TBenchOptions& Options) {
    if (Options.File.empty()) throw TUsageError{"bench encode needs a FILE"};
    TGIFImage Image;
    LoadImageFile(Image, Options.File);
    // OneOf lets only lzw and rle through, so whatever is not rle here is lzw.
    Image.EncodingMethod = Options.Encoding == "rle" ? emRunLength : emLZW;
    int64_t Pixels = 0;
    for (int f = 0; f < Image.FrameCount(); ++f)
        if (!Image.FrameAt(f)->IsEmpty()) Pixels += Image.FrameAt(f)->PixelDataSize;

    std::vector<double> Times;
    int64_t Size = 0;
    for (int i = 0; i < Options.Iterations; ++i) {
        // A stream of its own for every save, as a program that saves pays for it: its growth
        // and its freeing are timed.
        auto Start = std::chrono::steady_clock::now();
        {
            TMemoryStream Stream;
            Image.SaveToStream(Stream);
            // Has to be taken before the block ends and frees the stream; the last save's size is
            // the one printed.
            Size = Stream.Size();
        }
        Times.push_back(Milliseconds(Start, std::chrono::steady_clock::now()));
    }
    const double Ms = Median(Times);
    const double Seconds = std::max(Ms, 1e-6) / 1000.0;
    // MBps counts the bytes written, not the pixels read: 500,000 bytes in 10 ms is 50 MBps.
    std::printf("encode MBps=%.1f Mpixps=%.1f ms=%.3f bytes=%lld\n", double(Size) / Seconds / 1e6,
                double(Pixels) / Seconds / 1e6, Ms, static_cast<long long>(Size));
    return 0;
}

CLI::Validator PositiveNumber() {
    return CLI::Validator(
        [](std::string& Value) -> std::string {
            try {
                size_t Used = 0;
                // stoi stops at the first character that is no digit, so Used has to reach the
                // end: "20x" yields 20 with Used 2 of 3 and is refused. Text without a number, or
                // one too large for int, throws and ends in the same message. An empty result
                // means the value is accepted.
                if (std::stoi(Value, &Used) > 0 && Used == Value.size()) return "";
            } catch (const std::exception&) {
            }
            return "needs a positive number, not " + Value;
        },
        "");
}

} // namespace

void AddBenchCommands(CLI::App& Parent, std::vector<TCommand>& Commands) {
    CLI::App* Bench = Parent.add_subcommand("bench", "measure decoding or encoding");
    // Running bench without decode or encode is a usage error.
    Commands.push_back({Bench, []() -> int { throw TUsageError{"bench needs decode or encode"}; }});

    // The options outlive this function: CLI11 writes into these fields when it parses, and the
    // command's lambda holds a shared pointer to read them afterwards.
    auto Decode = std::make_shared<TBenchOptions>();
    CLI::App* DecodeApp = Bench->add_subcommand(
        "decode",
        "load a file from memory N times\n"
        "Loads FILE from memory N times and prints\n"
        "  decode MBps=<input MB/s> Mpixps=<decoded megapixels/s> ms=<median ms per load>");
    DecodeApp->add_option("FILE", Decode->File, "the GIF file (- reads standard input)")
        ->type_name("");
    DecodeApp->add_option("--iterations", Decode->Iterations, "how many loads (default 20)")
        ->type_name("N")
        ->check(PositiveNumber());
    Commands.push_back({DecodeApp, [Decode] { return RunBenchDecode(*Decode); }});

    // Separate from decode's options, so that neither command's --iterations or FILE touches the
    // other's.
    auto Encode = std::make_shared<TBenchOptions>();
    CLI::App* EncodeApp = Bench->add_subcommand(
        "encode",
        "write a loaded file N times\n"
        "Loads FILE once, writes it to memory N times and prints\n"
        "  encode MBps=<output MB/s> Mpixps=<encoded megapixels/s> ms=<median ms per save>\n"
        "  bytes=<output size>");
    EncodeApp->add_option("FILE", Encode->File, "the GIF file (- reads standard input)")
        ->type_name("");
    EncodeApp->add_option("--iterations", Encode->Iterations, "how many saves (default 20)")
        ->type_name("N")
        ->check(PositiveNumber());
    EncodeApp
        ->add_option("--encoding", Encode->Encoding,
                     "lzw: the LZW encoder (the default),\n"
                     "rle: the run-length encoder")
        ->type_name("lzw|rle")
        ->check(OneOf({"lzw", "rle"}));
    Commands.push_back({EncodeApp, [Encode] { return RunBenchEncode(*Encode); }});
}
