// One copy of the program per storage folder: the lock on a file in the folder, held by one
// process at a time and let go however it ends, and the hand-over by which a later copy asks the
// first to show its window.

#include "first_copy.h"
#include "production_ports.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <filesystem>

namespace morvenhalt {
namespace {

InstanceLockState try_lock(const std::string& folder) {
    return makeSystemInstanceLock()->take(folder).state;
}

TEST(InstanceLockLinux, OneHolderPerFolderUntilItLetsGo) {
    test::TempDir folder;
    test::TempDir other;
    auto first = makeSystemInstanceLock();
    EXPECT_EQ(first->take(folder.path()).state, InstanceLockState::Taken);
    EXPECT_EQ(try_lock(folder.path()), InstanceLockState::HeldElsewhere);
    EXPECT_EQ(try_lock(other.path()), InstanceLockState::Taken) << "each folder has its own";
    struct stat info {};
    ASSERT_EQ(::stat((folder / "morvenhalt.lock").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    first.reset();
    EXPECT_EQ(try_lock(folder.path()), InstanceLockState::Taken);
}

TEST(InstanceLockLinux, AFolderWhereNoLockFileCanBeMadeIsToldAsSuch) {
    test::TempDir folder;
    const auto result = makeSystemInstanceLock()->take(folder / "missing");
    EXPECT_EQ(result.state, InstanceLockState::Unavailable);
    EXPECT_NE(result.reason.find("No such file or directory"), std::string::npos) << result.reason;
}

// The helper's marker: "taken" or "not taken", then the id of the program it started, if any.
std::string wait_for_marker(const std::string& marker) {
    EXPECT_TRUE(test::wait_until([&] { return test::exists(marker); }))
        << "the helper never told whether it holds the lock";
    return test::read_file(marker).value_or("");
}

TEST(InstanceLockLinux, AnotherProcessHoldsItUntilItEndsEvenByAKill) {
    test::TempDir folder;
    test::ChildProcess holder(FILES_HELPER_PATH, {"hold", folder.path(), folder / "held"});
    ASSERT_GT(holder.pid(), 0);
    ASSERT_EQ(wait_for_marker(folder / "held"), "taken");
    EXPECT_EQ(try_lock(folder.path()), InstanceLockState::HeldElsewhere);
    ASSERT_EQ(::kill(holder.pid(), SIGKILL), 0);
    ASSERT_TRUE(holder.wait_for_end());
    EXPECT_EQ(try_lock(folder.path()), InstanceLockState::Taken);
}

TEST(InstanceLockLinux, AProgramTheHolderStartedDoesNotKeepTheLock) {
    test::TempDir folder;
    test::ChildProcess holder(FILES_HELPER_PATH,
                              {"hold", folder.path(), folder / "held", "sleep", "300"});
    ASSERT_GT(holder.pid(), 0);
    const std::string marker = wait_for_marker(folder / "held");
    ASSERT_EQ(marker.rfind("taken ", 0), 0u) << marker;
    const pid_t started = std::stoi(marker.substr(6));
    ASSERT_EQ(::kill(holder.pid(), SIGKILL), 0);
    ASSERT_TRUE(holder.wait_for_end());
    EXPECT_TRUE(test::is_alive(started)) << "the started program outlives its starter";
    EXPECT_EQ(try_lock(folder.path()), InstanceLockState::Taken);
    ::kill(started, SIGKILL);
}

// Writes the text to the first copy's socket as a stranger to the protocol would.
void send_raw(const std::string& folder, const std::string& text) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = folder + "/morvenhalt.socket";
    ASSERT_LT(path.size(), sizeof address.sun_path);
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    ASSERT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::send(fd, text.data(), text.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(text.size()));
    ::close(fd);
}

TEST(FirstCopyLinux, ALaterCopyAsksAndTheFirstShowsItself) {
    test::TempDir base;
    // A folder whose socket path is longer than a socket address holds.
    const std::string deep = base / (std::string(60, 'd') + "/" + std::string(60, 'e'));
    std::filesystem::create_directories(deep);
    for (const std::string& folder : {base.path(), deep}) {
        SCOPED_TRACE(folder);
        std::atomic<int> shown{0};
        auto listening = listen_for_later_copies(folder, [&] { ++shown; });
        ASSERT_TRUE(std::holds_alternative<std::unique_ptr<LaterCopies>>(listening))
            << std::get<std::string>(listening);
        struct stat info {};
        ASSERT_EQ(::stat((folder + "/morvenhalt.socket").c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u);

        EXPECT_EQ(ask_first_copy_to_show(folder), std::nullopt);
        EXPECT_EQ(shown, 1);
        EXPECT_EQ(ask_first_copy_to_show(folder), std::nullopt);
        EXPECT_EQ(shown, 2);
    }
}

TEST(FirstCopyLinux, OnlyTheRequestToShowDoesAnything) {
    test::TempDir folder;
    std::atomic<int> shown{0};
    auto listening = listen_for_later_copies(folder.path(), [&] { ++shown; });
    ASSERT_TRUE(std::holds_alternative<std::unique_ptr<LaterCopies>>(listening));
    send_raw(folder.path(), "quit\n");
    send_raw(folder.path(), std::string(10000, 'x'));
    send_raw(folder.path(), "");
    // Requests are taken one after the other: once a real one is shown, the others were heard.
    EXPECT_EQ(ask_first_copy_to_show(folder.path()), std::nullopt);
    EXPECT_EQ(shown, 1);
}

TEST(FirstCopyLinux, WithNoFirstCopyListeningTheRequestFails) {
    test::TempDir folder;
    {
        std::atomic<int> shown{0};
        auto listening = listen_for_later_copies(folder.path(), [&] { ++shown; });
        ASSERT_TRUE(std::holds_alternative<std::unique_ptr<LaterCopies>>(listening));
    }
    EXPECT_FALSE(test::exists(folder / "morvenhalt.socket")) << "the listener tidies up";
    const auto refused = ask_first_copy_to_show(folder.path());
    ASSERT_TRUE(refused);
    EXPECT_NE(refused->find("morvenhalt.socket"), std::string::npos) << *refused;
}

} // namespace
} // namespace morvenhalt
