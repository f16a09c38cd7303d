#pragma once

#include "platform/desktop/ChildStart.h"

class QString;

namespace platform {
class DesktopRegistry;
}

// The run dialog's launcher: hands texts to the desktop through the registry it was given.
class TLauncher {
public:
    // `registry` is not owned and outlives the launcher; nullptr: no desktop is asked and
    // nothing but a program is started. Whatever is started, with a registry or without, gets
    // `limits` back.
    TLauncher(platform::DesktopRegistry *registry, const platform::ChildLimits &limits)
        : registry_(registry), limits_(limits) {}

    // Hands Path, exactly as typed, to the desktop's "open". True when it was handed over.
    bool ExecuteFile(const QString &Path) const;

private:
    platform::DesktopRegistry *registry_;
    platform::ChildLimits limits_;
};
