// The man page and the bash completion installed with the tool, both made of its help: every
// option of every command is in the page, and the completion offers what the tables accept.
#include "tests/tools/CliRun.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

namespace {

using clirun::RunCli;

// Standard output of a shell command.
std::string Shell(const std::string& Command) {
    std::string Out;
    FILE* Pipe = popen(Command.c_str(), "r");
    char Buffer[4096];
    for (size_t N; (N = fread(Buffer, 1, sizeof Buffer, Pipe)) > 0;)
        Out.append(Buffer, N);
    pclose(Pipe);
    return Out;
}

const char* const Commands[] = {"info",     "frames",       "save",        "convert",
                                "optimize", "bench decode", "bench encode"};

// The long options a command's help lists.
std::set<std::string> HelpOptions(const std::string& Command) {
    const std::string Help = RunCli(Command + " --help").Out;
    std::set<std::string> Options;
    const std::regex Entry(R"(\n  (--[a-z-]+))");
    for (std::sregex_iterator It(Help.begin(), Help.end(), Entry), End; It != End; ++It)
        Options.insert((*It)[1]);
    return Options;
}

TEST(CliManPage, HasEachCommandWithEveryOption) {
    // As man shows it: no roff escapes left to compare past.
    const std::string Page =
        Shell("zcat '" + std::string(GIFIMAGE_MAN_PAGE) + "' | MANWIDTH=200 man -l - 2>&1");
    ASSERT_NE(Page.find("gifimage - inspect"), std::string::npos) << Page.substr(0, 400);
    for (const char* Command : Commands) {
        const size_t At = Page.find(std::string("   gifimage ") + Command + "\n");
        ASSERT_NE(At, std::string::npos) << Command;
        const size_t Next = Page.find("\n   gifimage ", At + 1);
        const std::string Section = Page.substr(At, Next - At);
        const std::set<std::string> Options = HelpOptions(Command);
        EXPECT_GE(Options.size(), 2u) << Command;
        for (const std::string& Option : Options) {
            if (Option == "--help") continue; // said once for all
            EXPECT_NE(Section.find("\n       " + Option), std::string::npos)
                << Command << ": " << Option;
        }
    }
    EXPECT_NE(Page.find("Steps"), std::string::npos);
    EXPECT_NE(Page.find("merge"), std::string::npos);
    // No warnings from man itself.
    EXPECT_EQ(Shell("zcat '" + std::string(GIFIMAGE_MAN_PAGE) +
                    "' | LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z - 2>&1 "
                    ">/dev/null"),
              "");
}

// What the completion offers for the words typed so far (the last one being completed).
std::string Complete(const std::string& Words) {
    return Shell("bash -c 'source " + std::string(GIFIMAGE_COMPLETION) +
                 "; compopt() { :; }; COMP_WORDS=(" + GIFIMAGE_CLI + " " + Words +
                 "); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); _gifimage; echo \"${COMPREPLY[*]}\"'");
}

TEST(CliCompletion, OffersCommandsOptionsAndTheirWords) {
    struct Row {
        std::string Words;
        std::string Offered;
    };
    const Row Rows[] = {
        {"\"\"", "info frames save convert optimize edit bench help"},
        {"o", "optimize"},
        {"bench \"\"", "decode encode"},
        {"bench decode --", "--help --iterations --threads"},
        {"optimize a.gif --s", "--steps --strip"},
        {"save a.gif b.gif --encoding \"\"", "lzw rle"},
        {"frames a.gif out --format p", "png"},
        {"frames a.gif out --background \"\"", "none"},
        {"convert a.png --reduction refined", "refinedquantize"},
        {"convert a.png --dither \"\"",
         "nearest floydsteinberg stucki sierra jarvisjudiceninke stevensonarce burkes"},
        {"info --threads \"\"", ""},
        {"info /nonexistent/folder/x", ""},
    };
    for (const Row& R : Rows)
        EXPECT_EQ(Complete(R.Words), R.Offered + "\n") << R.Words;
}

} // namespace
