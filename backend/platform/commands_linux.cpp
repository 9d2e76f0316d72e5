#include "commands_linux.h"
#include "production_ports.h"

namespace morvenhalt {
namespace {

// Recognises the two Windows commands the engine runs for its actions and gives their effect
// with Linux means; any other program is run as it is, from an argument vector, and waited for.
class LinuxCommandRunner final : public CommandRunner {
  public:
    CommandResult run(const std::string& program, const std::vector<std::string>& args,
                      CaptureOutput capture) override {
        if (program == "taskkill" && args.size() == 3 && args[0] == "/F" && args[1] == "/IM") {
            CommandResult result = close_by_image_name(args[2]);
            if (capture == CaptureOutput::No) {
                result.output.clear();
            }
            return result;
        }
        if (program == "cmd" && args.size() == 4 && args[0] == "/C" && args[1] == "start" &&
            args[2].empty()) {
            return start_by_name(args[3]);
        }
        return run_program(program, args, capture);
    }
};

} // namespace

std::shared_ptr<CommandRunner> makeSystemCommandRunner() {
    return std::make_shared<LinuxCommandRunner>();
}

} // namespace morvenhalt
