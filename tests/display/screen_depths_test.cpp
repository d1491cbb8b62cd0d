// The real program on X screens of other depths: 16-bit pixels (5-6-5) as
// small panels run, 30-bit (10 bits a channel) as deep-colour panels run.
// Full-on channels must come out at their maximum, off at 0, every pixel.
#include "harness.h"

#include <algorithm>

namespace {

struct Screen {
    int depth;
    bool sharedMemory;  // frames shared with the server, or put into it
    const char* name;
};

class ScreenDepthTest : public ProgramTest, public ::testing::WithParamInterface<Screen> {
protected:
    void StartOnScreen(int screenWidth, int screenHeight) {
        std::vector<std::string> extra;
        if (!GetParam().sharedMemory) {
            extra = {"-extension", "MIT-SHM"};
        }
        server = StartXvfb(screenWidth, screenHeight, extra, GetParam().depth);
        StartProgramOver(0, 0, screenWidth, screenHeight);
    }
};

// An odd width: 16-bit rows are padded to whole 32-bit units, and the
// stripes show any pixel that lands one place off.
TEST_P(ScreenDepthTest, EveryCommandIsExact) {
    StartOnScreen(101, 75);
    for (const KeyCommand& command : EveryKeyCommand) {
        EXPECT_TRUE(ShowsWhileHeld(command.modifier, command.digit, command.picture));
    }
    EndWithEscape();
    EXPECT_EQ(ProgramErrors(program), "");
}

TEST_P(ScreenDepthTest, StartPatternIsExactAtFullHd) {
    StartOnScreen(1920, 1080);
    EXPECT_TRUE(Shows(StartPattern, 1));
    EndWithEscape();
}

INSTANTIATE_TEST_SUITE_P(Depths, ScreenDepthTest,
                         ::testing::Values(Screen{16, true, "Depth16"},
                                           Screen{16, false, "Depth16WithoutSharedMemory"},
                                           Screen{30, true, "Depth30"},
                                           Screen{30, false, "Depth30WithoutSharedMemory"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A screen of colour-mapped pixels cannot show the patterns as they are:
// one line says why, and the program ends with status 1.
TEST(ScreenDepth, EightBitsIsRefusedWithOneLine) {
    TestServer server = StartXvfb(320, 240, {}, 8);
    RunningProgram program = StartProgram(server.display);
    EXPECT_EQ(WaitForExit(program, 20), 1);
    const std::string errors = ProgramErrors(program);
    EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
    EXPECT_NE(
        errors.find("tftpattern: display \"" + server.display + "\" has no true-colour visual"),
        std::string::npos)
        << errors;
    StopProgram(program);
    StopServer(server);
}

}  // namespace
