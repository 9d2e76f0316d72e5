#pragma once

// Where the three files live, and moving the files of the older layout into that folder.

#include "ports.h"

#include <string>

namespace morvenhalt {

struct StoragePaths {
    std::string folder;
    std::string rules;
    std::string log;
    std::string settings;
};

// Resolves the storage folder from the environment (writing the diagnostic line when no base
// folder can be found), creates it, migrates the older layout and forms the three file paths.
StoragePaths prepareStorage(Environment& environment, FileStore& files, Diagnostics& diagnostics);

// The user's home folder for migration, or empty when it is unknown.
std::string homeFolder(Environment& environment);

// Joins two UTF-8 paths with the platform's separator and normalises the result.
std::string joinPath(const std::string& base, const std::string& name);
std::string parentPath(const std::string& path);

// Saves text crash-safely, creating the folder first. Failures are ignored, as the program
// always does with its files; a text that could not be encoded (nullopt) is not written.
void saveText(FileStore& files, const std::string& path, const std::optional<std::string>& text);

} // namespace morvenhalt
