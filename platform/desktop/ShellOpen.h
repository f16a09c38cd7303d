#pragma once

class QString;

namespace platform {

class DesktopRegistry;
struct ChildLimits;

// Hands a typed text to the desktop as it stands: an executable file started on its own with
// no arguments and no shell; an address, or any other existing file or folder, to the default
// application `registry` names for its scheme or MIME type. True when the text was handed over;
// a text that names nothing, or nothing the desktop has an application for, is never passed on.
// With no registry (nullptr) no desktop is asked and nothing but an executable is opened. What
// is started, either way, has the clean start of setUpChild with `limits` given back.
bool shellOpen(const QString &text, DesktopRegistry *registry, const ChildLimits &limits);

} // namespace platform
