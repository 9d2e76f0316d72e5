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

StoragePaths prepareStorage(Environment& environment, FileStore& files, Diagnostics& diagnostics) {
    std::string base = configBase(environment);
    if (base.empty()) {
        diagnostics.line(std::string("Warning: Could not get APPDATA or user home dir, using "
                                     "current dir: ") +
                         kNoHomeReason);
        base.assign(1, '.');
    }
    StoragePaths paths;
    paths.folder = joinPath(base, "Morvenhalt");
    files.create_directories(paths.folder);
    if (const std::string home = homeFolder(environment); !home.empty())
        migrateOldFiles(home, paths.folder, files, diagnostics);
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

void saveText(FileStore& files, const std::string& path, const std::optional<std::string>& text) {
    files.create_directories(parentPath(path));
    // A text that could not be encoded is not written; a failed write changes nothing on disk and
    // the next save writes the file again.
    if (text)
        (void)files.write_file_atomically(path, *text);
}

} // namespace morvenhalt
