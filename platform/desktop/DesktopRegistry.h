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

    // Starts the default application for `mimeType` with the encoded URI `uri`; false when
    // there is none or it did not start.
    virtual bool openWithDefaultFor(const std::string &uri, const std::string &mimeType) = 0;
    // Starts the default application for `scheme` with the encoded URI `uri`.
    virtual bool openWithDefaultForScheme(const std::string &uri, const std::string &scheme) = 0;

    // What every program started from here gets back, by this registry's launches and beside
    // them: the limits the program body raised for itself. None by default.
    virtual ChildLimits childLimits() const { return {}; }
};

// The desktop's registry as GIO keeps it (mimeapps.list and the installed desktop entries).
// Made by the program body alone and handed to what opens things, so no test reaches it
// unless it makes one itself. What it starts gets `limits` back.
std::unique_ptr<DesktopRegistry> makeGioRegistry(const ChildLimits &limits = {});

} // namespace platform
