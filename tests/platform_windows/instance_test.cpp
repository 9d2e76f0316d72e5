// One copy of the program per storage folder on Windows: the lock on a file in the folder, and
// the event by which a later copy asks the first to show its window.

#include "first_copy.h"
#include "production_ports.h"
#include "test_support.h"
#include "text_windows.h"

#include <gtest/gtest.h>

#include <atomic>

namespace morvenhalt {
namespace {

using testing::TempFolder;

TEST(InstanceLock, OneHolderPerFolderUntilItLetsGo) {
    TempFolder folder;
    TempFolder other;
    const std::string path = wide_to_utf8(folder.path());
    auto first = makeSystemInstanceLock();
    EXPECT_EQ(first->take(path).state, InstanceLockState::Taken);
    EXPECT_EQ(makeSystemInstanceLock()->take(path).state, InstanceLockState::HeldElsewhere);
    EXPECT_EQ(makeSystemInstanceLock()->take(wide_to_utf8(other.path())).state,
              InstanceLockState::Taken);
    EXPECT_TRUE(testing::file_exists(folder.file(L"morvenhalt.lock")));
    first.reset();
    EXPECT_EQ(makeSystemInstanceLock()->take(path).state, InstanceLockState::Taken);
}

TEST(InstanceLock, AFolderWhereNoLockFileCanBeMadeIsToldAsSuch) {
    TempFolder folder;
    const auto result = makeSystemInstanceLock()->take(wide_to_utf8(folder.file(L"нет")));
    EXPECT_EQ(result.state, InstanceLockState::Unavailable);
    EXPECT_FALSE(result.reason.empty());
}

TEST(FirstCopy, ALaterCopyAsksAndTheFirstShowsItself) {
    TempFolder folder;
    const std::string path = wide_to_utf8(folder.path());
    std::atomic<int> shown{0};
    {
        auto listening = listen_for_later_copies(path, [&] { ++shown; });
        ASSERT_TRUE(std::holds_alternative<std::unique_ptr<LaterCopies>>(listening))
            << std::get<std::string>(listening);
        EXPECT_EQ(ask_first_copy_to_show(path), std::nullopt);
        EXPECT_TRUE(testing::wait_until([&] { return shown == 1; }))
            << "the first copy never heard the request";
        // The same folder spelt in other letter cases is the same folder.
        std::string upper = path;
        for (char& c : upper) {
            if (c >= 'a' && c <= 'z') {
                c = static_cast<char>(c - 'a' + 'A');
            }
        }
        EXPECT_EQ(ask_first_copy_to_show(upper), std::nullopt);
        EXPECT_TRUE(testing::wait_until([&] { return shown == 2; }))
            << "the first copy never heard the second request";
    }
    EXPECT_TRUE(ask_first_copy_to_show(path).has_value()) << "nobody listens any more";
}

} // namespace
} // namespace morvenhalt
