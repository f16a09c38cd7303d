#pragma once

#include <string>
#include <string_view>

namespace platform {

// What a typed text stands for when it is handed to the desktop.
enum class TargetKind {
    None,       // nothing that can be opened
    Url,        // an address for the desktop's opener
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

// Classifies a typed text. Anything without an address scheme is one local name, taken byte for
// byte: relative to `cwd` (an absolute folder; empty when unknown), or, for a name without '/'
// that is no such path, the first executable of that name in the folders of `pathEnv` (the
// value of PATH). Reads nothing but file metadata.
ShellTarget resolveTarget(std::string_view text, const std::string &cwd, std::string_view pathEnv);

} // namespace platform
