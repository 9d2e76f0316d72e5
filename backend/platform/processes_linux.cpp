#include "process_names_linux.h"
#include "production_ports.h"

namespace morvenhalt {
namespace {

// Every running process of the machine from /proc, named as process_names_linux.h says. A
// process that ends while it is being listed is left out.
class ProcProcessLister final : public ProcessLister {
  public:
    std::optional<std::vector<std::string>> list_image_names() override {
        const ProcessIds ids = list_process_ids();
        if (ids.error) {
            return std::nullopt;
        }
        std::vector<std::string> names;
        names.reserve(ids.pids.size());
        for (const pid_t pid : ids.pids) {
            if (auto process = read_named_process(pid)) {
                names.push_back(std::move(process->image_name));
            }
        }
        return names;
    }
};

} // namespace

std::shared_ptr<ProcessLister> makeSystemProcessLister() {
    return std::make_shared<ProcProcessLister>();
}

} // namespace morvenhalt
