#include "autostart_linux.h"
#include "production_ports.h"
#include "xdg_folders.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <sstream>

namespace morvenhalt {
namespace {

constexpr const char* kEntryName = "morvenhalt.desktop";

std::string system_error(int error) {
    return std::strerror(error);
}

struct Folder {
    std::string path;
    std::optional<std::string> error;
};

Folder autostart_folder(Environment& environment) {
    const std::string config = xdg_config_home(environment);
    if (config.empty()) {
        return {"", "HOME is not set"};
    }
    return {config + "/autostart", std::nullopt};
}

// Creates the folder and its missing parents, private to the user as the XDG rules ask.
std::optional<std::string> create_folders(const std::string& path) {
    for (std::size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        const std::string part = path.substr(0, slash);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
            return system_error(errno);
        }
        if (slash == std::string::npos) {
            break;
        }
    }
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        return system_error(errno);
    }
    if (!S_ISDIR(info.st_mode)) {
        return system_error(ENOTDIR);
    }
    return std::nullopt;
}

std::string trimmed(const std::string& text) {
    const auto begin = text.find_first_not_of(" \t");
    const auto end = text.find_last_not_of(" \t\r");
    return begin == std::string::npos ? "" : text.substr(begin, end - begin + 1);
}

// Desktops switch an autostart entry off by writing Hidden=true into it.
bool is_hidden(const std::string& text) {
    std::istringstream lines(text);
    std::string line;
    bool in_main_group = false;
    while (std::getline(lines, line)) {
        const std::string item = trimmed(line);
        if (item.starts_with('[')) {
            in_main_group = item == "[Desktop Entry]";
            continue;
        }
        const auto equals = item.find('=');
        if (in_main_group && equals != std::string::npos &&
            trimmed(item.substr(0, equals)) == "Hidden" &&
            trimmed(item.substr(equals + 1)) == "true") {
            return true;
        }
    }
    return false;
}

std::optional<std::string> read_regular_file(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return std::nullopt;
    }
    struct stat info {};
    std::optional<std::string> text;
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        text.emplace();
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n > 0) {
                text->append(buffer, static_cast<std::size_t>(n));
            } else if (n == 0) {
                break;
            } else if (errno != EINTR) {
                text.reset();
                break;
            }
        }
    }
    ::close(fd);
    return text;
}

class XdgAutoStartStore final : public AutoStartStore {
  public:
    XdgAutoStartStore(std::shared_ptr<Environment> environment, std::shared_ptr<FileStore> files)
        : m_environment(std::move(environment)), m_files(std::move(files)) {}

    std::optional<std::string> enable() override {
        const ExecutablePath executable = executablePath();
        if (executable.error) {
            return executable.error;
        }
        const Folder folder = autostart_folder(*m_environment);
        if (folder.error) {
            return folder.error;
        }
        if (auto error = create_folders(folder.path)) {
            return error;
        }
        // Through the one crash-safe writer of the program's files: the entry is always either
        // the old one or the new one whole, also after a power cut. The writer gives the system's
        // reason alone; the page's alert names the file too.
        const std::string entry = folder.path + "/" + kEntryName;
        if (auto error =
                m_files->write_file_atomically(entry, autostart_entry_text(executable.path))) {
            return entry + ": " + *error;
        }
        return std::nullopt;
    }

    std::optional<std::string> disable() override {
        const Folder folder = autostart_folder(*m_environment);
        if (folder.error) {
            return folder.error;
        }
        const std::string path = folder.path + "/" + kEntryName;
        if (::unlink(path.c_str()) != 0 && errno != ENOENT && errno != ENOTDIR) {
            return system_error(errno);
        }
        return std::nullopt;
    }

    // Present means a regular file of that name that can be read and is not marked hidden;
    // what its Exec says does not matter.
    bool is_enabled() override {
        const Folder folder = autostart_folder(*m_environment);
        if (folder.error) {
            return false;
        }
        const auto text = read_regular_file(folder.path + "/" + kEntryName);
        return text && !is_hidden(*text);
    }

  private:
    std::shared_ptr<Environment> m_environment;
    std::shared_ptr<FileStore> m_files;
};

// One argument of Exec, quoted: inside double quotes a backslash goes before ", `, $ and \, and
// a literal % is written %% so it is not read as a field code. The whole value is then escaped
// as every string value of a desktop file is, which doubles each backslash once more.
std::string exec_argument(const std::string& path) {
    std::string quoted = "\"";
    for (const char c : path) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') {
            quoted += '\\';
        }
        quoted += c;
        if (c == '%') {
            quoted += '%';
        }
    }
    quoted += '"';
    std::string escaped;
    for (const char c : quoted) {
        switch (c) {
        case '\\':
            escaped += "\\\\";
            break;
        case '\n':
            escaped += "\\n";
            break;
        case '\t':
            escaped += "\\t";
            break;
        case '\r':
            escaped += "\\r";
            break;
        default:
            escaped += c;
        }
    }
    return escaped;
}

} // namespace

std::string autostart_entry_text(const std::string& executable) {
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Morvenhalt\n"
           "Exec=" +
           exec_argument(executable) +
           "\n"
           "Terminal=false\n";
}

std::shared_ptr<AutoStartStore> makeSystemAutoStartStore() {
    return std::make_shared<XdgAutoStartStore>(makeSystemEnvironment(), makeSystemFileStore());
}

} // namespace morvenhalt
