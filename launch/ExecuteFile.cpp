#include "ExecuteFile.h"

#include "platform/desktop/ShellOpen.h"

#include <QString>

bool TLauncher::ExecuteFile(const QString &Path) const {
    try {
        return platform::shellOpen(Path, registry_, limits_);
    } catch (...) {
        // A launch that throws is a launch that failed; nothing may reach the event handler.
        return false;
    }
}
