/*
 * Makes the random ending of a temporary file's name and, in the other direction, decides from a
 * name alone whether it belongs to one of the given targets. Both sides share the alphabet and
 * length, so changing either constant also changes which leftovers are recognised.
 */
#include "temporary_files.h"

#include <mutex>
#include <random>

namespace morvenhalt {
namespace {

constexpr std::string_view kAlphabet = "0123456789abcdefghijklmnopqrstuvwxyz";
constexpr std::size_t kSuffixLength = 12;

// Ten digits hold any 32-bit number, up to 4294967295; empty text is refused.
bool all_digits(std::string_view text) {
    return !text.empty() && text.size() <= 10 &&
           text.find_first_not_of("0123456789") == std::string_view::npos;
}

} // namespace

std::string random_temporary_suffix() {
    // Concurrent calls on one std::random_device are not guaranteed to work, so callers take
    // turns.
    static std::mutex mutex;
    static std::random_device source;
    std::lock_guard guard(mutex);
    std::string suffix;
    for (std::size_t i = 0; i < kSuffixLength; ++i)
        suffix += kAlphabet[source() % kAlphabet.size()];
    return suffix;
}

bool is_temporary_file_name(std::string_view name, const std::vector<std::string>& files) {
    // The last ".tmp" splits the name, so a target that itself contains ".tmp" stays whole.
    const std::size_t at = name.rfind(".tmp");
    if (at == std::string_view::npos)
        return false;
    const std::string_view target = name.substr(0, at);
    bool ours = false;
    for (const std::string& file : files)
        ours = ours || target.starts_with(file);
    if (!ours)
        return false;
    const std::string_view rest = name.substr(at + 4);
    if (rest.starts_with('-')) {
        const std::string_view suffix = rest.substr(1);
        return (suffix.size() == kSuffixLength &&
                suffix.find_first_not_of(kAlphabet) == std::string_view::npos) ||
               all_digits(suffix);
    }
    // For "log.json.tmp812-3" the rest is "812-3": the dash at 3 separates "812" from "3", and
    // both must be digits.
    const std::size_t dash = rest.find('-');
    return dash != std::string_view::npos && all_digits(rest.substr(0, dash)) &&
           all_digits(rest.substr(dash + 1));
}

} // namespace morvenhalt
