#pragma once

// The XDG rule for the user's configuration folder. Both places that read XDG_CONFIG_HOME (the
// storage folder and the autostart entry) ask here, so they always agree on one folder.

#include "ports.h"

#include <string>

namespace morvenhalt {

// $XDG_CONFIG_HOME when it holds an absolute path, else $HOME/.config; empty when HOME is not set
// either. A relative value is ignored, as the XDG base-directory rules ask: it would name a
// different folder for every working directory the program is started from.
inline std::string xdg_config_home(Environment& environment) {
    if (std::string config = environment.get("XDG_CONFIG_HOME"); config.starts_with('/'))
        return config;
    if (std::string home = environment.get("HOME"); !home.empty())
        return home + "/.config";
    return {};
}

} // namespace morvenhalt
