#include "ExecuteFile.h"

#include "platform/desktop/ShellOpen.h"

#include <QString>

bool ExecuteFile(const QString &Path) {
    try {
        return platform::shellOpen(Path);
    } catch (...) {
        // A launch that throws is a launch that failed; nothing may reach the event handler.
        return false;
    }
}
