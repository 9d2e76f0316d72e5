#pragma once

// Where the three files live, moving the files of the older layout into that folder, and saving
// a file so that nothing is lost: not a file that did not load, and not the news that a save
// failed.

#include "ports.h"
#include "records.h"

#include <string>

namespace morvenhalt {

struct StoragePaths {
    std::string folder;
    std::string rules;
    std::string log;
    std::string settings;
    // Whether this process holds the folder's lock, and with it the right to write there.
    bool owned = true;
};

// Resolves the storage folder from the environment (writing the diagnostic line when no base
// folder can be found), creates it readable by the user alone and forms the three file paths.
// Then it takes the folder's lock (none to take without one): the copy that holds it migrates the
// older layout and removes what saves cut short by a crash left behind; a copy that finds the
// lock held touches nothing more.
StoragePaths prepareStorage(Environment& environment, FileStore& files, Diagnostics& diagnostics,
                            InstanceLock* lock = nullptr);

// The user's home folder for migration, or empty when it is unknown.
std::string homeFolder(Environment& environment);

// Joins two UTF-8 paths with the platform's separator and normalises the result.
std::string joinPath(const std::string& base, const std::string& name);
std::string parentPath(const std::string& path);

// What the program knows of one stored file between its saves.
struct SaveState {
    // What loaded of the text that is at the file's place; short of Whole, that text is moved
    // aside before the first save overwrites it.
    Loaded loaded = Loaded::Whole;
    // The last save failed. A run of failures is told once, and its end is told too.
    bool failing = false;
};

// What one save has to tell.
struct SaveOutcome {
    // The reason, when this save failed and the one before it did not.
    std::optional<std::string> failure;
    // This save succeeded and the one before it failed.
    bool recovered = false;
    // Where the text that did not load was moved, when this save moved it; and what had loaded.
    std::optional<std::string> kept_as;
    Loaded kept_loaded = Loaded::Whole;
};

// Saves text crash-safely, creating the folder first and first moving aside a file that did not
// load (as "<name>.unreadable-YYYYMMDD-HHMMSS"). When that move fails, nothing is written: the
// in-memory state stays and the next save tries again. A text that could not be encoded (null)
// is a failed save.
SaveOutcome saveText(FileStore& files, Clock& clock, const std::string& path, SaveState& state,
                     const std::string* text);

// A name beside path, made of it, a suffix and the local time, that nothing has taken yet:
// "log.json.archive-20260314-092653", then "...-2" and on when that exists.
std::string datedNameBeside(FileStore& files, const std::string& path, const std::string& suffix,
                            const Time& now);

} // namespace morvenhalt
