#pragma once

// Running a program and waiting for it, as the program control runs taskkill and cmd; and the
// program search apart from running, so tests can point it at folders of their own.

#include "ports.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace morvenhalt {

// Finds the program along PATH with PATHEXT, runs it with the arguments quoted for the standard
// parser and standard input empty, and waits for it. With CaptureOutput::Yes its standard output
// and standard error come back together through one pipe, byte for byte.
CommandResult run_command(const std::string& program, const std::vector<std::string>& args,
                          CaptureOutput capture);

// The full path of the program found first along path_list (the folders of PATH, separated by
// ';', each possibly in double quotes), trying the extensions of pathext_list (PATHEXT's form;
// ".COM;.EXE;.BAT;.CMD" when empty) in their order in each folder. A name that already ends in
// one of those extensions is also tried as it stands. A name with a folder in it is not
// searched for: only that file is tried. nullopt when nothing fits.
std::optional<std::wstring> find_program(std::wstring_view name, std::wstring_view path_list,
                                         std::wstring_view pathext_list);

} // namespace morvenhalt
