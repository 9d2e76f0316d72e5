#pragma once

// The program search of the Windows command runner, apart from running, so tests can point it
// at folders of their own.

#include <optional>
#include <string>
#include <string_view>

namespace morvenhalt {

// The full path of the program found first along path_list (the folders of PATH, separated by
// ';', each possibly in double quotes), trying the extensions of pathext_list (PATHEXT's form;
// ".COM;.EXE;.BAT;.CMD" when empty) in their order in each folder. A name that already ends in
// one of those extensions is also tried as it stands. A name with a folder in it is not
// searched for: only that file is tried. nullopt when nothing fits.
std::optional<std::wstring> find_program(std::wstring_view name, std::wstring_view path_list,
                                         std::wstring_view pathext_list);

} // namespace morvenhalt
