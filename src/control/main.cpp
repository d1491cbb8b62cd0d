// tftpattern: full-screen test patterns for adjusting and testing flat panels.
#include "control/command_line.h"
#include "control/program.h"
#include "platform/platform.h"

int main(int argc, char* argv[]) {
    if (const std::optional<int> status = AnswerCommandLine(argc, argv)) {
        return *status;
    }
    if (ListMonitorsRequested) {
        return RunListMonitors();
    }
    const int signal = RunProgram();
    if (signal != 0) {
        EndBySignal(signal);
    }
    return 0;
}
