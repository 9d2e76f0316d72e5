#include "production_ports.h"
#include "programs_linux.h"

namespace morvenhalt {
namespace {

// Recognises the two Windows commands the engine runs for its actions and gives their effect
// through the program control; any other program is run as it is, from an argument vector, and
// waited for.
class LinuxCommandRunner final : public CommandRunner {
  public:
    CommandResult run(const std::string& program, const std::vector<std::string>& args,
                      CaptureOutput capture) override {
        if (program == "taskkill" && args.size() == 3 && args[0] == "/F" && args[1] == "/IM") {
            CommandResult result = m_programs->close_by_force(args[2]);
            if (capture == CaptureOutput::No) {
                result.output.clear();
            }
            return result;
        }
        if (program == "cmd" && args.size() == 4 && args[0] == "/C" && args[1] == "start" &&
            args[2].empty()) {
            return m_programs->start(args[3]);
        }
        return run_program(program, args, capture);
    }

  private:
    std::shared_ptr<ProgramControl> m_programs = makeSystemProgramControl();
};

} // namespace

std::shared_ptr<CommandRunner> makeSystemCommandRunner() {
    return std::make_shared<LinuxCommandRunner>();
}

} // namespace morvenhalt
