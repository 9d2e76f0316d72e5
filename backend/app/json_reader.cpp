#include "json_reader.h"

#include "unicode.h"

#include <charconv>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace morvenhalt {
namespace {

using Json = nlohmann::ordered_json;

int hex_digit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The code unit of a "\uXXXX" escape that starts at pos, or -1 when there is none.
long unicode_escape(std::string_view text, std::size_t pos) {
    if (pos + 6 > text.size() || text[pos] != '\\' || text[pos + 1] != 'u')
        return -1;
    long unit = 0;
    for (std::size_t i = pos + 2; i < pos + 6; ++i) {
        const int digit = hex_digit(text[i]);
        if (digit < 0)
            return -1;
        unit = unit * 16 + digit;
    }
    return unit;
}

bool is_high_surrogate(long unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}
bool is_low_surrogate(long unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

bool is_number_char(char c) {
    return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

// The power of ten of a number's leading digit: 2 for 123, -3 for 0.00123, 308 for 1.5e308.
// Only asked of numbers that are not zero.
std::int64_t leading_power_of_ten(std::string_view token) {
    std::size_t i = token.empty() || token[0] != '-' ? 0 : 1;
    std::int64_t integer_digits = 0;
    std::int64_t leading_fraction_zeros = 0;
    bool seen_nonzero = false;
    for (; i < token.size() && token[i] >= '0' && token[i] <= '9'; ++i) {
        if (token[i] != '0')
            seen_nonzero = true;
        if (seen_nonzero)
            ++integer_digits;
    }
    if (i < token.size() && token[i] == '.') {
        for (++i; i < token.size() && token[i] >= '0' && token[i] <= '9'; ++i) {
            if (!seen_nonzero && token[i] == '0')
                ++leading_fraction_zeros;
            else
                seen_nonzero = true;
        }
    }
    std::int64_t exponent = 0;
    if (i < token.size() && (token[i] == 'e' || token[i] == 'E')) {
        ++i;
        const bool negative = i < token.size() && token[i] == '-';
        if (i < token.size() && (token[i] == '-' || token[i] == '+'))
            ++i;
        for (; i < token.size() && token[i] >= '0' && token[i] <= '9'; ++i) {
            // Any exponent past a billion is as good as infinite either way.
            if (exponent < 1'000'000'000)
                exponent = exponent * 10 + (token[i] - '0');
        }
        if (negative)
            exponent = -exponent;
    }
    const std::int64_t lead = integer_digits > 0 ? integer_digits - 1 : -leading_fraction_zeros - 1;
    return lead + exponent;
}

// Whether a number's text names a value beyond the largest double. A value too small for one
// reads as 0, which the parser accepts by itself.
bool beyond_double(std::string_view token) {
    double value = 0;
    const auto result = std::from_chars(token.data(), token.data() + token.size(), value);
    return result.ec == std::errc::result_out_of_range && leading_power_of_ten(token) > 0;
}

// What a strict parser would refuse in otherwise well-formed text, found in one pass that also
// measures the nesting: brackets and numbers count only outside strings, escapes only inside.
struct Findings {
    // Refused before parsing: nesting past the bound, or a NUL byte outside a string, where the
    // parser would take the end of the input and silently drop whatever follows.
    bool refused = false;
    std::vector<std::size_t> lone_surrogates;                      // offsets of "\uXXXX" escapes
    std::vector<std::pair<std::size_t, std::size_t>> huge_numbers; // offset and length
};

std::size_t scan_string(std::string_view text, std::size_t i, Findings& findings) {
    while (i < text.size()) {
        const char c = text[i];
        if (c == '"')
            return i + 1;
        if (c != '\\') {
            ++i;
            continue;
        }
        const long unit = unicode_escape(text, i);
        if (is_high_surrogate(unit) && is_low_surrogate(unicode_escape(text, i + 6))) {
            i += 12;
        } else if (is_high_surrogate(unit) || is_low_surrogate(unit)) {
            findings.lone_surrogates.push_back(i);
            i += 6;
        } else {
            i += 2;
        }
    }
    return i;
}

Findings scan(std::string_view text) {
    Findings findings;
    std::size_t depth = 0;
    for (std::size_t i = 0; i < text.size();) {
        const char c = text[i];
        if (c == '"') {
            i = scan_string(text, i + 1, findings);
            continue;
        }
        if (c == '-' || (c >= '0' && c <= '9')) {
            std::size_t end = i;
            while (end < text.size() && is_number_char(text[end]))
                ++end;
            if (beyond_double(text.substr(i, end - i)))
                findings.huge_numbers.emplace_back(i, end - i);
            i = end;
            continue;
        }
        if (c == '\0') {
            findings.refused = true;
            return findings;
        }
        if (c == '[' || c == '{') {
            if (++depth > kMaxJsonNesting) {
                findings.refused = true;
                return findings;
            }
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
        ++i;
    }
    return findings;
}

// A string that stands in for a number beyond a double until the parse is done; made so that it
// cannot be confused with any string of the text itself.
std::string placeholder_for(std::string_view text) {
    std::string tag = "morvenhalt: number beyond a double";
    while (text.find(tag) != std::string_view::npos)
        tag += '+';
    return tag;
}

// Puts the stand-ins in: U+FFFD for each lone surrogate, the placeholder string for each huge
// number.
std::string amend(std::string_view text, const Findings& findings, const std::string& tag) {
    std::string repaired(text);
    // The replacement of a surrogate escape has the same length, so offsets stay as they were.
    for (const std::size_t at : findings.lone_surrogates)
        repaired.replace(at, 6, "\\ufffd");
    if (findings.huge_numbers.empty())
        return repaired;
    const std::string literal = "\"\\u0000" + tag + "\"";
    std::string out;
    out.reserve(repaired.size() + findings.huge_numbers.size() * literal.size());
    std::size_t copied = 0;
    for (const auto& [at, length] : findings.huge_numbers) {
        out.append(repaired, copied, at - copied);
        out += literal;
        copied = at + length;
    }
    out.append(repaired, copied);
    return out;
}

// A value of no JSON type: neither null nor a string, number, boolean, array or object, so every
// field decoder takes it as a value of the wrong type.
void mark_huge_numbers(Json& value, const std::string& placeholder) {
    if (value.is_string()) {
        if (value.get_ref<const std::string&>() == placeholder)
            value = Json::binary({});
    } else if (value.is_array() || value.is_object()) {
        // The nesting is bounded above, so this recursion is too.
        for (auto& element : value)
            mark_huge_numbers(element, placeholder);
    }
}

} // namespace

std::optional<nlohmann::ordered_json> parse_json_lenient_utf8(std::string_view input) {
    // The parser refuses invalid UTF-8 outright; the program itself would have written such bytes
    // as U+FFFD, so read them that way instead of losing the whole text.
    std::string text = repair_utf8(input);
    const Findings findings = scan(text);
    if (findings.refused)
        return std::nullopt;
    std::string placeholder;
    if (!findings.lone_surrogates.empty() || !findings.huge_numbers.empty()) {
        const std::string tag = placeholder_for(text);
        placeholder = std::string(1, '\0') + tag;
        text = amend(text, findings, tag);
    }
    Json document = Json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (document.is_discarded())
        return std::nullopt;
    if (!findings.huge_numbers.empty())
        mark_huge_numbers(document, placeholder);
    return document;
}

} // namespace morvenhalt
