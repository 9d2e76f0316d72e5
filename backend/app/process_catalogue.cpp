/*
 * Turns the list of running image names into a sorted catalogue with a closing-risk level for
 * each. The lower-cased name is the key throughout: it drops repeats, is looked up in the two name
 * lists and gives the sort order, while the entry keeps the spelling first met. A failed listing
 * gives an empty catalogue, the same as no processes.
 */
#include "app.h"

#include "unicode.h"

#include <algorithm>
#include <unordered_set>

namespace morvenhalt {

namespace {

// Compared with lower-cased names, so an entry with a capital letter would never match.
constexpr const char* kDangerNames[] = {"morvenhalt.exe", "csrss.exe",    "lsass.exe",
                                        "wininit.exe",    "winlogon.exe", "services.exe",
                                        "smss.exe",       "system",       "registry"};
constexpr const char* kWarningNames[] = {"explorer.exe", "dwm.exe",           "taskhostw.exe",
                                         "svchost.exe",  "runtimebroker.exe", "searchindexer.exe"};
constexpr const char* kDangerWarning =
    "Критический системный процесс. Закрытие может привести к сбою системы или синему экрану.";
constexpr const char* kWarningWarning =
    "Системный процесс. Закрытие может повлиять на работу интерфейса Windows.";

template <std::size_t N> bool contains(const char* const (&names)[N], const std::string& key) {
    return std::find(std::begin(names), std::end(names), key) != std::end(names);
}

} // namespace

// Takes no lock and reads no state: the catalogue is answered even while a rule runs.
std::vector<ProcessInfo> App::GetProcesses() {
    const auto names = m_ports.processes->list_image_names();
    if (!names)
        return {};
    std::vector<std::pair<std::string, ProcessInfo>> entries;
    std::unordered_set<std::string> seen;
    for (const std::string& name : *names) {
        if (name.empty())
            continue;
        std::string key = to_lower_utf8(name);
        // Game.exe followed by GAME.EXE leaves one entry, named Game.exe.
        if (!seen.insert(key).second)
            continue;
        ProcessInfo info{name, "safe", ""};
        // The danger list is tested first, so it would win for a name put in both.
        if (contains(kDangerNames, key))
            info = {name, "danger", kDangerWarning};
        else if (contains(kWarningNames, key))
            info = {name, "warning", kWarningWarning};
        entries.emplace_back(std::move(key), std::move(info));
    }
    // std::string compares as char, which may be signed; the order is that of the UTF-8 bytes.
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
        return std::lexicographical_compare(
            a.first.begin(), a.first.end(), b.first.begin(), b.first.end(), [](char x, char y) {
                // A signed char would put a Cyrillic name, whose first byte 0xD0 becomes -48,
                // ahead of 'a', 97.
                return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
            });
    });
    std::vector<ProcessInfo> result;
    result.reserve(entries.size());
    for (auto& entry : entries)
        result.push_back(std::move(entry.second));
    return result;
}

} // namespace morvenhalt
