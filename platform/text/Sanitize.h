#pragma once

#include <string>
#include <string_view>

// Text that came from outside (a process's name or command line, a typed text) made safe to
// show: C++ standard library only, so every layer can use it.
namespace platform {

// Code points that show nothing or change how the text around them shows: Unicode's
// Default_Ignorable_Code_Point, and the general categories Cc, Cf, Zl and Zp.
bool isInvisible(char32_t cp);

// Code points that show as empty space: the space separators (general category Zs) and
// U+2800 BRAILLE PATTERN BLANK, a symbol drawn as nothing.
bool isBlank(char32_t cp);

// True when sanitized text shows nothing at all: it is empty or holds only blank code points.
// (Invisible code points are U+FFFD by then, which shows.)
bool showsNothing(std::string_view sanitized);

// Valid UTF-8 that shows as it is: each invalid sequence and each invisible code point becomes
// one U+FFFD.
std::string sanitizeText(std::string_view raw);

// The version of Unicode the table of invisible code points was made from.
struct UnicodeVersion {
    int major, minor;
};
UnicodeVersion invisibleTableVersion();

} // namespace platform
