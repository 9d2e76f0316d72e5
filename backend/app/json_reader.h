#pragma once

// Reading JSON that comes from outside the program: the stored files, which a hand or a crash
// may have left in any state, and the page's messages.

#include <nlohmann/json.hpp>

#include <cstddef>
#include <optional>
#include <string_view>

namespace morvenhalt {

// No record the program reads nests deeper than a handful of levels. Anything deeper is refused
// before it is parsed: the JSON library copies nested values recursively, so a deep enough text
// would exhaust the stack.
inline constexpr std::size_t kMaxJsonNesting = 256;

// Parses text as JSON, reading what a strict parser refuses but the program can make sense of:
// invalid UTF-8 and a lone surrogate escape ("\ud800") read as U+FFFD, as the program itself
// would have written them, and a number too large for a double reads as a value of no JSON type
// at all, so the field it stands in counts as a field of the wrong type. nullopt when the text is
// not well-formed JSON (a NUL byte anywhere included) or nests deeper than kMaxJsonNesting.
std::optional<nlohmann::ordered_json> parse_json_lenient_utf8(std::string_view text);

} // namespace morvenhalt
