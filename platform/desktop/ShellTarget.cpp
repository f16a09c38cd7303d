#include "ShellTarget.h"

#include <array>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c;
}

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (lower(text[i]) != prefix[i])
            return false;
    return true;
}

// `dir` joined with `name`; an empty result when `dir` is not absolute.
std::string join(std::string_view dir, std::string_view name) {
    if (dir.empty() || dir.front() != '/')
        return {};
    std::string path(dir);
    if (path.back() != '/')
        path += '/';
    path += name;
    return path;
}

bool isExecutableFile(const std::string &path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
}

} // namespace

bool hasUrlScheme(std::string_view text) {
    static constexpr std::array<std::string_view, 5> schemes{
        "https:", "http:", "ftp:", "mailto:", "file:"};
    for (std::string_view scheme : schemes)
        if (startsWithNoCase(text, scheme))
            return true;
    return false;
}

ShellTarget resolveTarget(std::string_view text, const std::string &cwd, std::string_view pathEnv) {
    if (text.empty())
        return {};
    if (hasUrlScheme(text))
        return {TargetKind::Url, std::string(text)};
    // A path cannot hold a NUL byte; the C calls would read a shorter name.
    if (text.find('\0') != std::string_view::npos)
        return {};

    const bool bare = text.find('/') == std::string_view::npos;
    if (bare) {
        // Only absolute folders of PATH, in order: an empty or relative entry would let the
        // working folder, which anybody may have chosen, put its own program in front.
        std::size_t begin = 0;
        while (begin <= pathEnv.size()) {
            std::size_t end = pathEnv.find(':', begin);
            if (end == std::string_view::npos)
                end = pathEnv.size();
            const std::string candidate = join(pathEnv.substr(begin, end - begin), text);
            if (!candidate.empty() && isExecutableFile(candidate))
                return {TargetKind::Executable, candidate};
            begin = end + 1;
        }
    }

    const std::string path = text.front() == '/' ? std::string(text) : join(cwd, text);
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0)
        return {};
    if (S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0) {
        // A program of the working folder runs only when the user names it with a path.
        if (bare)
            return {};
        return {TargetKind::Executable, path};
    }
    return {TargetKind::Local, path};
}

} // namespace platform
