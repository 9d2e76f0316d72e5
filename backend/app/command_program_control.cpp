/*
 * Turns forced closes and starts into command lines for the shared runner, while a polite close is
 * refused without running anything.
 */
#include "command_program_control.h"

namespace morvenhalt {

namespace {

class CommandProgramControl final : public ProgramControl {
  public:
    explicit CommandProgramControl(std::shared_ptr<CommandRunner> commands)
        : m_commands(std::move(commands)) {}

    CommandResult close_by_force(const std::string& image_name) override {
        // /IM matches by image name, so the command targets all processes of that name, not one
        // instance.
        return m_commands->run("taskkill", {"/F", "/IM", image_name}, CaptureOutput::Yes);
    }
    std::optional<std::string> ask_to_close(const std::string&) override {
        return "asking a program to close is not available";
    }
    CommandResult start(const std::string& name) override {
        // The result tells of the launch, not of how the started program ends.
        return m_commands->run("cmd", {"/C", "start", "", name}, CaptureOutput::No);
    }

  private:
    std::shared_ptr<CommandRunner> m_commands;
};

} // namespace

std::shared_ptr<ProgramControl> makeCommandProgramControl(std::shared_ptr<CommandRunner> commands) {
    return std::make_shared<CommandProgramControl>(std::move(commands));
}

} // namespace morvenhalt
