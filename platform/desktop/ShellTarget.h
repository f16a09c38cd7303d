#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform {

// What a typed text stands for when it is handed to the desktop.
enum class TargetKind {
    None,       // nothing that can be opened
    Url,        // an address for the desktop's opener, never a file: URL
    Executable, // an executable regular file, to be started
    Local,      // a folder or any other local file, for the desktop's opener
};

struct ShellTarget {
    TargetKind kind = TargetKind::None;
    // Url: the text as typed; Executable and Local: the absolute path; None: empty.
    std::string value;
};

// True when the text begins with one of the schemes the desktop opens as an address
// (https:, http:, ftp:, mailto:, file:), in any letter case.
bool hasUrlScheme(std::string_view text);

// The absolute path a `file:` URL names, or nothing. After "file:" comes either "//", a host
// that is empty or "localhost" and the path, or the path itself; the path is absolute. Each
// %XX becomes its byte (a '%' without two hex digits stands for itself, and so does a space);
// an escaped '/' (%2F) or NUL (%00), a raw NUL or any other host gives nothing. A '?' is part of
// the name, as a file name may hold one; a '#' ends it, as what follows names a place in the file.
std::optional<std::string> fileUrlPath(std::string_view url);

// Classifies a typed text. A `file:` URL is the local file it names (fileUrlPath), opened like
// a document even when it is a program. Any other text without an address scheme is one local
// name, taken byte for byte. A name without '/' is first the first executable of that name in the
// absolute folders of `pathEnv` (the value of PATH); only when there is none, a folder or other
// non-executable file of that name in `cwd` (an absolute folder; empty when unknown), never a
// program there. A name with '/' is a path, relative to `cwd` unless absolute. Reads nothing but
// file metadata.
ShellTarget resolveTarget(std::string_view text, const std::string &cwd, std::string_view pathEnv);

} // namespace platform
