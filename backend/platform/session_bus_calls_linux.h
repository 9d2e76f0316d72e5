#pragma once

// Short synchronous calls to desktop services on the session bus, from any thread. A service
// that is not there answers at once with an error; one that hangs is given up after a second, so
// the rule checker is never held for long.

#include <gio/gio.h>

#include <memory>
#include <optional>
#include <string>

namespace morvenhalt {

struct VariantUnref {
    void operator()(GVariant* value) const { g_variant_unref(value); }
};
using VariantPtr = std::unique_ptr<GVariant, VariantUnref>;

struct BusReply {
    VariantPtr value; // set on success
    std::string error;
};

// Calls service's method at path; args may be null and is consumed when floating.
BusReply call_session_method(const char* service, const char* path, const char* interface,
                             const char* method, GVariant* args, const char* reply_type);

} // namespace morvenhalt
