#pragma once

// The one piece of hand-written JSON: an encoder that gives the exact text of our files. Parsing
// and the document model are nlohmann/json's.

#include <optional>
#include <string>
#include <string_view>

namespace morvenhalt {

enum class JsonLayout;

// Appends a JSON string literal: quotes and backslashes escaped; control characters as \b \f \n
// \r \t or \u00XX; < > & as \u003c \u003e \u0026 (safe inside HTML); U+2028 and U+2029 escaped;
// invalid UTF-8 as \ufffd; everything else, Cyrillic and arrows included, as itself.
void append_json_string(std::string& out, std::string_view text);

// Appends the shortest text that reads back as the same double: whole values without a point,
// exponent form only below 1e-6 or from 1e21 up. Returns false for NaN and infinities, which
// JSON cannot carry.
bool append_json_number(std::string& out, double value);

// Writes objects and arrays with the members on lines of their own, two spaces per level, or
// all on one line in the compact layout.
class JsonWriter {
  public:
    explicit JsonWriter(JsonLayout layout);

    void begin_object();
    void end_object();
    void begin_array();
    void end_array();
    void key(std::string_view name);
    void string(std::string_view text);
    void number(double value);
    void boolean(bool value);
    void raw(std::string_view text);
    void null();

    // The text, or nullopt when a value could not be encoded.
    std::optional<std::string> finish();
    std::string& buffer() { return m_out; }

  private:
    void before_value();
    void newline();

    std::string m_out;
    bool m_pretty;
    int m_depth = 0;
    bool m_first_in_container = true;
    bool m_after_key = false;
    bool m_failed = false;
};

} // namespace morvenhalt
