#include "storage.h"

#include "app.h"
#include "xdg_folders.h"

#include <filesystem>

namespace morvenhalt {
namespace {

std::filesystem::path from_utf8(const std::string& text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

std::string to_utf8(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

#ifdef _WIN32
constexpr const char* kNoHomeReason = "%USERPROFILE% is not defined";
#else
constexpr const char* kNoHomeReason = "$HOME is not defined";
#endif

// The roaming application-data folder: APPDATA on Windows; on Linux APPDATA when set (so the
// program can be pointed elsewhere the same way on both), else the XDG configuration folder.
std::string configBase(Environment& environment) {
    if (auto value = environment.get("APPDATA"); !value.empty())
        return value;
#ifndef _WIN32
    if (auto config = xdg_config_home(environment); !config.empty())
        return config;
#endif
    return homeFolder(environment);
}

} // namespace

std::string joinPath(const std::string& base, const std::string& name) {
    return to_utf8((from_utf8(base) / from_utf8(name)).lexically_normal());
}

std::string parentPath(const std::string& path) {
    return to_utf8(from_utf8(path).parent_path());
}

std::string homeFolder(Environment& environment) {
    if (auto value = environment.get("USERPROFILE"); !value.empty())
        return value;
#ifndef _WIN32
    if (auto value = environment.get("HOME"); !value.empty())
        return value;
#endif
    return {};
}

StoragePaths prepareStorage(Environment& environment, FileStore& files, Diagnostics& diagnostics,
                            InstanceLock* lock) {
    std::string base = configBase(environment);
    if (base.empty()) {
        diagnostics.line(std::string("Warning: Could not get APPDATA or user home dir, using "
                                     "current dir: ") +
                         kNoHomeReason);
        base.assign(1, '.');
    }
    StoragePaths paths;
    paths.folder = joinPath(base, "Morvenhalt");
    // The rules and the log tell what the user runs and when: no other account reads them.
    files.create_directories(paths.folder);
    files.make_private(paths.folder);
    if (lock) {
        const InstanceLockResult taken = lock->take(paths.folder);
        if (taken.state == InstanceLockState::HeldElsewhere)
            paths.owned = false;
        else if (taken.state == InstanceLockState::Unavailable)
            // A folder where no lock can be made is one where no other copy can hold one either.
            diagnostics.line("Warning: Could not lock the storage folder " + paths.folder + ": " +
                             taken.reason);
    }
    if (paths.owned) {
        if (const std::string home = homeFolder(environment); !home.empty())
            migrateOldFiles(home, paths.folder, files, diagnostics);
        files.remove_temporary_files(paths.folder, {"rules.json", "log.json", "settings.json"});
    }
    paths.rules = joinPath(paths.folder, "rules.json");
    paths.log = joinPath(paths.folder, "log.json");
    paths.settings = joinPath(paths.folder, "settings.json");
    return paths;
}

void migrateOldFiles(const std::string& home, const std::string& storage, FileStore& files,
                     Diagnostics& diagnostics) {
    static constexpr std::pair<const char*, const char*> kPairs[] = {
        {"morven_halt_rules.json", "rules.json"},
        {"morven_halt_log.json", "log.json"},
        {"morven_halt_settings.json", "settings.json"},
    };
    for (const auto& [old_name, new_name] : kPairs) {
        const std::string old_path = joinPath(home, old_name);
        const std::string new_path = joinPath(storage, new_name);
        if (files.exists(old_path) != std::optional<bool>(true))
            continue;
        // Move only onto nothing: an existing file, or one that cannot be examined, stays.
        if (files.exists(new_path) != std::optional<bool>(false))
            continue;
        if (auto error = files.rename(old_path, new_path))
            diagnostics.line("Warning: Failed to migrate " + old_path + " -> " + new_path + ": " +
                             *error);
    }
}

std::string datedNameBeside(FileStore& files, const std::string& path, const std::string& suffix,
                            const Time& now) {
    // "2026-03-14T09:26:53+03:00" gives "20260314-092653".
    const std::string stamp = format_rfc3339_seconds(now);
    const std::string base = path + suffix + stamp.substr(0, 4) + stamp.substr(5, 2) +
                             stamp.substr(8, 2) + "-" + stamp.substr(11, 2) + stamp.substr(14, 2) +
                             stamp.substr(17, 2);
    std::string name = base;
    // A name that cannot be examined counts as taken: nothing may be moved over it.
    for (int n = 2; files.exists(name) != std::optional<bool>(false); ++n)
        name = base + "-" + std::to_string(n);
    return name;
}

SaveOutcome saveText(FileStore& files, Clock& clock, const std::string& path, SaveState& state,
                     const std::string* text) {
    SaveOutcome outcome;
    files.create_directories(parentPath(path));
    std::optional<std::string> error;
    if (!text)
        error = "the data holds a number that JSON cannot carry";
    if (!error && state.loaded != Loaded::Whole) {
        // What did not load is the user's, perhaps one comma away from mended: it is moved aside
        // before anything overwrites it. A rename, so that even a huge file costs nothing.
        if (files.exists(path) == std::optional<bool>(false)) {
            state.loaded = Loaded::Whole;
        } else {
            const std::string aside = datedNameBeside(files, path, ".unreadable-", clock.now());
            if (auto moved = files.rename(path, aside)) {
                error = "the file that did not load could not be kept aside: " + *moved;
            } else {
                outcome.kept_as = aside;
                outcome.kept_loaded = state.loaded;
                state.loaded = Loaded::Whole;
            }
        }
    }
    if (!error)
        error = files.write_file_atomically(path, *text);
    if (error) {
        if (!state.failing)
            outcome.failure = *error;
        state.failing = true;
    } else {
        outcome.recovered = state.failing;
        state.failing = false;
    }
    return outcome;
}

} // namespace morvenhalt
