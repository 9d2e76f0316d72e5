// Runs one platform facility in a process of its own, so a test can give it an environment of
// its own (no DISPLAY) or a name of its own, and prints what it saw.
//   idle         prints GetIdleSeconds()
//   monitor-off  calls turnOffMonitor() and prints "returned"
//   close-self   runs "close" for its own image name and prints the exit code and the output

#include "commands_linux.h"
#include "production_ports.h"

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    using namespace morvenhalt;
    if (argc != 2) {
        return 2;
    }
    if (std::strcmp(argv[1], "idle") == 0) {
        std::printf("%lld\n", static_cast<long long>(GetIdleSeconds()));
        return 0;
    }
    if (std::strcmp(argv[1], "monitor-off") == 0) {
        turnOffMonitor();
        std::printf("returned\n");
        return 0;
    }
    if (std::strcmp(argv[1], "close-self") == 0) {
        const ExecutablePath self = executablePath();
        const std::string name = self.path.substr(self.path.rfind('/') + 1);
        const CommandResult result =
            makeSystemCommandRunner()->run("taskkill", {"/F", "/IM", name}, CaptureOutput::Yes);
        std::printf("%lld\n%s", static_cast<long long>(result.exit_code), result.output.c_str());
        return 0;
    }
    return 2;
}
