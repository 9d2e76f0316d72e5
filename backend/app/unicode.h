#pragma once

// UTF-8 handling the records need: repairing invalid sequences and Unicode's simple lower case.

#include <cstdint>
#include <string>
#include <string_view>

namespace morvenhalt {

// Decodes one UTF-8 sequence at text[pos]. Returns the code point and sets length to the bytes
// it took; an invalid sequence gives U+FFFD with length 1 and valid=false.
struct DecodedChar {
    char32_t code_point;
    std::size_t length;
    bool valid;
};
DecodedChar decode_utf8(std::string_view text, std::size_t pos);

void append_utf8(std::string& out, char32_t code_point);

// Replaces every byte that is not part of a valid UTF-8 sequence with U+FFFD.
std::string repair_utf8(std::string_view text);
bool is_valid_utf8(std::string_view text);

// Unicode's simple lower-case mapping, character by character (a name in Cyrillic folds too).
char32_t to_lower_simple(char32_t code_point);
std::string to_lower_utf8(std::string_view text);

// Whether two keys are equal regardless of letter case, by simple case folding.
bool equal_fold(std::string_view a, std::string_view b);

} // namespace morvenhalt
