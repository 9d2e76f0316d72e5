/*
 * Exercises the start-at-logon store on real files and the text of the desktop entry it writes.
 * The fixture redirects the configuration folder into a temporary one, and the tests enable,
 * disable and query the store, then compare its answers with what is on the disk. Success is an
 * empty optional and failure is the system's error text. The last test needs no store: it passes
 * awkward paths to autostart_entry_text() and has the desktop's validator read the results.
 */
#include "autostart_linux.h"
#include "production_ports.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

namespace morvenhalt {
namespace {

using test::ScopedEnv;
using test::TempDir;

std::vector<std::string> files_in(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code error;
    // The error_code overload makes a missing folder give an empty list instead of an exception.
    // The iteration order is unspecified, so the names are sorted before anyone compares them.
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The paths are derived from the same folder that XDG_CONFIG_HOME names, so the tests and the
// store agree on one entry. Nothing creates that folder in advance: a test that needs it
// beforehand makes it itself.
class AutoStart : public ::testing::Test {
  protected:
    std::string folder() const { return m_dir / "config/autostart"; }
    std::string entry() const { return folder() + "/morvenhalt.desktop"; }
    void write_entry(const std::string& text) {
        std::filesystem::create_directories(folder());
        test::write_file(entry(), text);
    }

    TempDir m_dir;
    ScopedEnv m_config{"XDG_CONFIG_HOME", m_dir / "config"};
    ScopedEnv m_home{"HOME", m_dir / "home"};
    std::shared_ptr<AutoStartStore> m_store = makeSystemAutoStartStore();
};

TEST_F(AutoStart, EnablingTwiceLeavesOneEntryThatStartsThisProgram) {
    ASSERT_EQ(m_store->enable(), std::nullopt);
    ASSERT_EQ(m_store->enable(), std::nullopt);

    // The whole folder is compared, so a second entry or a leftover temporary file would fail this
    // too.
    EXPECT_EQ(files_in(folder()), std::vector<std::string>{"morvenhalt.desktop"});
    const std::string executable = executablePath().path;
    EXPECT_EQ(test::read_file(entry()), autostart_entry_text(executable));
    // The plain path fits between the quotes only as long as the test program's own path has no
    // character that needs escaping.
    EXPECT_NE(test::read_file(entry())->find("\nExec=\"" + executable + "\"\n"), std::string::npos);
    EXPECT_TRUE(m_store->is_enabled());
    struct stat info {};
    ASSERT_EQ(::stat(folder().c_str(), &info), 0);
    // The mask drops the file type bits that st_mode also carries.
    EXPECT_EQ(info.st_mode & 0777, 0700u) << "a folder we create is the user's alone";
}

TEST_F(AutoStart, DisablingRemovesTheEntryAndNothingElse) {
    std::filesystem::create_directories(folder());
    test::write_file(folder() + "/other.desktop", "[Desktop Entry]\n");
    ASSERT_EQ(m_store->enable(), std::nullopt);

    EXPECT_EQ(m_store->disable(), std::nullopt);
    EXPECT_FALSE(m_store->is_enabled());
    EXPECT_EQ(files_in(folder()), std::vector<std::string>{"other.desktop"});
    EXPECT_EQ(test::read_file(folder() + "/other.desktop"), "[Desktop Entry]\n");
}

TEST_F(AutoStart, DisablingWithNoEntrySucceeds) {
    // First there is no autostart folder at all, then an empty one; both count as already
    // disabled.
    EXPECT_EQ(m_store->disable(), std::nullopt);
    std::filesystem::create_directories(folder());
    EXPECT_EQ(m_store->disable(), std::nullopt);
    EXPECT_FALSE(m_store->is_enabled());
}

TEST_F(AutoStart, CountsAnEntryOfThatNameUnlessItIsHidden) {
    // Only the key Hidden with the value true, in the [Desktop Entry] group, switches an entry
    // off. Spaces around key and value don't matter, X-Hidden is another key, and Hidden in a
    // later group says nothing about the entry. An empty file still counts as enabled.
    const struct {
        const char* text;
        bool enabled;
    } cases[] = {
        {"[Desktop Entry]\nType=Application\nExec=/somewhere/else/morvenhalt\n", true},
        {"", true},
        {"[Desktop Entry]\nExec=/x\nHidden=true\n", false},
        {"[Desktop Entry]\n  Hidden = true  \n", false},
        {"[Desktop Entry]\nHidden=false\n", true},
        {"[Desktop Entry]\nX-Hidden=true\n", true},
        {"[Desktop Entry]\nExec=/x\n[Desktop Action other]\nHidden=true\n", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("entry: ") + c.text);
        write_entry(c.text);
        EXPECT_EQ(m_store->is_enabled(), c.enabled);
    }
    // The file has to go first, because a folder can't be created at a path that a file holds.
    std::filesystem::remove(entry());
    std::filesystem::create_directories(entry());
    EXPECT_FALSE(m_store->is_enabled()) << "a folder of that name is no entry";
}

TEST_F(AutoStart, UsesTheConfigFolderInHomeWithoutAnAbsoluteXdgConfigHome) {
    for (const std::optional<std::string>& config : {std::optional<std::string>{}, {"relative"}}) {
        SCOPED_TRACE(config.value_or("(unset)"));
        // The store was made before this change, so it passes only if it reads the variable at
        // each call instead of keeping the folder it first saw.
        ScopedEnv unset("XDG_CONFIG_HOME", config);
        const std::string expected = m_dir / "home/.config/autostart/morvenhalt.desktop";
        ASSERT_EQ(m_store->enable(), std::nullopt);
        EXPECT_TRUE(test::exists(expected));
        EXPECT_TRUE(m_store->is_enabled());
        // Removing the entry gives the second round a clean start; otherwise the first round's
        // file would satisfy its check.
        ASSERT_EQ(m_store->disable(), std::nullopt);
        EXPECT_FALSE(test::exists(expected));
    }
}

TEST_F(AutoStart, GivesTheSystemsErrorText) {
    // With a plain file at "config", the path config/autostart runs through something that is no
    // folder, which gives ENOTDIR on creation. For removal the same state just means that no entry
    // exists.
    test::write_file(m_dir / "config", "a file where the folder should be");
    EXPECT_EQ(m_store->enable(), std::string(std::strerror(ENOTDIR)));
    EXPECT_EQ(m_store->disable(), std::nullopt) << "there is no entry to remove";
    EXPECT_FALSE(m_store->is_enabled());

    // The remaining part switches to another user, which takes root.
    if (::geteuid() != 0) {
        return;
    }
    // A folder that only root may write to, as seen by another user.
    ASSERT_EQ(::chmod(m_dir.path().c_str(), 0755), 0);
    // The file from the first part is replaced by real folders owned by root. Mode 0755 on each
    // level lets another user walk down to the autostart folder but not write in it, so the
    // failure comes from the write and not from the way there.
    ASSERT_EQ(::unlink((m_dir / "config").c_str()), 0);
    std::filesystem::create_directories(folder());
    ASSERT_EQ(::chmod(folder().c_str(), 0755), 0);
    ASSERT_EQ(::chmod((m_dir / "config").c_str(), 0755), 0);
    const auto seen = test::run_as_nobody([&] {
        auto store = makeSystemAutoStartStore();
        // Error and state come back joined in one string; a false is_enabled() shows as "|0" at
        // its end.
        return store->enable().value_or("none") + "|" + std::to_string(store->is_enabled());
    });
    // The file and the system's text.
    ASSERT_TRUE(seen);
    EXPECT_NE(seen->find(entry()), std::string::npos) << *seen;
    EXPECT_TRUE(seen->ends_with(": " + std::string(std::strerror(EACCES)) + "|0")) << *seen;
}

TEST(AutoStartEntry, QuotesTheExecutablePathByTheDesktopEntryRules) {
    // Two layers of escaping add up. A quote in a"b first becomes \" for the quoted argument, then
    // its backslash is doubled for the string value, giving a\\"b in the file. A single backslash
    // thus ends up as four. A percent sign is doubled because it would start a field code, while '
    // ; & | < > stay as they are inside the quotes.
    const struct {
        std::string path;
        std::string exec;
    } cases[] = {
        {"/opt/morvenhalt/morvenhalt", R"(Exec="/opt/morvenhalt/morvenhalt")"},
        {"/opt/My Apps/morvenhalt", R"(Exec="/opt/My Apps/morvenhalt")"},
        {"/opt/a\"b/morvenhalt", R"(Exec="/opt/a\\"b/morvenhalt")"},
        {"/opt/a\\b/morvenhalt", R"(Exec="/opt/a\\\\b/morvenhalt")"},
        {"/opt/$HOME/morvenhalt", R"(Exec="/opt/\\$HOME/morvenhalt")"},
        {"/opt/`id`/morvenhalt", R"(Exec="/opt/\\`id\\`/morvenhalt")"},
        {"/opt/100%/morvenhalt", R"(Exec="/opt/100%%/morvenhalt")"},
        {"/opt/it's;&|<>/morvenhalt", R"(Exec="/opt/it's;&|<>/morvenhalt")"},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const std::string text = autostart_entry_text(c.path);
        // The newlines on both sides make this match a complete line, so nothing may follow the
        // closing quote.
        EXPECT_NE(text.find("\n" + c.exec + "\n"), std::string::npos) << text;
        // The desktop's own checker accepts every one of them.
        const std::string file = dir / "morvenhalt.desktop";
        test::write_file(file, text);
        const auto check =
            test::run_with_environment(DESKTOP_FILE_VALIDATE, {file}, test::our_environment());
        EXPECT_EQ(check.exit_code, 0) << check.output;
    }
}

} // namespace
} // namespace morvenhalt
