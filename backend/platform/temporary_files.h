#pragma once

// The names of the temporary files that a crash-safe write makes beside its target, on either OS:
// "<target>.tmp-" and twelve characters nobody can foresee, so that no name can be prepared in
// advance, and yet the program can still tell its own leftovers from anything else in the folder.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace morvenhalt {

inline constexpr std::string_view kTemporaryInfix = ".tmp-";

// Gives the part after the infix; random_temporary_suffix in the program, chosen names in tests.
using TemporaryNames = std::function<std::string()>;

// Twelve characters of [0-9a-z] from the system's random source.
std::string random_temporary_suffix();

// Whether name is that of a temporary file of one of the files named (or of a file whose name
// starts with one of them, as "log.json.archive-…" does with "log.json"), as this program makes
// them or as its earlier versions did: ".tmp-<process id>" on Linux, ".tmp<process id>-<count>"
// on Windows.
bool is_temporary_file_name(std::string_view name, const std::vector<std::string>& files);

} // namespace morvenhalt
