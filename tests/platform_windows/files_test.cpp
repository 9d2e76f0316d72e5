/*
 * Checks the file store on real temporary folders, then the storage folder that prepareStorage
 * sets up on top of it. Paths are built as wide strings, passed to the store as UTF-8, and the
 * results are mostly checked by separate Windows calls, so that the store does not confirm itself.
 * For writes and renames an empty optional means success and a filled one carries the reason; for
 * reads an empty optional means that nothing was read. The storage tests also change environment
 * variables and the current directory, which belong to the whole process.
 */
#include "production_ports.h"
#include "storage.h"
#include "test_support.h"
#include "text_windows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace morvenhalt {
namespace {

using testing::TempFolder;

// Lists files and folders alike, in the order the file system gives them, so callers that expect
// several names have to sort. A folder that cannot be listed gives an empty list, the same as an
// empty folder.
std::vector<std::wstring> names_in(const std::wstring& folder) {
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        return names;
    }
    // FindFirstFileW has already filled in the first entry, so the body must run once before
    // FindNextFileW is asked for the next.
    do {
        const std::wstring name = found.cFileName;
        if (name != L"." && name != L"..") {
            names.push_back(name);
        }
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return names;
}

// Keeps the reported lines in order of arrival, so a test can check that nothing was reported or
// exactly how much was.
class CollectedDiagnostics final : public Diagnostics {
  public:
    void line(const std::string& text) override { lines.push_back(text); }
    std::vector<std::string> lines;
};

TEST(FileStore, WritesAndReadsBackUnderACyrillicFolder) {
    TempFolder folder;
    auto files = makeSystemFileStore();
    const std::string path = wide_to_utf8(folder.file(L"правила.json"));
    // The length is given because the text holds a zero byte, at which a plain C string would end.
    // Together with the mixed line ends it shows that the bytes are stored untranslated.
    const std::string bytes = std::string("[\n  {\"a\": \"Привет\"}\n]\r\n\0tail", 30);

    EXPECT_EQ(files->write_file_atomically(path, bytes), std::nullopt);
    EXPECT_EQ(testing::read_bytes(folder.file(L"правила.json")), bytes);
    EXPECT_EQ(files->read_file(path), bytes);
    // A single name in the folder means that the temporary file used for the write is gone.
    EXPECT_EQ(names_in(folder.path()), std::vector<std::wstring>{L"правила.json"});
}

TEST(FileStore, ReplacingAFileLeavesOnlyTheNewContentAndNoTemporaryFile) {
    TempFolder folder;
    auto files = makeSystemFileStore();
    const std::string path = wide_to_utf8(folder.file(L"log.json"));
    // The old content is much longer than the new. Writing "[]" over it in place without cutting
    // the file would leave 4998 old bytes behind.
    testing::write_bytes(folder.file(L"log.json"), std::string(5000, 'x'));

    EXPECT_EQ(files->write_file_atomically(path, "[]"), std::nullopt);
    EXPECT_EQ(files->read_file(path), "[]");
    EXPECT_EQ(files->write_file_atomically(path, ""), std::nullopt);
    // An empty file reads as an empty string, which differs from the empty optional for a file
    // that cannot be read.
    EXPECT_EQ(files->read_file(path), "");
    EXPECT_EQ(names_in(folder.path()), std::vector<std::wstring>{L"log.json"});
}

TEST(FileStore, AFailedWriteLeavesThePreviousFileAndNoLeftovers) {
    TempFolder folder;
    auto files = makeSystemFileStore();
    // The target is a folder, which no file can replace.
    ASSERT_TRUE(CreateDirectoryW(folder.file(L"rules.json").c_str(), nullptr));
    const auto into_folder =
        files->write_file_atomically(wide_to_utf8(folder.file(L"rules.json")), "[]");
    ASSERT_TRUE(into_folder);
    EXPECT_FALSE(into_folder->empty()) << "the system's reason";
    // The listing shows that the folder is still there and that the failed attempt left no
    // temporary file beside it.
    EXPECT_EQ(names_in(folder.path()), std::vector<std::wstring>{L"rules.json"});

    // The folder does not exist: nothing is created.
    const auto missing_folder =
        files->write_file_atomically(wide_to_utf8(folder.file(L"нет\\settings.json")), "{}");
    EXPECT_TRUE(missing_folder);
    EXPECT_FALSE(testing::file_exists(folder.file(L"нет\\settings.json")));
}

TEST(FileStore, ReadingWhatIsNotThereGivesNothing) {
    TempFolder folder;
    auto files = makeSystemFileStore();
    EXPECT_EQ(files->read_file(wide_to_utf8(folder.file(L"missing.json"))), std::nullopt);
    // A folder exists but has no content to read, so it gives the same empty result as a missing
    // file.
    EXPECT_EQ(files->read_file(wide_to_utf8(folder.path())), std::nullopt);
}

TEST(FileStore, CreatesEveryMissingFolderOfAPath) {
    TempFolder folder;
    auto files = makeSystemFileStore();
    const std::wstring deep = folder.file(L"один\\два\\три");
    files->create_directories(wide_to_utf8(deep));
    EXPECT_EQ(GetFileAttributesW(deep.c_str()) & FILE_ATTRIBUTE_DIRECTORY,
              static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY));
    // Again, and with forward slashes and a trailing separator: nothing changes, nothing fails.
    files->create_directories(wide_to_utf8(folder.path() + L"/один/два/три/"));
    // One entry shows that the second spelling of the path led to the same folder and did not make
    // another.
    EXPECT_EQ(names_in(folder.file(L"один\\два")), std::vector<std::wstring>{L"три"});
}

TEST(FileStore, ExistsTellsMissingApartFromPresent) {
    TempFolder folder;
    auto files = makeSystemFileStore();
    testing::write_bytes(folder.file(L"есть.json"), "1");
    EXPECT_EQ(files->exists(wide_to_utf8(folder.file(L"есть.json"))), std::optional<bool>(true));
    EXPECT_EQ(files->exists(wide_to_utf8(folder.path())), std::optional<bool>(true));
    EXPECT_EQ(files->exists(wide_to_utf8(folder.file(L"нет.json"))), std::optional<bool>(false));
    // Here the parent folder is missing too, for which Windows reports a different error than for
    // a missing file. Both must come out as a definite "no" and not as an empty optional.
    EXPECT_EQ(files->exists(wide_to_utf8(folder.file(L"нет\\нет.json"))),
              std::optional<bool>(false));
}

TEST(FileStore, RenameMovesTheFileWhole) {
    TempFolder folder;
    auto files = makeSystemFileStore();
    testing::write_bytes(folder.file(L"старый.json"), "old");
    EXPECT_EQ(files->rename(wide_to_utf8(folder.file(L"старый.json")),
                            wide_to_utf8(folder.file(L"новый.json"))),
              std::nullopt);
    EXPECT_FALSE(testing::file_exists(folder.file(L"старый.json")));
    EXPECT_EQ(testing::read_bytes(folder.file(L"новый.json")), "old");
    // The source has already been moved away, so this second rename must report a failure.
    EXPECT_TRUE(files->rename(wide_to_utf8(folder.file(L"старый.json")),
                              wide_to_utf8(folder.file(L"x.json"))));
}

// A store that tries exactly these temporary names, in this order, and then repeats the last.
std::shared_ptr<FileStore> store_trying(std::vector<std::string> tried) {
    // The counter is shared because the callable may be copied, and each copy must go on from the
    // same position.
    auto next = std::make_shared<std::size_t>(0);
    return makeSystemFileStore([tried, next] {
        // With three names the calls use positions 0, 1, 2, 2, 2 and so on. The list must not be
        // empty: there would be no last name to repeat, and at() would throw.
        const std::string name = tried.at(std::min(*next, tried.size() - 1));
        ++*next;
        return name;
    });
}

TEST(FileStore, AFilePlantedAtATemporaryNameIsNeitherOpenedNorChanged) {
    TempFolder folder;
    testing::write_bytes(folder.file(L"rules.json.tmp-aaaaaaaaaaaa"), "planted");
    testing::write_bytes(folder.file(L"rules.json.tmp-bbbbbbbbbbbb"), "planted too");
    const std::string rules = wide_to_utf8(folder.file(L"rules.json"));

    // The first two names are taken, so the store has to move on to the third. That file then
    // becomes rules.json, which is why no file with the third name is left.
    const auto store = store_trying({"aaaaaaaaaaaa", "bbbbbbbbbbbb", "cccccccccccc"});
    EXPECT_EQ(store->write_file_atomically(rules, "[]"), std::nullopt);
    EXPECT_EQ(testing::read_bytes(folder.file(L"rules.json")), "[]");
    EXPECT_EQ(testing::read_bytes(folder.file(L"rules.json.tmp-aaaaaaaaaaaa")), "planted");
    EXPECT_EQ(testing::read_bytes(folder.file(L"rules.json.tmp-bbbbbbbbbbbb")), "planted too");
    EXPECT_FALSE(testing::file_exists(folder.file(L"rules.json.tmp-cccccccccccc")));

    // When every name it tries is taken, the write fails and touches nothing.
    EXPECT_TRUE(store_trying({"aaaaaaaaaaaa"})->write_file_atomically(rules, "[1]"));
    EXPECT_EQ(testing::read_bytes(folder.file(L"rules.json")), "[]");
    EXPECT_EQ(testing::read_bytes(folder.file(L"rules.json.tmp-aaaaaaaaaaaa")), "planted");
}

TEST(FileStore, AFileLargerThanAnyStoredOneIsNotRead) {
    TempFolder folder;
    const std::wstring huge = folder.file(L"log.json");
    {
        HANDLE file = CreateFileW(huge.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        LARGE_INTEGER size{};
        // One byte above the limit, the smallest size that must be refused. Moving the file
        // pointer and setting the end there gives the file its size without writing the content.
        size.QuadPart = static_cast<LONGLONG>(kMaxStoredFileBytes) + 1;
        ASSERT_TRUE(SetFilePointerEx(file, size, nullptr, FILE_BEGIN));
        ASSERT_TRUE(SetEndOfFile(file));
        // The file was opened without sharing, so it must be closed before the read below;
        // otherwise the read would fail for that reason and not for the size.
        CloseHandle(file);
    }
    auto files = makeSystemFileStore();
    EXPECT_EQ(files->read_file(wide_to_utf8(huge)), std::nullopt);
    // Shows that the file is there, so the empty read comes from its size and is not mistaken for
    // a missing file.
    EXPECT_EQ(files->exists(wide_to_utf8(huge)), std::optional<bool>(true));
}

TEST(FileStore, LeftoverTemporaryFilesAreRemovedAndNothingElse) {
    TempFolder folder;
    // Three forms a leftover can take: a stored name with ".tmp-" and twelve characters, the same
    // after an archive suffix, and ".tmp" followed by two numbers joined by a dash.
    const std::vector<std::wstring> leftovers = {
        L"rules.json.tmp-0123456789ab",
        L"log.json.archive-20260314-092653.tmp-zzzzzzzzzzzz",
        L"settings.json.tmp4242-17",
    };
    // Each of these misses one condition: the first two have no temporary ending, notes.txt is not
    // among the names passed in, and the last has a letter where the number should be.
    std::vector<std::wstring> kept = {
        L"rules.json",
        L"rules.json.unreadable-20260314-092653",
        L"notes.txt.tmp-0123456789ab",
        L"settings.json.tmp4242-x",
    };
    for (const auto& name : leftovers) {
        testing::write_bytes(folder.file(name), "cut");
    }
    for (const auto& name : kept) {
        testing::write_bytes(folder.file(name), "kept");
    }
    makeSystemFileStore()->remove_temporary_files(wide_to_utf8(folder.path()),
                                                  {"rules.json", "log.json", "settings.json"});
    auto names = names_in(folder.path());
    // The order of a listing is not guaranteed, so both lists are sorted before they are compared.
    std::sort(names.begin(), names.end());
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(names, kept);
}

// The storage folder of the engine, resolved from a Cyrillic APPDATA, with this build's
// environment and file store: the folder is made there and files of the older layout move in.
TEST(StorageFolder, LivesUnderACyrillicAppDataAndTakesInTheOldFiles) {
    TempFolder appdata;
    TempFolder home;
    // Both variables must be set before prepareStorage runs: the first decides where the folder
    // goes, the second where the old files are looked for.
    testing::ScopedEnvironment set_appdata(L"APPDATA", appdata.path());
    testing::ScopedEnvironment set_profile(L"USERPROFILE", home.path());
    testing::write_bytes(home.file(L"morven_halt_rules.json"), "[1]");

    auto environment = makeSystemEnvironment();
    auto files = makeSystemFileStore();
    CollectedDiagnostics diagnostics;
    const StoragePaths paths = prepareStorage(*environment, *files, diagnostics);

    EXPECT_EQ(paths.folder, wide_to_utf8(appdata.file(L"Morvenhalt")));
    EXPECT_EQ(paths.rules, wide_to_utf8(appdata.file(L"Morvenhalt\\rules.json")));
    // Making the folder and moving the old file is the normal course and reports nothing.
    EXPECT_TRUE(diagnostics.lines.empty());
    EXPECT_EQ(testing::read_bytes(appdata.file(L"Morvenhalt\\rules.json")), "[1]");
    EXPECT_FALSE(testing::file_exists(home.file(L"morven_halt_rules.json")));

    SaveState state;
    const std::string text = "{}";
    // Saves through the engine's own function to show that the prepared folder can be written to
    // at once and that the path it returned works for both writing and reading.
    const SaveOutcome saved = saveText(*files, *makeSystemClock(), paths.settings, state, &text);
    EXPECT_FALSE(saved.failure);
    EXPECT_EQ(testing::read_bytes(appdata.file(L"Morvenhalt\\settings.json")), "{}");
    EXPECT_EQ(files->read_file(paths.settings), "{}");
}

TEST(StorageFolder, FallsBackToTheProfileAndThenTheCurrentFolder) {
    TempFolder home;
    testing::ScopedEnvironment no_appdata(L"APPDATA", std::nullopt);
    testing::ScopedEnvironment set_profile(L"USERPROFILE", home.path());
    auto environment = makeSystemEnvironment();
    auto files = makeSystemFileStore();
    CollectedDiagnostics diagnostics;
    EXPECT_EQ(prepareStorage(*environment, *files, diagnostics).folder,
              wide_to_utf8(home.file(L"Morvenhalt")));

    TempFolder current;
    wchar_t previous[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, previous);
    ASSERT_TRUE(SetCurrentDirectoryW(current.path().c_str()));
    // Covers the earlier setting of the same variable. Being declared later it is destroyed first,
    // so the two changes end in reverse order.
    testing::ScopedEnvironment no_profile(L"USERPROFILE", std::nullopt);
    const StoragePaths paths = prepareStorage(*environment, *files, diagnostics);
    const bool made_here =
        GetFileAttributesW(current.file(L"Morvenhalt").c_str()) != INVALID_FILE_ATTRIBUTES;
    // Left before the checks, so that a failing ASSERT cannot keep later tests in this folder, and
    // the folder is free to be removed.
    SetCurrentDirectoryW(previous);
    // The path is relative in this case, so it means the right place only while the current
    // directory stays the same.
    EXPECT_EQ(paths.folder, "Morvenhalt");
    EXPECT_EQ(paths.rules, "Morvenhalt\\rules.json");
    EXPECT_TRUE(made_here);
    // The same collector served both calls, so a single line also shows that falling back to the
    // profile was silent. The count must hold before the first line is read.
    ASSERT_EQ(diagnostics.lines.size(), 1u);
    EXPECT_NE(diagnostics.lines[0].find("using current dir"), std::string::npos);
}

} // namespace
} // namespace morvenhalt
