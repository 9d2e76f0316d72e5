#include "production_ports.h"
#include "programs_linux.h"

#include <csignal>

namespace morvenhalt {
namespace {

std::string none_running(const std::string& name) {
    return "no process named \"" + name + "\" is running";
}

// Closes and starts programs with Linux means. A failure to end or ask a process says what
// Linux said (the errno text) for each one that did not take the signal.
class LinuxProgramControl final : public ProgramControl {
  public:
    CommandResult close_by_force(const std::string& image_name) override {
        CommandResult result;
        const SignalReport report = signal_processes_named(image_name, SIGKILL);
        if (report.error) {
            result.start_error = report.error;
        } else if (report.matched == 0) {
            result.start_error = none_running(image_name);
        } else if (report.signalled < report.matched) {
            result.start_error =
                "could not end " + std::to_string(report.matched - report.signalled) + " of " +
                std::to_string(report.matched) + " processes named \"" + image_name + "\"";
            result.output = report.failures;
        }
        return result;
    }

    std::optional<std::string> ask_to_close(const std::string& image_name) override {
        const SignalReport report = signal_processes_named(image_name, SIGTERM);
        if (report.error) {
            return report.error;
        }
        if (report.matched == 0) {
            return none_running(image_name);
        }
        // Some were asked: those that were not are left to the forced close, which reports them.
        if (report.signalled == 0) {
            return "could not ask any process named \"" + image_name + "\" to close:\n" +
                   report.failures;
        }
        return std::nullopt;
    }

    CommandResult start(const std::string& name) override { return start_by_name(name); }
};

} // namespace

std::shared_ptr<ProgramControl> makeSystemProgramControl() {
    return std::make_shared<LinuxProgramControl>();
}

} // namespace morvenhalt
