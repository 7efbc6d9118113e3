// gifimage: inspect, play into pictures, re-save, convert, optimize and benchmark GIF files with
// the component.
#include "platform/Workers.h"
#include "tools/gifimage/Tool.h"

#include <cstdio>
#include <exception>
#include <sstream>

namespace {

// The commands' help as the option tables give it; a command's list entry shows only the first
// line of its description, its own help all of it.
class THelpFormatter : public CLI::Formatter {
public:
    std::string make_subcommand(const CLI::App* Command) const override {
        const std::string& Description = Command->get_description();
        std::stringstream Out;
        CLI::detail::format_help(Out, Command->get_display_name(),
                                 Description.substr(0, Description.find('\n')), column_width_);
        return Out.str();
    }
    // The files a command needs, without the brackets of an optional word: the commands check
    // for them themselves, to say which is missing.
    std::string make_option_usage(const CLI::Option* Positional) const override {
        return Positional->get_name(true, false) +
               (Positional->get_expected_max() > 1 ? "..." : "");
    }
};

struct TVersionWanted {};

// The command the line named: the innermost one parsed.
const TCommand* ChosenCommand(const std::vector<TCommand>& Commands) {
    const TCommand* Chosen = nullptr;
    for (const TCommand& C : Commands)
        if (C.App->parsed()) Chosen = &C;
    return Chosen;
}

// "gifimage bench decode" for that command's table.
std::string CommandLine(const CLI::App* App) {
    std::string Line;
    for (; App != nullptr; App = App->get_parent())
        Line = App->get_name() + (Line.empty() ? "" : " ") + Line;
    return Line;
}

// A usage error in one line, then where the command's help is.
int ReportUsageError(const std::string& Message, const CLI::App* Command) {
    std::string Line = Message;
    for (char& C : Line)
        if (C == '\n') C = ' ';
    std::fprintf(stderr, "gifimage: %s\ntry '%s --help'\n", Line.c_str(),
                 CommandLine(Command).c_str());
    return 2;
}

int Run(int argc, char** argv) {
    CLI::App App("gifimage: inspect, play, re-save, convert, optimize and benchmark GIF files",
                 "gifimage");
    App.formatter(std::make_shared<THelpFormatter>());
    App.set_help_flag("-h,--help", "print this help and exit");
    // Arguments the option tables do not take are reported as the usage errors they are.
    App.allow_extras();
    std::vector<TCommand> Commands;
    AddInfoCommand(App, Commands);
    AddFramesCommand(App, Commands);
    AddSaveCommand(App, Commands);
    AddConvertCommand(App, Commands);
    AddOptimizeCommand(App, Commands);
    AddEditCommand(App, Commands);
    AddBenchCommands(App, Commands);
    for (const TCommand& Command : Commands)
        if (Command.App->get_subcommands({}).empty()) AddThreadsOption(*Command.App);
    // Only here: the commands' tables are made.
    App.footer("A FILE or IN given as - is standard input, an OUT given as - standard output.\n"
               "'gifimage COMMAND --help' shows a command's options.");
    App.set_help_all_flag("--help-all", "print the help of every command and exit");
    App.add_flag_callback(
        "--version", [] { throw TVersionWanted{}; }, "print the version and exit");
    CLI::App* Help = App.add_subcommand("help", "show this help");
    try {
        App.parse(argc, argv);
    } catch (const CLI::CallForHelp& E) {
        return App.exit(E);
    } catch (const CLI::CallForAllHelp& E) {
        return App.exit(E);
    } catch (const CLI::ParseError& E) {
        const TCommand* Command = ChosenCommand(Commands);
        return ReportUsageError(E.what(), Command != nullptr ? Command->App : &App);
    }
    if (Help->parsed()) {
        // The whole tool's help, not the help command's own.
        std::fputs(App.get_formatter()
                       ->make_help(&App, App.get_name(), CLI::AppFormatMode::Normal)
                       .c_str(),
                   stdout);
        return 0;
    }
    const TCommand* Command = ChosenCommand(Commands);
    const std::vector<std::string> Extra = App.remaining(true);
    if (Command == nullptr)
        return ReportUsageError(Extra.empty() ? "no command given" : "unknown command: " + Extra[0],
                                &App);
    if (!Extra.empty()) {
        // The command's own option, given before the command's name.
        const bool Misplaced =
            Extra[0].starts_with("--") && Command->App->get_option_no_throw(Extra[0]) != nullptr;
        return ReportUsageError("unexpected argument: " + Extra[0] +
                                    (Misplaced ? " (a command's options go after its name)" : ""),
                                Command->App);
    }
    try {
        return Command->Run();
    } catch (const TUsageError& E) {
        return ReportUsageError(E.Message, Command->App);
    }
}

} // namespace

int main(int argc, char** argv) {
    try {
        return Run(argc, argv);
    } catch (const TVersionWanted&) {
        // The version is the project's, set in the top CMakeLists.txt.
        std::printf("gifimage %s\n", GIFIMAGE_VERSION);
        return 0;
    } catch (const std::exception& E) {
        std::fprintf(stderr, "%s\n", E.what());
        return 1;
    }
}
