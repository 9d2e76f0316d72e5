// The real file store on the real file system: a save that fails at any point must leave the
// previous file whole, nothing it leaves behind may be mistaken for data, nothing planted in the
// folder may redirect it, and nothing at a file's name may hold it up.

#include "production_ports.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <future>
#include <random>
#include <thread>

namespace morvenhalt {
namespace {

namespace fs = std::filesystem;

class FileStoreLinux : public ::testing::Test {
  protected:
    std::string path(const std::string& name) const { return folder / name; }
    std::vector<std::string> names() const {
        std::vector<std::string> result;
        for (const auto& entry : fs::directory_iterator(folder.path()))
            result.push_back(entry.path().filename().string());
        std::sort(result.begin(), result.end());
        return result;
    }
    // A store that tries exactly these temporary names, in this order, and then repeats the last.
    std::shared_ptr<FileStore> store_trying(std::vector<std::string> tried) {
        auto next = std::make_shared<std::size_t>(0);
        return makeSystemFileStore([tried, next] {
            const std::string name = tried.at(std::min(*next, tried.size() - 1));
            ++*next;
            return name;
        });
    }

    test::TempDir folder;
    std::shared_ptr<FileStore> files = makeSystemFileStore();
};

TEST_F(FileStoreLinux, WritesReplacesAndReadsBackReadableByTheUserAlone) {
    EXPECT_FALSE(files->read_file(path("rules.json")));
    EXPECT_FALSE(files->write_file_atomically(path("rules.json"), "first"));
    EXPECT_FALSE(files->write_file_atomically(path("rules.json"), "[]"));
    EXPECT_EQ(files->read_file(path("rules.json")), "[]");
    EXPECT_EQ(names(), std::vector<std::string>{"rules.json"});
    EXPECT_EQ(test::file_mode(path("rules.json")), 0600u);
    // A file an earlier version made for everyone to read is replaced by a private one.
    ASSERT_EQ(::chmod(path("rules.json").c_str(), 0644), 0);
    EXPECT_FALSE(files->write_file_atomically(path("rules.json"), "[1]"));
    EXPECT_EQ(test::file_mode(path("rules.json")), 0600u);
}

TEST_F(FileStoreLinux, AWriteThatFailsHalfwayLeavesThePreviousFileIntact) {
    ASSERT_FALSE(files->write_file_atomically(path("log.json"), "previous log"));
    // A file size limit makes the write fail part of the way through, as a full disk would. The
    // limit's signal would end the process; the store has it ignored, so the write fails instead.
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit tiny = saved;
    tiny.rlim_cur = 4;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &tiny), 0);
    const auto error = files->write_file_atomically(path("log.json"), std::string(100000, 'x'));
    setrlimit(RLIMIT_FSIZE, &saved);

    ASSERT_TRUE(error);
    EXPECT_EQ(*error, "File too large");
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

TEST_F(FileStoreLinux, FoldersAreMadeForTheUserAloneAndAnOldOneIsMadeSo) {
    const std::string deep = path("config/a/Morvenhalt");
    files->create_directories(deep);
    EXPECT_TRUE(fs::is_directory(deep));
    for (const std::string& level : {path("config"), path("config/a"), deep})
        EXPECT_EQ(test::file_mode(level), 0700u) << level;
    EXPECT_EQ(files->exists(deep), true);
    EXPECT_EQ(files->exists(path("missing")), false);

    const std::string older = path("older");
    ASSERT_EQ(::mkdir(older.c_str(), 0755), 0);
    ASSERT_EQ(::chmod(older.c_str(), 0755), 0);
    files->make_private(older);
    EXPECT_EQ(test::file_mode(older), 0700u);

    EXPECT_FALSE(files->rename(deep, path("moved")));
    EXPECT_TRUE(files->rename(path("missing"), path("other")).has_value());
}

TEST_F(FileStoreLinux, ALinkPlantedAtEveryTemporaryNameLeavesWhatItPointsAtAlone) {
    test::TempDir elsewhere;
    const std::string victim = elsewhere / "another-accounts-file";
    test::write_file(victim, "not yours");
    const std::string never_made = elsewhere / "made-through-a-link";
    // Every name the store will try but the last, and the name of the older versions' scheme.
    const std::vector<std::string> tried = {"aaaaaaaaaaaa", "bbbbbbbbbbbb", "cccccccccccc",
                                            std::to_string(::getpid()), "dddddddddddd"};
    ASSERT_EQ(::symlink(victim.c_str(), path("rules.json.tmp-aaaaaaaaaaaa").c_str()), 0);
    ASSERT_EQ(::symlink(never_made.c_str(), path("rules.json.tmp-bbbbbbbbbbbb").c_str()), 0);
    ASSERT_EQ(::symlink(victim.c_str(), path("rules.json.tmp-cccccccccccc").c_str()), 0);
    ASSERT_EQ(::symlink(victim.c_str(), path("rules.json.tmp-" + tried[3]).c_str()), 0);

    const auto store = store_trying(tried);
    EXPECT_EQ(store->write_file_atomically(path("rules.json"), "[]"), std::nullopt);
    EXPECT_EQ(test::read_file(victim), "not yours");
    EXPECT_FALSE(test::exists(never_made));
    EXPECT_EQ(store->read_file(path("rules.json")), "[]");
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(path("rules.json"))));
    // The planted links stay where they are; the store made no file of its own at their names.
    for (const char* planted : {"aaaaaaaaaaaa", "bbbbbbbbbbbb", "cccccccccccc"})
        EXPECT_TRUE(fs::is_symlink(path(std::string("rules.json.tmp-") + planted)));

    // A link at the target's own name is replaced, not written through.
    ASSERT_EQ(::symlink(victim.c_str(), path("log.json").c_str()), 0);
    EXPECT_EQ(makeSystemFileStore()->write_file_atomically(path("log.json"), "[]"), std::nullopt);
    EXPECT_EQ(test::read_file(victim), "not yours");
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(path("log.json"))));
}

TEST_F(FileStoreLinux, AWriteGivesUpWhenEveryNameItTriesIsTaken) {
    test::TempDir elsewhere;
    const std::string victim = elsewhere / "victim";
    test::write_file(victim, "not yours");
    ASSERT_FALSE(files->write_file_atomically(path("settings.json"), "{}"));
    ASSERT_EQ(::symlink(victim.c_str(), path("settings.json.tmp-eeeeeeeeeeee").c_str()), 0);
    const auto error =
        store_trying({"eeeeeeeeeeee"})->write_file_atomically(path("settings.json"), "{\"x\": 1}");
    ASSERT_TRUE(error);
    EXPECT_EQ(test::read_file(victim), "not yours");
    EXPECT_EQ(files->read_file(path("settings.json")), "{}");
}

TEST_F(FileStoreLinux, OnlyARegularFileOfASaneSizeIsRead) {
    test::write_file(path("small"), "[]");
    EXPECT_EQ(files->read_file(path("small")), "[]");

    ASSERT_EQ(::symlink(path("small").c_str(), path("link").c_str()), 0);
    ASSERT_EQ(::mkdir(path("folder").c_str(), 0700), 0);
    // Sparse: it takes no room on the disk, and reading it would take more memory than it has.
    {
        const int fd = ::open(path("huge").c_str(), O_WRONLY | O_CREAT, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(kMaxStoredFileBytes) + 1), 0);
        ::close(fd);
    }
    for (const char* refused : {"link", "folder", "huge"}) {
        EXPECT_EQ(files->read_file(path(refused)), std::nullopt) << refused;
        EXPECT_EQ(files->exists(path(refused)), true) << refused;
    }
}

TEST_F(FileStoreLinux, AFifoAtAFilesNameDoesNotHoldTheReadUp) {
    const std::string fifo = path("rules.json");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::promise<std::optional<std::string>> read;
    auto answer = read.get_future();
    std::thread reader([&] { read.set_value(files->read_file(fifo)); });
    if (answer.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        ADD_FAILURE() << "read_file never returned from a FIFO with no writer";
        // Let the reader go: a writer at the other end ends its wait.
        ::close(::open(fifo.c_str(), O_WRONLY));
    }
    reader.join();
    EXPECT_EQ(answer.get(), std::nullopt);
}

TEST_F(FileStoreLinux, LeftoverTemporaryFilesAreRemovedAndNothingElse) {
    const std::vector<std::string> leftovers = {
        "rules.json.tmp-0123456789ab", "log.json.tmp-abcdefghijkl",
        "settings.json.tmp-12345",     "log.json.archive-20260314-092653.tmp-zz0000000000",
        "rules.json.tmp1234-7",
    };
    const std::vector<std::string> kept = {
        "rules.json",
        "rules.json.unreadable-20260314-092653",
        "log.json.archive-20260314-092653",
        "notes.txt.tmp-0123456789ab",
        "rules.json.tmp-ABCDEFGHIJKL",
        "rules.json.tmp-short",
        "rules.json.tmp-",
        "settings.json.tmp-12345.bak",
        "morvenhalt.lock",
    };
    for (const auto& name : leftovers)
        test::write_file(path(name), "cut");
    for (const auto& name : kept)
        test::write_file(path(name), "kept");
    // A link among the leftovers goes, and what it points at stays.
    test::TempDir elsewhere;
    test::write_file(elsewhere / "target", "not yours");
    ASSERT_EQ(
        ::symlink((elsewhere / "target").c_str(), path("rules.json.tmp-link00000000").c_str()), 0);

    files->remove_temporary_files(folder.path(), {"rules.json", "log.json", "settings.json"});
    std::vector<std::string> expected = kept;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names(), expected);
    EXPECT_EQ(test::read_file(elsewhere / "target"), "not yours");
}

// The n-th save of the helper's save loop: its length and its one letter both follow from n.
bool is_one_whole_save(const std::string& text) {
    if (text.empty())
        return false;
    const unsigned letter = static_cast<unsigned>(text[0] - 'a');
    for (unsigned n = letter; n < 26u * 100000u; n += 26)
        if (text.size() == 1000 + (n * 7919) % 200000)
            return text.find_first_not_of(text[0]) == std::string::npos;
    return false;
}

TEST_F(FileStoreLinux, AProcessKilledWhileSavingLeavesAWholeFileAndOnlyItsOwnLeftovers) {
    const std::string target = path("log.json");
    std::mt19937 random(12345);
    std::optional<std::string> before;
    for (int round = 0; round < 40; ++round) {
        // Each round counts from a number of its own, so its first save is a text the file has
        // not held yet: once the file changes, the saver is in the middle of its loop.
        test::ChildProcess saver(FILES_HELPER_PATH,
                                 {"save", target, std::to_string(round * 1000 + 1)});
        ASSERT_GT(saver.pid(), 0);
        ASSERT_TRUE(test::wait_until([&] { return files->read_file(target) != before; }))
            << "round " << round << ": the saver never saved";
        // Anywhere in the middle of a save: every moment must leave the file whole.
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 20000));
        ASSERT_EQ(::kill(saver.pid(), SIGKILL), 0);
        const auto ended = saver.wait_for_end();
        ASSERT_TRUE(ended && WIFSIGNALED(*ended)) << "the saver did not end by the kill";
        const auto text = files->read_file(target);
        ASSERT_TRUE(text) << "round " << round;
        ASSERT_TRUE(is_one_whole_save(*text)) << "round " << round << ": " << text->size();
        before = text;
    }
    files->remove_temporary_files(folder.path(), {"log.json"});
    EXPECT_EQ(names(), std::vector<std::string>{"log.json"});
}

} // namespace
} // namespace morvenhalt
