#include "ProcDetails.h"

#include "ProcParse.h"

#include <charconv>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace platform {

std::string commandLineText(std::string_view cmdline, std::size_t maxChars) {
    if (maxChars == 0)
        return {};
    while (!cmdline.empty() && cmdline.back() == '\0')
        cmdline.remove_suffix(1);
    std::string joined(cmdline);
    for (char &c : joined)
        if (c == '\0')
            c = ' ';
    std::string text = sanitizeName(joined);
    // Count characters, not bytes: the text is valid UTF-8 now.
    std::size_t chars = 0, cut = std::string::npos;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80)
            continue;
        if (chars == maxChars - 1 && cut == std::string::npos)
            cut = i;
        if (++chars > maxChars) {
            text.resize(cut);
            text += "\xE2\x80\xA6"; // …
            break;
        }
    }
    return text;
}

std::string userName(uint32_t uid) {
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd pw{};
    passwd *found = nullptr;
    if (::getpwuid_r(uid, &pw, buf.data(), buf.size(), &found) == 0 && found && pw.pw_name &&
        *pw.pw_name)
        return sanitizeName(pw.pw_name);
    return std::to_string(uid);
}

} // namespace platform
