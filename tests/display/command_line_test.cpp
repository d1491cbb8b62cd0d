// The command line is answered before the display is touched. Every run here
// has a display that cannot be reached, so a program that reached for it
// would end with status 1 and say so on standard error.
#include <algorithm>
#include <regex>
#include <sstream>

#include "harness.h"

namespace {

int Lines(const std::string& text) {
    return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

// The control for every test below: run for real, the program does reach
// for the display and fails there.
TEST(CommandLine, WithoutArgumentsItReachesForTheDisplay) {
    for (const std::vector<std::string>& arguments : {std::vector<std::string>{}, {"--"}}) {
        const FinishedRun run = RunWithArguments(arguments);
        EXPECT_EQ(run.status, 1) << arguments.size();
        EXPECT_NE(run.errors.find("DISPLAY is not set"), std::string::npos) << run.errors;
        EXPECT_EQ(run.output, "");
    }
}

TEST(CommandLine, HelpPrintsUsageOnStandardOutputAndExitsZero) {
    const FinishedRun help = RunWithArguments({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.errors, "");
    EXPECT_TRUE(help.output.starts_with("Usage: tftpattern")) << help.output;
    // What it is for, the keys, which display it uses, how to leave, the options.
    for (const char* says :
         {"flat-panel", "checkerboard", "Shift", "Ctrl", "WAYLAND_DISPLAY", "DISPLAY", "Escape",
          "left mouse button", "--version", "--monitor NAME", "--list-monitors"}) {
        EXPECT_NE(help.output.find(says), std::string::npos) << "usage lacks " << says;
    }
    std::istringstream lines(help.output);
    for (std::string line; std::getline(lines, line);) {
        EXPECT_LE(line.size(), 79u) << "too wide for a terminal of 80 columns: " << line;
    }

    const FinishedRun shortOption = RunWithArguments({"-h"});
    EXPECT_EQ(shortOption.status, 0);
    EXPECT_EQ(shortOption.output, help.output);
    EXPECT_EQ(shortOption.errors, "");
}

TEST(CommandLine, VersionPrintsNameAndVersionAndExitsZero) {
    const FinishedRun run = RunWithArguments({"--version"});
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(std::regex_match(run.output, std::regex("tftpattern [0-9]+\\.[0-9]+\\.[0-9]+\n")))
        << run.output;
    EXPECT_EQ(run.errors, "");
}

struct Mistake {
    std::vector<std::string> arguments;
    const char* says;
};

// Anything else is one line on standard error naming the argument, status 2,
// nothing on standard output; even next to --help, and even after "--".
TEST(CommandLine, AnyOtherArgumentIsRefusedWithStatusTwo) {
    const Mistake mistakes[] = {
        {{"--whatever"}, "unknown option '--whatever'"},
        {{"-x"}, "unknown option '-x'"},
        {{"--version=2"}, "unknown option '--version=2'"},
        {{"stray"}, "unexpected argument 'stray'"},
        {{"-"}, "unexpected argument '-'"},
        {{"--help", "stray"}, "unexpected argument 'stray'"},
        {{"--whatever", "--version"}, "unknown option '--whatever'"},
        {{"--", "--help"}, "unexpected argument '--help'"},
        {{"--monitor"}, "option '--monitor' needs a monitor's name"},
        {{"--monitor="}, "option '--monitor' needs a monitor's name"},
        {{"--monitor", ""}, "option '--monitor' needs a monitor's name"},
        {{"--list-monitors", "stray"}, "unexpected argument 'stray'"},
        // Control characters never reach the terminal: each shows as '?'.
        {{"stray\n\x1b[2J"}, "unexpected argument 'stray??[2J'"},
        {{"--x\x1b]0;title\x07"}, "unknown option '--x?]0;title?'"},
    };
    for (const Mistake& mistake : mistakes) {
        const FinishedRun run = RunWithArguments(mistake.arguments);
        EXPECT_EQ(run.status, 2) << mistake.says;
        EXPECT_EQ(run.output, "") << mistake.says;
        EXPECT_TRUE(run.errors.starts_with("tftpattern: ")) << run.errors;
        EXPECT_NE(run.errors.find(mistake.says), std::string::npos) << run.errors;
        EXPECT_NE(run.errors.find("--help"), std::string::npos) << run.errors;
        EXPECT_EQ(Lines(run.errors), 1) << run.errors;
    }
}

// What cannot be written in full (a full disk, here /dev/full) ends with
// status 1, not a success; --list-monitors on an X server of
// the test's own, with no compositor named.
TEST(CommandLine, AnAnswerThatCannotBeWrittenIsAnError) {
    TestServer server = StartXvfb(320, 240);
    for (const char* option : {"--help", "--version", "--list-monitors"}) {
        const std::string run =
            std::string("WAYLAND_DISPLAY=tftpattern-none ") + TFTPATTERN_BINARY + " " + option;
        EXPECT_EQ(RunOnDisplay(server.display, "sh -c '" + run + "'"), 0) << option;
        EXPECT_EQ(RunOnDisplay(server.display, "sh -c '" + run + " >/dev/full'"), 1) << option;
    }
    StopServer(server);
}

}  // namespace
