// What the file tests need another process for: a process that saves without pause until it is
// killed, and one that holds the storage folder's lock (and may start a program while it does).
//   files_helper save <path> <first>         saves texts of changing lengths, forever, counting
//                                            from the first
//   files_helper hold <folder> <marker> [program args...]
//                                            takes the folder's lock, starts the program if one
//                                            is named, writes its own state to the marker, waits

#include "production_ports.h"

#include <spawn.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

// The text of the n-th save: one letter repeated, its length and letter both told by n, so a
// reader can say whether a file holds one whole save.
std::string text_of(unsigned n) {
    return std::string(1000 + (n * 7919) % 200000, static_cast<char>('a' + n % 26));
}

int save(const std::string& path, unsigned first) {
    auto files = morvenhalt::makeSystemFileStore();
    for (unsigned n = first;; ++n) {
        if (files->write_file_atomically(path, text_of(n)))
            return 1;
    }
}

int hold(const std::string& folder, const std::string& marker, std::vector<std::string> program) {
    auto lock = morvenhalt::makeSystemInstanceLock();
    const auto taken = lock->take(folder);
    std::string state = taken.state == morvenhalt::InstanceLockState::Taken ? "taken" : "not taken";
    if (!program.empty()) {
        std::vector<char*> argv;
        for (std::string& arg : program)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        pid_t child = -1;
        if (::posix_spawnp(&child, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
            return 1;
        state += " " + std::to_string(child);
    }
    std::ofstream(marker + ".part") << state;
    std::rename((marker + ".part").c_str(), marker.c_str());
    for (;;)
        ::pause();
}

} // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 3 && args[0] == "save")
        return save(args[1], static_cast<unsigned>(std::stoul(args[2])));
    if (args.size() >= 3 && args[0] == "hold")
        return hold(args[1], args[2], std::vector<std::string>(args.begin() + 3, args.end()));
    return 2;
}
