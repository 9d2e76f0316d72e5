#include "production_ports.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace morvenhalt {
namespace {

std::string error_text(std::string_view what, const std::string& path, int error) {
    return std::string(what) + " " + path + ": " + std::strerror(error);
}

// Closes the descriptor on every path out.
struct Descriptor {
    int fd;
    ~Descriptor() {
        if (fd >= 0)
            ::close(fd);
    }
};

class SystemFileStore final : public FileStore {
  public:
    std::optional<std::string> read_file(const std::string& path) override {
        Descriptor file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
        if (file.fd < 0)
            return std::nullopt;
        std::string text;
        char buffer[65536];
        for (;;) {
            const ssize_t got = ::read(file.fd, buffer, sizeof buffer);
            if (got == 0)
                return text;
            if (got < 0) {
                if (errno == EINTR)
                    continue;
                return std::nullopt;
            }
            text.append(buffer, static_cast<std::size_t>(got));
        }
    }

    // The new text goes to a temporary file beside the target, is flushed to disk and then
    // renamed over the target, and the folder is synced so the rename itself survives a power
    // cut. Whatever fails, the previous file is still whole.
    std::optional<std::string> write_file_atomically(const std::string& path,
                                                     const std::string& bytes) override {
        const std::string temporary = path + ".tmp-" + std::to_string(::getpid());
        Descriptor file{::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)};
        if (file.fd < 0)
            return error_text("open", temporary, errno);
        const char* data = bytes.data();
        std::size_t left = bytes.size();
        while (left > 0) {
            const ssize_t written = ::write(file.fd, data, left);
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0) {
                const int error = written < 0 ? errno : ENOSPC;
                ::unlink(temporary.c_str());
                return error_text("write", temporary, error);
            }
            data += written;
            left -= static_cast<std::size_t>(written);
        }
        if (::fdatasync(file.fd) != 0 || ::close(file.fd) != 0) {
            const int error = errno;
            file.fd = -1;
            ::unlink(temporary.c_str());
            return error_text("sync", temporary, error);
        }
        file.fd = -1;
        if (::rename(temporary.c_str(), path.c_str()) != 0) {
            const int error = errno;
            ::unlink(temporary.c_str());
            return error_text("rename", temporary, error);
        }
        const std::string folder = std::filesystem::path(path).parent_path().string();
        Descriptor directory{
            ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
        if (directory.fd >= 0)
            ::fsync(directory.fd);
        return std::nullopt;
    }

    void create_directories(const std::string& path) override {
        if (path.empty())
            return;
        // mkdir with 0755 for each missing level, as the umask allows; failures are the caller's
        // to ignore, since a later write reports nothing either.
        std::filesystem::path partial;
        for (const auto& part : std::filesystem::path(path)) {
            partial /= part;
            ::mkdir(partial.c_str(), 0755);
        }
    }

    std::optional<bool> exists(const std::string& path) override {
        struct stat info {};
        if (::lstat(path.c_str(), &info) == 0)
            return true;
        if (errno == ENOENT)
            return false;
        return std::nullopt;
    }

    std::optional<std::string> rename(const std::string& from, const std::string& to) override {
        if (::rename(from.c_str(), to.c_str()) != 0)
            return "rename " + from + " " + to + ": " + std::strerror(errno);
        return std::nullopt;
    }
};

} // namespace

std::shared_ptr<FileStore> makeSystemFileStore() {
    return std::make_shared<SystemFileStore>();
}

} // namespace morvenhalt
