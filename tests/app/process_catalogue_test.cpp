// The catalogue of running programs: one entry per image name, sorted, with its safety class.

#include "fakes.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace morvenhalt {
namespace {

using testing::FakePorts;

// Compared in full with the Warning of each danger entry, so new wording in the program has to be
// repeated here.
constexpr const char* kCritical =
    "Критический системный процесс. Закрытие может привести к сбою системы или синему экрану.";
constexpr const char* kSystem =
    "Системный процесс. Закрытие может повлиять на работу интерфейса Windows.";

// An empty Warning is what marks an entry without one: the encoder then leaves the key out, as
// ASafeEntryHasNoWarningKey shows with a.exe.
ProcessInfo safe(const char* name) {
    return {name, "safe", ""};
}
ProcessInfo danger(const char* name) {
    return {name, "danger", kCritical};
}
ProcessInfo warning(const char* name) {
    return {name, "warning", kSystem};
}

class ProcessCatalogue : public ::testing::Test {
  protected:
    // Replaces the names in the fake and asks the app straight away, so one test can call it
    // repeatedly and each call sees its own list.
    std::vector<ProcessInfo> list(std::vector<std::string> names) {
        fakes.processes->names = std::move(names);
        return app->GetProcesses();
    }

    // Declared before app because members are initialised in this order and make_app needs the
    // fakes. On destruction app goes first.
    FakePorts fakes;
    std::unique_ptr<App> app = fakes.make_app();
};

// Names are compared in lower case but shown as the first process spells them. '_' lies between
// 'Z' and 'a' in ASCII, so _tool.exe comes before alpha.exe only in a lower-case comparison; in
// upper case it would follow zed.exe.
TEST_F(ProcessCatalogue, OneEntryPerNameSpelledAsTheFirstProcessSortedByLowerCase) {
    const struct {
        const char* name;
        std::vector<std::string> listed;
        std::vector<ProcessInfo> catalogue;
    } cases[] = {
        {"the same name several times",
         {"chrome.exe", "chrome.exe", "chrome.exe"},
         {safe("chrome.exe")}},
        {"names that differ in case only",
         {"Notepad.EXE", "notepad.exe", "NOTEPAD.exe"},
         {safe("Notepad.EXE")}},
        {"digits before letters, case ignored, a prefix first",
         {"zed.exe", "Beta.exe", "7zFM.exe", "alpha.exe", "beta", "_tool.exe"},
         {safe("7zFM.exe"), safe("_tool.exe"), safe("alpha.exe"), safe("beta"), safe("Beta.exe"),
          safe("zed.exe")}},
        {"names that cannot be read are left out", {"", "a.exe", ""}, {safe("a.exe")}},
        {"Cyrillic names fold their case and sort after Latin",
         {"Блокнот.exe", "блокнот.exe", "word.exe"},
         {safe("word.exe"), safe("Блокнот.exe")}},
        {"nothing readable", {"", ""}, {}},
        {"nothing listed", {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(list(c.listed), c.catalogue);
    }
}

// The whole name has to match, not a part of it: morvenhalt.exe is danger while morvenhalt is
// safe, and System is danger while system.exe is safe.
TEST_F(ProcessCatalogue, SystemProgramsCarryTheirClassAndWarningWhateverTheirCase) {
    EXPECT_EQ(
        list({"morvenhalt.exe", "System", "SvcHost.exe", "Registry", "system.exe", "EXPLORER.EXE",
              "morvenhalt"}),
        (std::vector<ProcessInfo>{warning("EXPLORER.EXE"), safe("morvenhalt"),
                                  danger("morvenhalt.exe"), danger("Registry"),
                                  warning("SvcHost.exe"), danger("System"), safe("system.exe")}));
}

// The names are given in lower case, so a listed name can be looked up in danger_names by plain
// comparison. One that is not found there has to be a warning.
TEST_F(ProcessCatalogue, TheTwoFixedTablesInFull) {
    const std::vector<std::string> danger_names = {"morvenhalt.exe", "csrss.exe",    "lsass.exe",
                                                   "wininit.exe",    "winlogon.exe", "services.exe",
                                                   "smss.exe",       "system",       "registry"};
    const std::vector<std::string> warning_names = {"explorer.exe",      "dwm.exe",
                                                    "taskhostw.exe",     "svchost.exe",
                                                    "runtimebroker.exe", "searchindexer.exe"};
    std::vector<std::string> all = danger_names;
    all.insert(all.end(), warning_names.begin(), warning_names.end());
    for (const ProcessInfo& info : list(all)) {
        const bool is_danger =
            std::find(danger_names.begin(), danger_names.end(), info.Name) != danger_names.end();
        EXPECT_EQ(info.SafeToClose, is_danger ? "danger" : "warning") << info.Name;
        EXPECT_EQ(info.Warning, is_danger ? kCritical : kSystem) << info.Name;
    }
    // Nine danger names and six warning names. Without this count an empty or shortened catalogue
    // would pass the loop above unnoticed.
    EXPECT_EQ(list(all).size(), 15u);
}

TEST_F(ProcessCatalogue, ASafeEntryHasNoWarningKey) {
    EXPECT_EQ(encode_processes(list({"a.exe", "dwm.exe"}), JsonLayout::Compact),
              R"([{"name":"a.exe","safe_to_close":"safe"},)"
              R"({"name":"dwm.exe","safe_to_close":"warning","warning":")" +
                  std::string(kSystem) + R"("}])");
}

// nullopt means that the listing itself failed, unlike the empty list of names used earlier. The
// page still gets an array, not null.
TEST_F(ProcessCatalogue, AFailedListingIsAnEmptyArray) {
    fakes.processes->names = std::nullopt;
    const auto catalogue = app->GetProcesses();
    EXPECT_TRUE(catalogue.empty());
    EXPECT_EQ(encode_processes(catalogue, JsonLayout::Compact), "[]");
}

TEST_F(ProcessCatalogue, NothingIsCachedBetweenCalls) {
    EXPECT_EQ(list({"a.exe"}), (std::vector<ProcessInfo>{safe("a.exe")}));
    EXPECT_EQ(list({"b.exe"}), (std::vector<ProcessInfo>{safe("b.exe")}));
}

} // namespace
} // namespace morvenhalt
