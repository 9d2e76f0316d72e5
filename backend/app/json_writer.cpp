/*
 * Builds JSON text by appending to one string, with no document tree in between. Two free
 * functions encode a string literal and a number; the writer class puts commas, line breaks and
 * indentation around them. Keys and values pass through before_value, which picks the separator
 * from the depth and two flags, so callers must pair each begin with its end and follow each key
 * with one value. A number JSON cannot carry sets a lasting failure flag, and finish then returns
 * no text.
 */
#include "json_writer.h"

#include "records.h"
#include "unicode.h"

#include <array>
#include <charconv>
#include <cmath>

namespace morvenhalt {

namespace {

// What the string encoder must do with each byte: copy it, escape it, or look at the UTF-8
// sequence it starts.
enum ByteClass : unsigned char { kCopy, kEscape, kMultiByte };

// The array starts zeroed, and zero is kCopy, so only the bytes that need work are set here.
constexpr auto kByteClasses = [] {
    std::array<unsigned char, 256> classes{};
    for (int c = 0; c < 256; ++c) {
        if (c < 0x20 || c == '"' || c == '\\' || c == '<' || c == '>' || c == '&')
            classes[static_cast<std::size_t>(c)] = kEscape;
        else if (c >= 0x80)
            classes[static_cast<std::size_t>(c)] = kMultiByte;
    }
    return classes;
}();

} // namespace

void append_json_string(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += '"';
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t size = text.size();
    // Bytes from run_start up to pos are accepted but not yet appended. A valid multi-byte
    // character just extends the run; an escape first flushes the run and then starts a new one
    // behind itself.
    std::size_t run_start = 0;
    std::size_t pos = 0;
    while (pos < size) {
        // Long runs of ordinary characters are copied in one piece.
        while (pos < size && kByteClasses[bytes[pos]] == kCopy)
            ++pos;
        if (pos == size)
            break;
        const unsigned char c = bytes[pos];
        if (kByteClasses[c] == kMultiByte) {
            const DecodedChar decoded = decode_utf8(text, pos);
            if (decoded.valid && decoded.code_point != 0x2028 && decoded.code_point != 0x2029) {
                pos += decoded.length;
                continue;
            }
            out.append(text.data() + run_start, pos - run_start);
            out +=
                decoded.valid ? (decoded.code_point == 0x2028 ? "\\u2028" : "\\u2029") : "\\ufffd";
            pos += decoded.length;
            run_start = pos;
            continue;
        }
        out.append(text.data() + run_start, pos - run_start);
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            out += "\\u00";
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        }
        ++pos;
        run_start = pos;
    }
    out.append(text.data() + run_start, size - run_start);
    out += '"';
}

bool append_json_number(std::string& out, double value) {
    if (!std::isfinite(value))
        return false;
    char buffer[64];
    const double magnitude = std::fabs(value);
    // Zero is below 1e-6 too, so it is excluded by name; otherwise it would come out as 0e+00.
    const bool exponent = magnitude != 0 && (magnitude < 1e-6 || magnitude >= 1e21);
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, value,
                      exponent ? std::chars_format::scientific : std::chars_format::fixed);
    std::size_t length = static_cast<std::size_t>(result.ptr - buffer);
    // to_chars writes e-07; the shorter e-7 reads back the same and is what JSON readers expect.
    if (exponent && length >= 4 && buffer[length - 4] == 'e' && buffer[length - 3] == '-' &&
        buffer[length - 2] == '0') {
        // 1e-07 is five characters: the 7 moves over the 0 and the length drops to four. 1e-10 has
        // no leading zero and stays.
        buffer[length - 2] = buffer[length - 1];
        --length;
    }
    out.append(buffer, length);
    return true;
}

JsonWriter::JsonWriter(JsonLayout layout) : m_pretty(layout == JsonLayout::Pretty) {}

void JsonWriter::newline() {
    m_out += '\n';
    m_out.append(static_cast<std::size_t>(m_depth) * 2, ' ');
}

void JsonWriter::before_value() {
    // A value right after its key sits on the key's line; the comma and line break were already
    // written before the key.
    if (m_after_key) {
        m_after_key = false;
        return;
    }
    if (m_depth == 0)
        return;
    if (!m_first_in_container)
        m_out += ',';
    if (m_pretty)
        newline();
    m_first_in_container = false;
}

void JsonWriter::begin_object() {
    before_value();
    m_out += '{';
    ++m_depth;
    m_first_in_container = true;
}

void JsonWriter::end_object() {
    --m_depth;
    if (!m_first_in_container && m_pretty)
        newline();
    m_out += '}';
    // The closed object is itself a member of its parent, so the parent's next value needs a
    // comma.
    m_first_in_container = false;
}

void JsonWriter::begin_array() {
    before_value();
    m_out += '[';
    ++m_depth;
    m_first_in_container = true;
}

void JsonWriter::end_array() {
    --m_depth;
    // An empty array comes out as [] even in the pretty layout; append_log_entries_pretty tests
    // for exactly that text.
    if (!m_first_in_container && m_pretty)
        newline();
    m_out += ']';
    m_first_in_container = false;
}

void JsonWriter::key(std::string_view name) {
    before_value();
    append_json_string(m_out, name);
    m_out += m_pretty ? ": " : ":";
    m_after_key = true;
}

void JsonWriter::string(std::string_view text) {
    before_value();
    append_json_string(m_out, text);
}

void JsonWriter::number(double value) {
    before_value();
    // The text already holds the comma or key for the missing value, so finish discards it whole.
    if (!append_json_number(m_out, value))
        m_failed = true;
}

void JsonWriter::boolean(bool value) {
    before_value();
    m_out += value ? "true" : "false";
}

void JsonWriter::raw(std::string_view text) {
    before_value();
    m_out += text;
}

void JsonWriter::null() {
    raw("null");
}

std::optional<std::string> JsonWriter::finish() {
    if (m_failed)
        return std::nullopt;
    return std::move(m_out);
}

} // namespace morvenhalt
