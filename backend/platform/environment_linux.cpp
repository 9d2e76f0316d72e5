/*
 * Reads environment variables and the working folder from the running process, with an empty
 * string standing for a missing value.
 */
#include "production_ports.h"

#include <cstdlib>
#include <filesystem>

namespace morvenhalt {
namespace {

class SystemEnvironment final : public Environment {
  public:
    std::string get(const std::string& name) override {
        // getenv gives null for an unset name, which std::string cannot be built from.
        const char* value = std::getenv(name.c_str());
        return value ? value : "";
    }

    std::string current_directory() override {
        // With an error code passed in, a failure gives an empty path instead of an exception.
        std::error_code error;
        return std::filesystem::current_path(error).string();
    }
};

} // namespace

std::shared_ptr<Environment> makeSystemEnvironment() {
    return std::make_shared<SystemEnvironment>();
}

} // namespace morvenhalt
