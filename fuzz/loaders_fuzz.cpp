// Feeds arbitrary bytes to the three file loaders, then checks that what they loaded survives a
// save and a second load unchanged: a file the program wrote must always read back as written.

#include "records.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

template <typename T, typename Decode, typename Encode>
void round_trip(std::string_view text, Decode decode, Encode encode) {
    T first{};
    decode(text, first);
    const auto written = encode(first);
    if (!written)
        return; // a number that JSON cannot carry is never written
    T second{};
    decode(*written, second);
    const auto rewritten = encode(second);
    if (!rewritten || *rewritten != *written)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace morvenhalt;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    round_trip<std::vector<Rule>>(
        text, [](std::string_view t, std::vector<Rule>& r) { decode_rules_file(t, r); },
        [](const std::vector<Rule>& r) { return encode_rules(r, JsonLayout::Pretty); });
    round_trip<std::vector<LogEntry>>(
        text, [](std::string_view t, std::vector<LogEntry>& l) { decode_log_file(t, l); },
        [](const std::vector<LogEntry>& l) { return encode_log(l, JsonLayout::Pretty); });
    round_trip<Settings>(
        text, [](std::string_view t, Settings& s) { decode_settings_file(t, s); },
        [](const Settings& s) { return encode_settings(s, JsonLayout::Pretty); });
    return 0;
}
