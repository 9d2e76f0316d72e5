#pragma once

namespace morvenhalt {

// The page side of the bridge (bridge.js), compiled in at build time.
extern const char* const kBridgeScript;

} // namespace morvenhalt
