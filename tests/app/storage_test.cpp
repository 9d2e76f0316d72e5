// Where the files live, and moving the older layout's files into that folder.

#include "fakes.h"
#include "storage.h"

#include <gtest/gtest.h>

namespace morvenhalt {
namespace {

using testing::FakeDiagnostics;
using testing::FakeEnvironment;
using testing::FakeFiles;

// One row of the table: the variables that exist, the folder they must lead to, and whether the
// fallback to the current directory has to be reported.
struct FolderCase {
    std::map<std::string, std::string> variables;
    std::string expected_folder;
    bool expects_warning;
};

TEST(StorageFolder, FollowsTheEnvironment) {
#ifdef _WIN32
    // On Windows APPDATA wins over USERPROFILE, and the profile folder is used directly, with no
    // .config level between. With neither set the result is the relative folder "Morvenhalt".
    const FolderCase cases[] = {
        {{{"APPDATA", "C:\\Users\\u\\AppData\\Roaming"}, {"USERPROFILE", "C:\\Users\\u"}},
         "C:\\Users\\u\\AppData\\Roaming\\Morvenhalt",
         false},
        {{{"USERPROFILE", "C:\\Users\\u"}}, "C:\\Users\\u\\Morvenhalt", false},
        {{}, "Morvenhalt", true},
    };
#else
    // The order here is APPDATA, then an absolute XDG_CONFIG_HOME, then HOME with .config added,
    // then USERPROFILE without it. With a relative "xdg" and no HOME, the search therefore goes on
    // to /profile/Morvenhalt.
    const FolderCase cases[] = {
        {{{"APPDATA", "/data"}, {"XDG_CONFIG_HOME", "/xdg"}, {"HOME", "/home/u"}},
         "/data/Morvenhalt",
         false},
        {{{"XDG_CONFIG_HOME", "/xdg"}, {"HOME", "/home/u"}}, "/xdg/Morvenhalt", false},
        {{{"HOME", "/home/u"}}, "/home/u/.config/Morvenhalt", false},
        // A relative XDG_CONFIG_HOME is ignored, as the autostart entry ignores it.
        {{{"XDG_CONFIG_HOME", "xdg"}, {"HOME", "/home/u"}}, "/home/u/.config/Morvenhalt", false},
        {{{"XDG_CONFIG_HOME", "xdg"}, {"USERPROFILE", "/profile"}}, "/profile/Morvenhalt", false},
        {{{"USERPROFILE", "/profile"}}, "/profile/Morvenhalt", false},
        {{}, "Morvenhalt", true},
    };
#endif
    // The fakes are built anew for each row, since folders and warnings recorded for one row would
    // otherwise be counted in the next.
    for (const FolderCase& c : cases) {
        FakeEnvironment environment;
        environment.variables = c.variables;
        FakeFiles files;
        FakeDiagnostics diagnostics;
        const StoragePaths paths = prepareStorage(environment, files, diagnostics);
        EXPECT_EQ(paths.folder, c.expected_folder);
        // The three file paths are derived from the expected folder and not from paths.folder, so
        // a wrong folder cannot agree with itself here.
        EXPECT_EQ(paths.rules, joinPath(c.expected_folder, "rules.json"));
        EXPECT_EQ(paths.log, joinPath(c.expected_folder, "log.json"));
        EXPECT_EQ(paths.settings, joinPath(c.expected_folder, "settings.json"));
        // An empty list must end the test here, because front() on an empty container is
        // undefined. The storage folder has to be the first one recorded.
        ASSERT_FALSE(files.folders.empty());
        EXPECT_EQ(files.folders.front(), c.expected_folder);
        if (c.expects_warning) {
            ASSERT_EQ(diagnostics.lines.size(), 1u);
            // rfind with position 0 can match just at the start, so a result of 0 means "begins
            // with". Whatever follows the prefix is left unchecked.
            EXPECT_EQ(diagnostics.lines[0].rfind("Warning: Could not get APPDATA or user home dir, "
                                                 "using current dir: ",
                                                 0),
                      0u);
        } else {
            EXPECT_TRUE(diagnostics.lines.empty());
        }
    }
}

// USERPROFILE gives both ends of the move here: the old file lies directly in /profile and the new
// one belongs in /profile/Morvenhalt. APPDATA and HOME are not set, so neither is needed for
// finding old files.
TEST(StorageFolder, OldFilesInTheHomeFolderAreStillMigratedWhenAppDataIsEmpty) {
    FakeEnvironment environment;
    environment.variables["USERPROFILE"] = "/profile";
    FakeFiles files;
    FakeDiagnostics diagnostics;
    files.files[joinPath("/profile", "morven_halt_rules.json")] = "[]";
    const StoragePaths paths = prepareStorage(environment, files, diagnostics);
    // The old name must be gone as well as the new one filled; a copy that kept the original would
    // not pass.
    EXPECT_EQ(files.files.count(joinPath("/profile", "morven_halt_rules.json")), 0u);
    EXPECT_EQ(files.files.at(paths.rules), "[]");
}

// Without any variable the storage folder is relative to the current directory, but that directory
// must not be taken for the home folder: an old file lying in "." keeps its name.
TEST(StorageFolder, NoHomeFolderMeansNoMigration) {
    FakeEnvironment environment;
    FakeFiles files;
    FakeDiagnostics diagnostics;
    files.files[joinPath(".", "morven_halt_rules.json")] = "[]";
    prepareStorage(environment, files, diagnostics);
    EXPECT_EQ(files.files.count(joinPath(".", "morven_halt_rules.json")), 1u);
}

// Calls migrateOldFiles directly with fixed folders, so these tests do not depend on how the
// environment is read. The tests prepare files and failures in the fakes, call migrate() once and
// then look at the same fakes.
class Migration : public ::testing::Test {
  protected:
    std::string old_path(const char* name) { return joinPath("/home/u", name); }
    std::string new_path(const char* name) { return joinPath("/store", name); }
    void migrate() { migrateOldFiles("/home/u", "/store", files, diagnostics); }

    FakeFiles files;
    FakeDiagnostics diagnostics;
};

TEST_F(Migration, MovesEachOldFileWhoseNewFileIsMissing) {
    files.files[old_path("morven_halt_rules.json")] = "rules";
    files.files[old_path("morven_halt_log.json")] = "log";
    files.files[old_path("morven_halt_settings.json")] = "settings";
    migrate();
    // Comparing the whole map checks three things at once: each content arrived under its matching
    // new name, no old name is left, and no extra file appeared.
    EXPECT_EQ(files.files, (std::map<std::string, std::string>{
                               {new_path("rules.json"), "rules"},
                               {new_path("log.json"), "log"},
                               {new_path("settings.json"), "settings"},
                           }));
    EXPECT_TRUE(diagnostics.lines.empty());
}

TEST_F(Migration, LeavesBothAloneWhenTheNewFileExistsOrCannotBeExamined) {
    files.files[old_path("morven_halt_rules.json")] = "old rules";
    files.files[new_path("rules.json")] = "new rules";
    files.files[old_path("morven_halt_log.json")] = "old log";
    // When it cannot be told whether the new file exists, it counts as existing, because a move
    // could overwrite it. The old log must then stay where it is.
    files.unexaminable.insert(new_path("log.json"));
    migrate();
    EXPECT_EQ(files.files.at(old_path("morven_halt_rules.json")), "old rules");
    EXPECT_EQ(files.files.at(new_path("rules.json")), "new rules");
    EXPECT_EQ(files.files.at(old_path("morven_halt_log.json")), "old log");
    EXPECT_EQ(files.files.count(new_path("log.json")), 0u);
}

TEST_F(Migration, AFailedMoveWarnsAndTheOtherPairsStillMove) {
    files.files[old_path("morven_halt_rules.json")] = "rules";
    files.files[old_path("morven_halt_log.json")] = "log";
    // The failure is tied to the source path, so the rules move fails while the log move, which
    // has another source, succeeds.
    files.failing_renames.insert(old_path("morven_halt_rules.json"));
    migrate();
    ASSERT_EQ(diagnostics.lines.size(), 1u);
    EXPECT_EQ(diagnostics.lines[0].rfind("Warning: Failed to migrate " +
                                             old_path("morven_halt_rules.json") + " -> " +
                                             new_path("rules.json") + ": ",
                                         0),
              0u);
    // A failed move leaves the old file in place with its content, so nothing is lost and the file
    // is still there to be moved.
    EXPECT_EQ(files.files.at(old_path("morven_halt_rules.json")), "rules");
    EXPECT_EQ(files.files.at(new_path("log.json")), "log");
}

} // namespace
} // namespace morvenhalt
