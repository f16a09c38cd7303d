#pragma once

#include <QString>

// How text that came from outside (a process's name or command line, a typed text) is shown in
// the program's boxes and tips.
namespace shownText {

// The text made safe to show: each invisible character, control character and newline among
// them, becomes one U+FFFD.
QString sanitized(const QString &text);

// At most this many characters of a command line show.
inline constexpr qsizetype kCommandLineShown = 300;

// The text cut to `maxChars` characters (code points), the last of them "…" where it was
// longer; a character is never cut in two.
QString clipped(const QString &text, qsizetype maxChars);

// A long text by its ends: the first 150 characters, "…", the last 150. A character of two
// UTF-16 units at either cut is left out rather than cut in two.
QString shortened(const QString &text);

// The text with a zero-width space between the characters of each long word, so that a line
// can break inside it. For display only: nothing else sees the breaks.
QString breakable(const QString &text);

} // namespace shownText
