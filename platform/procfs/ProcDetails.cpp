/*
 * Turns raw command-line bytes and numeric user IDs into display text, passing both through
 * sanitizeName.
 */
#include "ProcDetails.h"

#include "ProcParse.h"

#include <charconv>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace platform {

std::string commandLineText(std::string_view cmdline) {
    // Trailing NULs go first, or they would end as spaces: "ls\0-l\0" gives "ls -l".
    while (!cmdline.empty() && cmdline.back() == '\0')
        cmdline.remove_suffix(1);
    std::string joined(cmdline);
    for (char &c : joined)
        if (c == '\0')
            c = ' ';
    return sanitizeName(joined);
}

std::string userName(uint32_t uid) {
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 where it names no size, hence the fallback.
    std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd pw{};
    passwd *found = nullptr;
    if (::getpwuid_r(uid, &pw, buf.data(), buf.size(), &found) == 0 && found && pw.pw_name &&
        *pw.pw_name)
        return sanitizeName(pw.pw_name);
    return std::to_string(uid);
}

} // namespace platform
