// Runs one platform facility in a process of its own, so a test can give it an environment of
// its own (no DISPLAY) or a name of its own, and prints what it saw.
//   idle         prints GetIdleSeconds()
//   idle-meter   reads the system idle meter three times: "measurable yes|no", then each reading;
//                its diagnostics go to standard error, one "diagnostic: " line each
//   monitor-off  switches the display off and prints "off" or "error: " and the reason
//   close-self   ends by force every process of its own image name and prints the error, if any
//   ask-self     asks every process of its own image name to close and prints the error, if any

#include "production_ports.h"

#include <cstdio>
#include <cstring>

namespace {

class StderrLines final : public morvenhalt::Diagnostics {
  public:
    void line(const std::string& text) override {
        std::fprintf(stderr, "diagnostic: %s\n", text.c_str());
    }
};

} // namespace

int main(int argc, char** argv) {
    using namespace morvenhalt;
    if (argc != 2) {
        return 2;
    }
    if (std::strcmp(argv[1], "idle") == 0) {
        std::printf("%lld\n", static_cast<long long>(GetIdleSeconds()));
        return 0;
    }
    if (std::strcmp(argv[1], "idle-meter") == 0) {
        const auto meter = makeSystemIdleMeter(std::make_shared<StderrLines>());
        std::printf("measurable %s\n", meter->measurable() ? "yes" : "no");
        for (int i = 0; i < 3; ++i) {
            std::printf("%lld\n", static_cast<long long>(meter->idle_seconds()));
        }
        return 0;
    }
    if (std::strcmp(argv[1], "monitor-off") == 0) {
        const auto error = makeSystemDisplayPower(std::make_shared<StderrLines>())->turn_off();
        std::printf("%s\n", error ? ("error: " + *error).c_str() : "off");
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
