// Runs one platform facility in a process of its own, so a test can give it an environment of
// its own (no DISPLAY) or a name of its own, and prints what it saw.
//   idle         prints GetIdleSeconds()
//   monitor-off  calls turnOffMonitor() and prints "returned"
//   close-self   ends by force every process of its own image name and prints the error, if any
//   ask-self     asks every process of its own image name to close and prints the error, if any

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
    const bool close = std::strcmp(argv[1], "close-self") == 0;
    if (close || std::strcmp(argv[1], "ask-self") == 0) {
        const ExecutablePath self = executablePath();
        const std::string name = self.path.substr(self.path.rfind('/') + 1);
        const auto programs = makeSystemProgramControl();
        const auto error =
            close ? programs->close_by_force(name).start_error : programs->ask_to_close(name);
        std::printf("%s\n", error.value_or("no error").c_str());
        return 0;
    }
    return 2;
}
