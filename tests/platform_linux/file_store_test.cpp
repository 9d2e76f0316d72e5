// The real file store on the real file system: a save that fails at any point must leave the
// previous file whole, and nothing it leaves behind may be mistaken for data.

#include "production_ports.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sys/resource.h>
#include <sys/stat.h>

namespace morvenhalt {
namespace {

namespace fs = std::filesystem;

class FileStoreLinux : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/morvenhalt-files-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder = pattern;
    }
    void TearDown() override { fs::remove_all(folder); }

    std::string path(const std::string& name) const { return (fs::path(folder) / name).string(); }
    std::vector<std::string> names() const {
        std::vector<std::string> result;
        for (const auto& entry : fs::directory_iterator(folder))
            result.push_back(entry.path().filename().string());
        std::sort(result.begin(), result.end());
        return result;
    }

    std::string folder;
    std::shared_ptr<FileStore> files = makeSystemFileStore();
};

TEST_F(FileStoreLinux, WritesReplacesAndReadsBack) {
    EXPECT_FALSE(files->read_file(path("rules.json")));
    EXPECT_FALSE(files->write_file_atomically(path("rules.json"), "first"));
    EXPECT_FALSE(files->write_file_atomically(path("rules.json"), "[]"));
    EXPECT_EQ(files->read_file(path("rules.json")), "[]");
    EXPECT_EQ(names(), std::vector<std::string>{"rules.json"});
    struct stat info {};
    ASSERT_EQ(stat(path("rules.json").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777 & ~0022u, 0644u & ~0022u);
}

TEST_F(FileStoreLinux, AWriteThatFailsHalfwayLeavesThePreviousFileIntact) {
    ASSERT_FALSE(files->write_file_atomically(path("log.json"), "previous log"));
    // A file size limit makes the write fail part of the way through, as a full disk would.
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto previous_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit tiny = saved;
    tiny.rlim_cur = 4;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &tiny), 0);
    const auto error = files->write_file_atomically(path("log.json"), std::string(100000, 'x'));
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous_handler);

    ASSERT_TRUE(error);
    EXPECT_EQ(files->read_file(path("log.json")), "previous log");
    EXPECT_EQ(names(), std::vector<std::string>{"log.json"}) << "the temporary file is removed";
}

TEST_F(FileStoreLinux, AReplaceThatFailsLeavesTheTargetAndNoTemporaryFile) {
    fs::create_directories(path("settings.json") + "/occupied");
    const auto error = files->write_file_atomically(path("settings.json"), "{}");
    ASSERT_TRUE(error);
    EXPECT_TRUE(fs::is_directory(path("settings.json")));
    EXPECT_EQ(names(), std::vector<std::string>{"settings.json"});
}

TEST_F(FileStoreLinux, FoldersAreCreatedWithTheirParents) {
    const std::string deep = path("a/b/Morvenhalt");
    files->create_directories(deep);
    EXPECT_TRUE(fs::is_directory(deep));
    EXPECT_EQ(files->exists(deep), true);
    EXPECT_EQ(files->exists(path("missing")), false);
    EXPECT_FALSE(files->rename(deep, path("moved")));
    EXPECT_TRUE(files->rename(path("missing"), path("other")).has_value());
}

} // namespace
} // namespace morvenhalt
