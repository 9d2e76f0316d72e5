/*
 * Walks UTF-8 text one code point at a time to check, repair, lower-case or compare it. The loops
 * share one pattern: decode_utf8 reads at a byte position and reports how many bytes to advance,
 * which is 1 after an invalid sequence, so a scan always moves forward. Changed code points go
 * back to bytes through append_utf8. Lower-casing beyond ASCII looks up a constant table of runs,
 * and key comparison adds two special folds on top of it.
 */
#include "unicode.h"

#include <algorithm>
#include <array>
#include <iterator>

namespace morvenhalt {
namespace {

// Covers the code points first, first + stride and so on up to last; each lowers by adding delta.
// With first 0x100, stride 2 and delta 1, 0x102 becomes 0x103 and 0x101 stays.
struct LowerRun {
    char32_t first;
    char32_t last;
    std::uint8_t stride;
    std::int32_t delta;
};

constexpr LowerRun kLowerRuns[] = {
#include "lowercase_table.inc"
};

} // namespace

// The caller must pass pos < text.size(), because the lead byte is read before any length check.
DecodedChar decode_utf8(std::string_view text, std::size_t pos) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(pos);
    if (lead < 0x80)
        return {lead, 1, true};
    std::size_t length;
    char32_t cp;
    char32_t min;
    // C0 and C1 could only start overlong two-byte forms, and F5 upwards would pass U+10FFFF, so
    // neither range is accepted as a lead.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, cp = lead & 0x1F, min = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, cp = lead & 0x0F, min = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, cp = lead & 0x07, min = 0x10000;
    } else {
        return {0xFFFD, 1, false};
    }
    if (pos + length > text.size())
        return {0xFFFD, 1, false};
    for (std::size_t i = 1; i < length; ++i) {
        const unsigned char next = byte(pos + i);
        if ((next & 0xC0) != 0x80)
            return {0xFFFD, 1, false};
        // Each continuation byte adds six bits: E2 82 AC starts as 0x2, grows to 0x82 and ends as
        // 0x20AC.
        cp = (cp << 6) | (next & 0x3F);
    }
    // Rejects overlong forms, such as E0 80 80 which decodes to 0 but needs at least 0x800, and
    // the surrogates, which UTF-8 may not encode.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return {0xFFFD, 1, false};
    return {cp, length, true};
}

void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

bool is_valid_utf8(std::string_view text) {
    for (std::size_t pos = 0; pos < text.size();) {
        if (static_cast<unsigned char>(text[pos]) < 0x80) {
            ++pos;
            continue;
        }
        const DecodedChar decoded = decode_utf8(text, pos);
        if (!decoded.valid)
            return false;
        pos += decoded.length;
    }
    return true;
}

std::string repair_utf8(std::string_view text) {
    if (is_valid_utf8(text))
        return std::string(text);
    std::string out;
    // U+FFFD takes three bytes in place of one, so the spare 16 bytes cover eight replacements
    // before the string must grow.
    out.reserve(text.size() + 16);
    for (std::size_t pos = 0; pos < text.size();) {
        const DecodedChar decoded = decode_utf8(text, pos);
        if (decoded.valid)
            out.append(text.substr(pos, decoded.length));
        else
            append_utf8(out, 0xFFFD);
        pos += decoded.length;
    }
    return out;
}

char32_t to_lower_simple(char32_t cp) {
    if (cp < 0x80)
        return (cp >= 'A' && cp <= 'Z') ? cp + 32 : cp;
    // The runs are sorted by their first code point and do not overlap.
    auto it =
        std::upper_bound(std::begin(kLowerRuns), std::end(kLowerRuns), cp,
                         [](char32_t value, const LowerRun& run) { return value < run.first; });
    // A code point below the first run has no run before it, and std::prev would step outside the
    // table.
    if (it == std::begin(kLowerRuns))
        return cp;
    const LowerRun& run = *std::prev(it);
    if (cp > run.last || (cp - run.first) % run.stride != 0)
        return cp;
    // Signed arithmetic lets a negative delta lower the code point.
    return static_cast<char32_t>(static_cast<std::int64_t>(cp) + run.delta);
}

// Invalid bytes are copied unchanged here, unlike in repair_utf8.
std::string to_lower_utf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        const DecodedChar decoded = decode_utf8(text, pos);
        if (decoded.valid)
            append_utf8(out, to_lower_simple(decoded.code_point));
        else
            out += text[pos];
        pos += decoded.length;
    }
    return out;
}

namespace {

// Folds the few characters that fold onto ASCII letters, which is all a JSON key of ours needs.
char32_t fold(char32_t cp) {
    if (cp == 0x212A) // KELVIN SIGN
        return 'k';
    if (cp == 0x017F) // LATIN SMALL LETTER LONG S
        return 's';
    return to_lower_simple(cp);
}

} // namespace

bool equal_fold(std::string_view a, std::string_view b) {
    // Each text keeps its own position because equal characters may differ in length: "K" takes
    // one byte and the Kelvin sign three, yet both fold to 'k'.
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        const DecodedChar ca = decode_utf8(a, i);
        const DecodedChar cb = decode_utf8(b, j);
        if (fold(ca.code_point) != fold(cb.code_point))
            return false;
        i += ca.length;
        j += cb.length;
    }
    // Both texts must be used up, otherwise a key would equal its own prefix.
    return i == a.size() && j == b.size();
}

} // namespace morvenhalt
