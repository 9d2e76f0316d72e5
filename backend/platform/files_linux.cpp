#include "production_ports.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace morvenhalt {
namespace {

std::string reason(int error) {
    return std::strerror(error);
}

// Closes the descriptor on every path out.
struct Descriptor {
    explicit Descriptor(int descriptor) : fd(descriptor) {}
    int fd;
    ~Descriptor() {
        if (fd >= 0)
            ::close(fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
};

class SystemFileStore final : public FileStore {
  public:
    explicit SystemFileStore(TemporaryNames names) : m_names(std::move(names)) {}

    std::optional<std::string> read_file(const std::string& path) override {
        // Without blocking, so that a FIFO planted at the name cannot hold the program up, and
        // not through a link; then only a regular file of a sane size is read.
        Descriptor file{::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC)};
        if (file.fd < 0)
            return std::nullopt;
        struct stat info {};
        if (::fstat(file.fd, &info) != 0 || !S_ISREG(info.st_mode) ||
            static_cast<std::uint64_t>(info.st_size) > kMaxStoredFileBytes)
            return std::nullopt;
        std::string text;
        text.reserve(static_cast<std::size_t>(info.st_size));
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
            // A file that grows while it is read is held to the same bound.
            if (text.size() + static_cast<std::size_t>(got) > kMaxStoredFileBytes)
                return std::nullopt;
            text.append(buffer, static_cast<std::size_t>(got));
        }
    }

    // The new text goes to a temporary file beside the target, is flushed to disk and then
    // renamed over the target, and the folder is synced so the rename itself survives a power
    // cut. Whatever fails, the previous file is still whole.
    std::optional<std::string> write_file_atomically(const std::string& path,
                                                     const std::string& bytes) override {
        std::string temporary;
        int fd = -1;
        // O_EXCL with O_NOFOLLOW: a name that is taken, by a file or by a link planted there,
        // is never opened; another unforeseeable name is tried instead.
        for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
            temporary = path + std::string(kTemporaryInfix) + m_names();
            fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                        0600);
            if (fd < 0 && errno != EEXIST)
                return reason(errno);
        }
        if (fd < 0)
            return reason(EEXIST);
        Descriptor file{fd};
        const auto give_up = [&](int error) {
            ::unlink(temporary.c_str());
            return reason(error);
        };
        const char* data = bytes.data();
        std::size_t left = bytes.size();
        while (left > 0) {
            const ssize_t written = ::write(file.fd, data, left);
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0)
                return give_up(written < 0 ? errno : ENOSPC);
            data += written;
            left -= static_cast<std::size_t>(written);
        }
        if (::fdatasync(file.fd) != 0)
            return give_up(errno);
        const int closed = ::close(file.fd);
        file.fd = -1;
        if (closed != 0)
            return give_up(errno);
        if (::rename(temporary.c_str(), path.c_str()) != 0)
            return give_up(errno);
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
        // Each missing level readable by the user alone; failures are the caller's to ignore,
        // since the write that follows reports them.
        std::filesystem::path partial;
        for (const auto& part : std::filesystem::path(path)) {
            partial /= part;
            ::mkdir(partial.c_str(), 0700);
        }
    }

    void make_private(const std::string& folder) override {
        Descriptor directory{
            ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)};
        struct stat info {};
        if (directory.fd >= 0 && ::fstat(directory.fd, &info) == 0 && info.st_uid == ::geteuid() &&
            (info.st_mode & 077) != 0)
            ::fchmod(directory.fd, info.st_mode & 0700);
    }

    void remove_temporary_files(const std::string& folder,
                                const std::vector<std::string>& files) override {
        DIR* directory = ::opendir(folder.c_str());
        if (!directory)
            return;
        // unlinkat removes a link itself, never what it points at.
        while (const dirent* entry = ::readdir(directory)) {
            if (is_temporary_file_name(entry->d_name, files))
                ::unlinkat(::dirfd(directory), entry->d_name, 0);
        }
        ::closedir(directory);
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
            return "rename " + from + " " + to + ": " + reason(errno);
        return std::nullopt;
    }

  private:
    TemporaryNames m_names;
};

} // namespace

std::shared_ptr<FileStore> makeSystemFileStore(TemporaryNames names) {
    // A file-size limit (ulimit -f) would end the whole process in the middle of a save. Ignored,
    // the write fails instead, with EFBIG, and takes the failed save's path. Programs the
    // process starts get the default back.
    static std::once_flag ignored;
    std::call_once(ignored, [] { std::signal(SIGXFSZ, SIG_IGN); });
    return std::make_shared<SystemFileStore>(names ? std::move(names)
                                                   : TemporaryNames(random_temporary_suffix));
}

std::shared_ptr<FileStore> makeSystemFileStore() {
    return makeSystemFileStore(nullptr);
}

} // namespace morvenhalt
