/*
 * Finds the running program's own path through the /proc/self/exe link, or reports the system's
 * error text when that cannot be read.
 */
#include "process_names_linux.h"
#include "production_ports.h"

#include <cerrno>
#include <cstring>

namespace morvenhalt {

ExecutablePath executablePath() {
    ExecutablePath result;
    if (auto path = read_symlink("/proc/self/exe")) {
        result.path = without_deleted_suffix(std::move(*path));
    } else {
        result.error = std::strerror(errno);
    }
    return result;
}

} // namespace morvenhalt
