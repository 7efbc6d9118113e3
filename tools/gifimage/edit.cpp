// gifimage edit IN OUT [options]: pick, reverse, crop or resize what an animation shows, or
// change its delays, loop and comments alone.
#include "tools/gifimage/Tool.h"

#include "gif/reduction/GIFEdit.h"

#include <cmath>
#include <optional>
#include <stdexcept>

namespace {

// Turns a GIF file, or with --batch several of them, into edited bytes and writes these out.
// RunEdit checks the option values before it reads a file, then picks one of two paths.
// EditInPlace serves delay, loop, comment and strip edits, which EditExtensions makes on the
// file's bytes. EditScreens serves the edits of what is shown: it composes the screens, changes
// them in a fixed order, makes new frames of them and leaves the remaining extension edits to
// EditExtensions. The parsers above RunEdit check syntax, while limits that depend on the file,
// such as its frame count and screen size, are checked in EditScreens.
struct TEditOptions {
    std::vector<std::string> Files; // IN OUT, or with --batch the files to rewrite
    bool Batch = false;
    // Set by RunEdit in a copy of the options made for one file, so that messages can name that
    // file.
    std::string In; // the file being edited
    std::optional<std::string> Select;
    bool Reverse = false;
    // Kept as typed even after ParseCrop has read it, because EditScreens quotes it when the
    // rectangle does not fit the screen.
    std::optional<std::string> Crop;
    std::optional<std::string> Resize;
    std::optional<double> Scale;
    std::string ResizeMethod = "lanczos3";
    std::optional<int> Colors;
    std::string Dither = "nearest";
    // Tells a typed --dither from the default name, so that RunEdit can refuse it without
    // --colors.
    bool DitherGiven = false;
    std::optional<int> Delay;
    std::optional<std::string> Loop;
    std::vector<std::string> Comments;
    bool Strip = false;
};

// A whole decimal number, optionally negative, of at most 9 digits; nullopt otherwise.
std::optional<int> WholeNumber(const std::string& Text, bool AllowNegative) {
    size_t Digits = 0;
    const bool Negative = !Text.empty() && Text[0] == '-';
    if (Negative && !AllowNegative) return std::nullopt;
    // Counting starts after the sign, so a lone "-" ends with Digits at 0 and is refused like an
    // empty text.
    for (size_t i = Negative ? 1 : 0; i < Text.size(); ++i, ++Digits)
        if (Text[i] < '0' || Text[i] > '9') return std::nullopt;
    // The limit of 9 digits keeps stoi within a 32-bit int: 999999999 fits, while a tenth digit
    // could make it throw.
    if (Digits == 0 || Digits > 9) return std::nullopt;
    return std::stoi(Text);
}

// Cuts Text at the separator and keeps empty parts: "1,,2" gives "1", "" and "2", and an empty
// Text gives one empty part. The parsers need these empty parts to notice a missing value.
std::vector<std::string> Split(const std::string& Text, char Separator) {
    std::vector<std::string> Parts;
    size_t Start = 0;
    for (;;) {
        // Without a further separator find gives npos, which min turns into the text's size; that
        // value marks the last part.
        const size_t End = std::min(Text.find(Separator, Start), Text.size());
        Parts.push_back(Text.substr(Start, End - Start));
        if (End == Text.size()) return Parts;
        // After a trailing separator Start equals Text.size(), where substr is still valid and
        // yields a last empty part.
        Start = End + 1;
    }
}

// A --select item: one frame (First == Last) or a range, numbers below 0 counting from the end.
struct TFrameRange {
    // Both ends stay as typed, negative numbers included, until ResolveSelect knows the frame
    // count. First may be greater than Last, for a range that counts down.
    int First;
    int Last;
};

// Checks the form of the list without knowing a file, so one result serves all files of a batch.
// "0,5-2,-1" becomes the pairs 0 and 0, 5 and 2, -1 and -1.
std::vector<TFrameRange> ParseSelect(const std::string& List) {
    std::vector<TFrameRange> Ranges;
    for (const std::string& Item : Split(List, ',')) {
        // The dash of a range is the first one that does not start a number.
        const size_t Dash = Item.find('-', 1);
        // For "-3--1" the search from position 1 finds the dash at 2, which leaves "-3" and "-1".
        // For a single number Dash is npos and substr takes the whole item.
        std::optional<int> First = WholeNumber(Item.substr(0, Dash), true);
        std::optional<int> Last =
            Dash == std::string::npos ? First : WholeNumber(Item.substr(Dash + 1), true);
        if (!First || !Last)
            throw TUsageError{"--select: " +
                              (Item.empty() ? std::string("a frame number is missing")
                                            : "not a frame number or range: " + Item) +
                              " (frames from 0, ranges a-b, negative from the end)"};
        Ranges.push_back({*First, *Last});
    }
    return Ranges;
}

// Expands the ranges to frame indexes for a file showing Count frames, in the order typed. Repeats
// are kept, so "0,0" names frame 0 twice, and "2-0" gives 2, 1, 0.
std::vector<int> ResolveSelect(const std::vector<TFrameRange>& Ranges, int Count,
                               const std::string& FileName) {
    auto Resolve = [&](int N) {
        // With 5 frames -1 becomes 4 and -5 becomes 0, while -6 becomes -1 and is refused by the
        // range check.
        const int Index = N < 0 ? Count + N : N;
        if (Index < 0 || Index >= Count)
            throw TUsageError{"--select: " + FileName + " has no frame " + std::to_string(N) +
                              " (it shows " + std::to_string(Count) + " frames)"};
        return Index;
    };
    std::vector<int> Order;
    for (const TFrameRange& R : Ranges) {
        const int First = Resolve(R.First), Last = Resolve(R.Last);
        // The test for the end comes after the push, so one loop serves both directions and a
        // range with equal ends gives its frame once. Both ends are resolved by now, so the step
        // is sure to meet Last.
        for (int i = First;; i += First <= Last ? 1 : -1) {
            Order.push_back(i);
            if (i == Last) break;
        }
    }
    return Order;
}

// Turns a corner and a size into edges, with Right and Bottom just past the last pixel:
// "10,20,30,40" gives 10, 20, 40, 60. Whether this lies within the screen is left to EditScreens.
TRect ParseCrop(const std::string& Text) {
    const std::vector<std::string> Parts = Split(Text, ',');
    std::vector<int> N;
    for (const std::string& P : Parts)
        if (std::optional<int> V = WholeNumber(P, false)) N.push_back(*V);
    // Parts that are not numbers were skipped above, so both counts are needed: "1,2,x,3,4" yields
    // four numbers but five parts and is refused.
    if (Parts.size() != 4 || N.size() != 4 || N[2] == 0 || N[3] == 0)
        throw TUsageError{"--crop: must be X,Y,W,H (whole numbers, W and H at least 1), not " +
                          Text};
    // The sums cannot overflow an int, as WholeNumber allows 9 digits and so at most 999999999 for
    // each term.
    return {N[0], N[1], N[0] + N[2], N[1] + N[3]};
}

// WxH; a side of "_" is given as 0 and keeps the aspect ratio.
std::pair<int, int> ParseResize(const std::string& Text) {
    const std::vector<std::string> Parts = Split(Text, 'x');
    // A result of 0 stands for "_" alone; a typed 0 fails the range test and is refused, so the
    // two cannot be confused.
    auto Side = [](const std::string& P) -> std::optional<int> {
        if (P == "_") return 0;
        std::optional<int> V = WholeNumber(P, false);
        if (V && *V >= 1 && *V <= MaxScreenExtent) return V;
        return std::nullopt;
    };
    std::optional<int> W, H;
    // With any other number of parts W and H stay empty and the error below is thrown. "_x200"
    // gives 0 and 200.
    if (Parts.size() == 2) W = Side(Parts[0]), H = Side(Parts[1]);
    if (!W || !H || (*W == 0 && *H == 0))
        throw TUsageError{"--resize: must be WxH (1 to 65535, one side may be _ to keep the "
                          "aspect ratio), not " +
                          Text};
    return {*W, *H};
}

// Collects the options that EditExtensions can apply. RunEdit calls it before reading a file, so a
// bad --loop value stops the run early.
TExtensionEdit ExtensionEditOf(const TEditOptions& Options) {
    TExtensionEdit Edit;
    Edit.Delay = Options.Delay;
    Edit.Strip = Options.Strip;
    Edit.Comments = Options.Comments;
    if (Options.Loop) {
        if (*Options.Loop == "none") {
            Edit.Loop = lcRemove;
        } else {
            // A count of 0 means endless repetition, so "forever" and "0" give the same edit. The
            // upper limit of 65535 is what the extension's 16-bit count can hold.
            std::optional<int> N = *Options.Loop == "forever" ? std::optional<int>(0)
                                                              : WholeNumber(*Options.Loop, false);
            if (!N || *N > 65535)
                throw TUsageError{"--loop: must be a number from 0 to 65535, forever or none, "
                                  "not " +
                                  *Options.Loop};
            Edit.Loop = lcSet;
            Edit.LoopCount = *N;
        }
    }
    return Edit;
}

// Delay, loop and comments alone: the frames' bytes are copied, not decoded and encoded again.
std::vector<uint8_t> EditInPlace(const TEditOptions& Options, const std::vector<uint8_t>& Data,
                                 const TExtensionEdit& Edit) {
    try {
        return EditExtensions(Data, Edit);
    } catch (const GIFException&) {
        // A damaged file is read as the library reads it, and written whole.
    }
    // Reached when EditExtensions refused the bytes with a GIFException. The image is loaded and
    // saved again, and the same edit is then applied to the newly written bytes.
    TGIFImage Image;
    LoadImageBytes(Image, Data, Options.In);
    // Printed after the load, so a file that cannot be loaded gives its error without this
    // warning.
    std::fprintf(stderr, "%s: warning: damaged file: its frames are written anew\n",
                 Options.In.c_str());
    return EditExtensions(SaveImageBytes(Image), Edit);
}

// The order of the steps shows in the result: selecting comes before reversing, and cropping
// before resizing. Edit is taken by value because its delay is cleared here, while the caller's
// edit is shared by all files.
std::vector<uint8_t> EditScreens(const TEditOptions& Options, const std::vector<uint8_t>& Data,
                                 TExtensionEdit Edit, const std::vector<TFrameRange>& Selection,
                                 std::optional<TRect> Crop, std::pair<int, int> Size) {
    TGIFImage Input;
    LoadImageBytes(Input, Data, Options.In);
    TGIFImage Output;
    try {
        TEditScreens Screens = ComposeScreens(Input);
        if (Screens.Screens.empty()) throw std::runtime_error(Options.In + ": no frame to edit");
        // Frame numbers refer to the composed screens, whose count is known only now. That is why
        // ResolveSelect runs here and not with the other checks.
        if (Options.Select)
            SelectScreens(Screens,
                          ResolveSelect(Selection, int(Screens.Screens.size()), Options.In));
        // Works on the selection, so --select 0-2 with --reverse shows frames 2, 1, 0.
        if (Options.Reverse) ReverseScreens(Screens);
        if (Crop) {
            // Checking the far edges is enough: ParseCrop admits no negative X or Y and no side of
            // 0, so the near edges lie before them.
            if (Crop->Right > Screens.Width || Crop->Bottom > Screens.Height)
                throw TUsageError{"--crop: " + *Options.Crop + " reaches beyond the " +
                                  std::to_string(Screens.Width) + "x" +
                                  std::to_string(Screens.Height) + " screen of " + Options.In};
            CropScreens(Screens, *Crop);
        }
        if (Options.Resize || Options.Scale) {
            // The size is worked out from Screens after the crop step, so --scale and a side given
            // as "_" follow the cropped screen. At most one of Scale and Resize is set, which
            // RunEdit has checked.
            const auto [W, H] =
                Options.Scale
                    ? ScaledSize(Screens.Width, Screens.Height, *Options.Scale)
                    : KeptAspectSize(Screens.Width, Screens.Height, Size.first, Size.second);
            ResizeScreens(Screens, W, H,
                          Options.ResizeMethod == "nearest" ? smNearest : smLanczos3);
        }
        // The new delay has to be in the screens before MakeFramesFromScreens builds the frames
        // from them.
        if (Edit.Delay)
            for (TEditScreen& S : Screens.Screens)
                S.Delay = *Edit.Delay;
        // Cleared because the screens now carry the delay; otherwise EditExtensions would apply it
        // a second time at the end.
        Edit.Delay.reset();
        MakeFramesFromScreens(Output, Screens);
        // Colours are reduced once the frames exist and before they are optimized, so the
        // optimizer works on the final colours.
        if (Options.Colors)
            ReduceImageColors(Output, *Options.Colors, Named(DitherNames, Options.Dither));
        OptimizeWithProgress(Output, AllOptimizeSteps);
        CarryExtensions(Input, Output);
    } catch (const Exception& E) {
        // Puts the file name before the library's message, which matters in a batch where several
        // files can fail.
        throw std::runtime_error(Options.In + ": " + E.what());
    }
    std::vector<uint8_t> Bytes = SaveImageBytes(Output);
    // Loop, comment and strip edits are made on the saved bytes. When IsEmptyEdit finds nothing
    // left to do, the bytes are returned as they are.
    return IsEmptyEdit(Edit) ? Bytes : EditExtensions(Bytes, Edit);
}

// Returns the exit status: 0 for a single file, or what RewriteEach reports for a batch. Errors in
// the options leave as TUsageError before a file is read or written.
int RunEdit(TEditOptions Options) {
    if (Options.Batch && Options.Files.empty())
        throw TUsageError{"edit --batch needs at least one FILE"};
    if (!Options.Batch && Options.Files.size() < 2) throw TUsageError{"edit needs IN and OUT"};
    if (!Options.Batch && Options.Files.size() > 2)
        throw TUsageError{"unexpected argument: " + Options.Files[2] +
                          " (--batch rewrites several files)"};
    // The option values are checked before anything is read.
    const std::vector<TFrameRange> Selection =
        Options.Select ? ParseSelect(*Options.Select) : std::vector<TFrameRange>{};
    const std::optional<TRect> Crop =
        Options.Crop ? std::optional<TRect>(ParseCrop(*Options.Crop)) : std::nullopt;
    // EditScreens looks at Scale first, so without this check a --resize given beside it would be
    // ignored silently.
    if (Options.Resize && Options.Scale)
        throw TUsageError{"--resize and --scale: give one of them"};
    // A side of 0 keeps the aspect ratio.
    const std::pair<int, int> Size =
        Options.Resize ? ParseResize(*Options.Resize) : std::pair(0, 0);
    // The isfinite test is there for infinity, which would pass the comparison with 0; NaN fails
    // both.
    if (Options.Scale && !(std::isfinite(*Options.Scale) && *Options.Scale > 0))
        throw TUsageError{"--scale: must be a number above 0"};
    const TExtensionEdit Edit = ExtensionEditOf(Options);

    if (Options.DitherGiven && !Options.Colors)
        throw TUsageError{"--dither applies only with --colors"};
    // One of these options is enough to need composed screens. Without them the frames' data can
    // be copied, which EditInPlace tries first.
    const bool Screens = Options.Select || Options.Reverse || Crop || Options.Resize ||
                         Options.Scale || Options.Colors;
    // Works on its own copy of the options, since RewriteEach is given a thread count and calls
    // may overlap. What is captured by reference is shared between the calls and must only be read
    // here.
    const auto EditBytes = [&](const std::string& File, const std::vector<uint8_t>& Data) {
        TEditOptions Each = Options;
        Each.In = File;
        return Screens ? EditScreens(Each, Data, Edit, Selection, Crop, Size)
                       : EditInPlace(Each, Data, Edit);
    };
    if (Options.Batch)
        return RewriteEach(
            Options.Files, ThreadCount(),
            [&](const std::string& File, const std::vector<uint8_t>& Data) -> TRewritten {
                std::vector<uint8_t> Bytes = EditBytes(File, Data);
                // The line is built before Bytes is moved into the result, because its size is
                // needed: "a.gif: 1000 -> 800 bytes".
                std::string Line = File + ": " + std::to_string(Data.size()) + " -> " +
                                   std::to_string(Bytes.size()) + " bytes";
                return {std::move(Bytes), std::move(Line)};
            });
    const std::vector<uint8_t> Data = ReadFileBytes(Options.Files[0]);
    // The edit is finished before ReplaceFile is entered, so an edit that throws leaves OUT
    // untouched. IN has been read completely by then, so both names may mean the same file.
    ReplaceFile(Options.Files[1], EditBytes(Options.Files[0], Data));
    return 0;
}

} // namespace

// Registers the options and the action to run after parsing. The options bound by reference point
// into the shared TEditOptions, which the stored lambdas keep alive after this function returns.
void AddEditCommand(CLI::App& Parent, std::vector<TCommand>& Commands) {
    auto Options = std::make_shared<TEditOptions>();
    CLI::App* App = Parent.add_subcommand(
        "edit", "pick, reverse, crop, resize or retime the frames of a GIF file\n"
                "  gifimage edit IN OUT [options]\n"
                "  gifimage edit --batch FILE... [options]\n"
                "Applies the options in the order listed. --select, --reverse, --crop, --resize\n"
                "or --scale and --colors act on the screens the animation shows (transparency\n"
                "kept): the frames are made again of the edited screens, for the same times,\n"
                "and optimized as optimize does. --delay, --loop, --comment and --strip alone\n"
                "leave the frames' bytes as they are. With --batch, rewrites each FILE in place\n"
                "and prints one line per file; a file that fails is reported and the others go\n"
                "on (exit status 1).");
    AddFilesOrBatch(*App, Options->Files, Options->Batch);
    App->add_option_function<std::string>(
           "--select", [Options](const std::string& V) { Options->Select = V; },
           "the frames to keep, in the order given: numbers\n"
           "from 0, ranges a-b (b-a counts down), negative\n"
           "numbers from the end (0,2,5-9,-1)")
        ->type_name("LIST");
    App->add_flag("--reverse", Options->Reverse, "play the frames in reverse order");
    App->add_option_function<std::string>(
           "--crop", [Options](const std::string& V) { Options->Crop = V; },
           "keep the part of the screen at X,Y of W by H\n"
           "pixels; it must lie within the screen")
        ->type_name("X,Y,W,H");
    App->add_option_function<std::string>(
           "--resize", [Options](const std::string& V) { Options->Resize = V; },
           "resize the screen to W by H pixels; a side given\n"
           "as _ keeps the aspect ratio")
        ->type_name("WxH");
    App->add_option_function<double>(
           "--scale", [Options](const double& V) { Options->Scale = V; },
           "resize both sides by the factor F (instead of\n"
           "--resize)")
        ->type_name("F");
    // The check admits two names, so EditScreens can take whatever is not "nearest" as Lanczos-3.
    App->add_option("--resize-method", Options->ResizeMethod,
                    "lanczos3 (default: Lanczos-3 on the true-colour\n"
                    "screens, the colours mapped to one palette) or\n"
                    "nearest (no new colours)")
        ->type_name("NAME")
        ->check(OneOf({"lanczos3", "nearest"}));
    App->add_option_function<int>(
           "--colors", [Options](const int& V) { Options->Colors = V; },
           "at most N colours (2 to 256) in what every frame\n"
           "shows, with one table where that costs little")
        ->type_name("N")
        ->check(CLI::Range(2, 256));
    // Uses a callback instead of a bound field because DitherGiven must be set along with the
    // name.
    App->add_option_function<std::string>(
           "--dither",
           [Options](const std::string& V) {
               Options->Dither = V;
               Options->DitherGiven = true;
           },
           "with --colors: nearest (default), floydsteinberg,\n"
           "stucki, sierra, jarvisjudiceninke, stevensonarce,\n"
           "burkes")
        ->type_name("NAME")
        ->check(OneOf(NamesOf(DitherNames)));
    // The upper limit matches the 16-bit delay field of a GIF graphic control extension.
    App->add_option_function<int>(
           "--delay", [Options](const int& V) { Options->Delay = V; },
           "hundredths of a second for every frame")
        ->type_name("CS")
        ->check(CLI::Range(0, 65535));
    // Kept as text because it can be a number or a word; ExtensionEditOf tells them apart and
    // checks the range.
    App->add_option_function<std::string>(
           "--loop", [Options](const std::string& V) { Options->Loop = V; },
           "the loop extension's count N (0 = for ever),\n"
           "forever, or none to drop it")
        ->type_name("N|forever|none");
    App->add_option("--comment", Options->Comments, "add a comment extension (may repeat)")
        ->type_name("TEXT");
    App->add_flag("--strip", Options->Strip,
                  "drop comments, plain text and application\n"
                  "extensions other than the loop count");
    Commands.push_back({App, [Options] { return RunEdit(*Options); }});
}
