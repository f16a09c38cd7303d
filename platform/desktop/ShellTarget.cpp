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

bool equalsNoCase(std::string_view text, std::string_view other) {
    return text.size() == other.size() && startsWithNoCase(text, other);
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

int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    c = lower(c);
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// A regular file this process may execute; `st` is what stat found for `path`.
bool isExecutable(const std::string &path, const struct stat &st) {
    return S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

bool isExecutableFile(const std::string &path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && isExecutable(path, st);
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

std::optional<std::string> fileUrlPath(std::string_view url) {
    constexpr std::string_view scheme = "file:";
    if (!startsWithNoCase(url, scheme))
        return std::nullopt;
    std::string_view rest = url.substr(scheme.size());
    rest = rest.substr(0, rest.find('#'));
    if (rest.substr(0, 2) == "//") {
        rest.remove_prefix(2);
        const std::size_t slash = rest.find('/');
        const std::string_view host = rest.substr(0, slash);
        if (!host.empty() && !equalsNoCase(host, "localhost"))
            return std::nullopt;
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    }
    if (rest.empty() || rest.front() != '/')
        return std::nullopt;

    std::string path;
    path.reserve(rest.size());
    for (std::size_t i = 0; i < rest.size(); ++i) {
        char c = rest[i];
        if (c == '%' && i + 2 < rest.size() && hexValue(rest[i + 1]) >= 0 &&
            hexValue(rest[i + 2]) >= 0) {
            c = static_cast<char>(hexValue(rest[i + 1]) * 16 + hexValue(rest[i + 2]));
            // An escaped '/' would join two names into one path; a NUL would cut it short.
            if (c == '/' || c == '\0')
                return std::nullopt;
            i += 2;
        } else if (c == '\0') {
            return std::nullopt;
        }
        path += c;
    }
    return path;
}

ShellTarget resolveTarget(std::string_view text, const std::string &cwd, std::string_view pathEnv) {
    if (text.empty())
        return {};
    if (startsWithNoCase(text, "file:")) {
        // Checked like the path it names: a missing file is not handed on for the opener to
        // report as opened. A program named by an address is opened like a document, not run.
        const std::optional<std::string> path = fileUrlPath(text);
        struct stat st {};
        if (!path || ::stat(path->c_str(), &st) != 0)
            return {};
        return {TargetKind::Local, *path};
    }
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
    if (isExecutable(path, st)) {
        // A program of the working folder runs only when the user names it with a path.
        if (bare)
            return {};
        return {TargetKind::Executable, path};
    }
    return {TargetKind::Local, path};
}

} // namespace platform
