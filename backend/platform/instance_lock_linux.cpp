#include "production_ports.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/file.h>
#include <unistd.h>

namespace morvenhalt {
namespace {

// flock belongs to the open file, which only this process has: the descriptor is closed on exec,
// so a program that a rule starts cannot keep the folder locked after the program has ended, and
// the system lets the lock go when the process ends in any way.
class FlockInstanceLock final : public InstanceLock {
  public:
    ~FlockInstanceLock() override {
        if (m_fd >= 0)
            ::close(m_fd);
    }

    InstanceLockResult take(const std::string& folder) override {
        const std::string path = (std::filesystem::path(folder) / "morvenhalt.lock").string();
        int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        // A read-only folder still has a lock file from an earlier run, and flock needs no write
        // access to it.
        if (fd < 0 && (errno == EROFS || errno == EACCES))
            fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            return {InstanceLockState::Unavailable, path + ": " + std::strerror(errno)};
        while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int error = errno;
            if (error == EINTR)
                continue;
            ::close(fd);
            if (error == EWOULDBLOCK)
                return {InstanceLockState::HeldElsewhere, {}};
            return {InstanceLockState::Unavailable, path + ": " + std::strerror(error)};
        }
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = fd;
        return {InstanceLockState::Taken, {}};
    }

  private:
    int m_fd = -1;
};

} // namespace

std::shared_ptr<InstanceLock> makeSystemInstanceLock() {
    return std::make_shared<FlockInstanceLock>();
}

} // namespace morvenhalt
