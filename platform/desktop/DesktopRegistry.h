#pragma once

#include "ChildStart.h"

#include <memory>
#include <string>

namespace platform {

// The desktop's register of default applications, which also launches them. Asking and
// launching go through one object, so what it answered is what it opens. Standard types only:
// the desktop's own implementation keeps its library's headers to itself.
class DesktopRegistry {
public:
    virtual ~DesktopRegistry() = default;

    // True when the desktop names a default application for files of this MIME type.
    virtual bool hasDefaultFor(const std::string &mimeType) = 0;
    // True when the desktop names a default application for addresses of this scheme.
    virtual bool hasDefaultForScheme(const std::string &scheme) = 0;

    // Starts the default application for `mimeType` with the encoded URI `uri`, set up as
    // setUpChild does with `limits`; false when there is none or it did not start.
    virtual bool openWithDefaultFor(const std::string &uri, const std::string &mimeType,
                                    const ChildLimits &limits) = 0;
    // Starts the default application for `scheme` with the encoded URI `uri`, likewise.
    virtual bool openWithDefaultForScheme(const std::string &uri, const std::string &scheme,
                                          const ChildLimits &limits) = 0;
};

// The desktop's registry as GIO keeps it (mimeapps.list and the installed desktop entries).
// Made by the program body alone and handed to what opens things, so no test reaches it
// unless it makes one itself.
std::unique_ptr<DesktopRegistry> makeGioRegistry();

} // namespace platform
