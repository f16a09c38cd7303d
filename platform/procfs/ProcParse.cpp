#include "ProcParse.h"

#include <algorithm>

#include <array>
#include <charconv>
#include <cstring>

namespace platform {
namespace {

template <typename T> bool toNumber(std::string_view s, T &out) {
    if (s.empty())
        return false;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && end == s.data() + s.size();
}

bool isBlank(char c) {
    return c == ' ' || c == '\n';
}

constexpr std::string_view kReplacement = "\xEF\xBF\xBD"; // U+FFFD

// Code points that would hide, reorder or fake what a name shows: controls, and the format
// characters that are invisible or change the direction of text.
struct Range {
    char32_t first, last;
};
constexpr Range kHidden[] = {
    {0x0000, 0x001F}, {0x007F, 0x009F},   {0x00AD, 0x00AD},   {0x061C, 0x061C}, {0x180E, 0x180E},
    {0x200B, 0x200F}, {0x2028, 0x202E},   {0x2060, 0x2064},   {0x2066, 0x206F}, {0xFEFF, 0xFEFF},
    {0xFFF9, 0xFFFB}, {0xE0001, 0xE0001}, {0xE0020, 0xE007F},
};

bool isHidden(char32_t cp) {
    for (const Range &r : kHidden)
        if (cp >= r.first && cp <= r.last)
            return true;
    return false;
}

// One step through UTF-8 at s[i]: the bytes taken and, when they form a valid sequence, its
// code point. An invalid sequence takes its maximal subpart (at least one byte), so a cut-off
// sequence is one error, not one per byte.
struct Step {
    std::size_t length;
    bool valid;
    char32_t cp;
};

Step decode(std::string_view s, std::size_t i) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80)
        return {1, true, b0};
    std::size_t len;
    char32_t cp;
    unsigned char lo = 0x80, hi = 0xBF; // allowed range of the second byte
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2;
        cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3;
        cp = b0 & 0x0F;
        if (b0 == 0xE0)
            lo = 0xA0; // overlong
        if (b0 == 0xED)
            hi = 0x9F; // surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4;
        cp = b0 & 0x07;
        if (b0 == 0xF0)
            lo = 0x90; // overlong
        if (b0 == 0xF4)
            hi = 0x8F; // beyond U+10FFFF
    } else {
        return {1, false, 0};
    }
    for (std::size_t k = 1; k < len; ++k) {
        if (i + k >= s.size())
            return {k, false, 0};
        const auto b = static_cast<unsigned char>(s[i + k]);
        if (k == 1 ? (b < lo || b > hi) : (b < 0x80 || b > 0xBF))
            return {k, false, 0};
        cp = (cp << 6) | (b & 0x3F);
    }
    return {len, true, cp};
}

} // namespace

std::optional<StatFields> parseStat(std::string_view text) {
    const auto open = text.find('(');
    // memrchr, not rfind: the last ')' is near the start of a long line, and this runs for
    // every process on every refresh.
    const void *last = text.empty() ? nullptr : ::memrchr(text.data(), ')', text.size());
    const std::size_t close =
        last ? static_cast<std::size_t>(static_cast<const char *>(last) - text.data())
             : std::string_view::npos;
    if (open == std::string_view::npos || close == std::string_view::npos || close < open)
        return std::nullopt;

    StatFields f;
    std::string_view pidText = text.substr(0, open);
    while (!pidText.empty() && pidText.back() == ' ')
        pidText.remove_suffix(1);
    if (!toNumber(pidText, f.pid) || f.pid < 0)
        return std::nullopt;
    f.comm = text.substr(open + 1, close - open - 1);

    // Fields 3 onwards, separated by single spaces; the line may end in a newline.
    std::array<std::string_view, 20> tok; // fields 3..22
    std::size_t n = 0;
    std::size_t pos = close + 1;
    while (n < tok.size()) {
        if (pos >= text.size() || text[pos] != ' ')
            return std::nullopt;
        ++pos;
        const std::size_t start = pos;
        while (pos < text.size() && !isBlank(text[pos]))
            ++pos;
        if (pos == start)
            return std::nullopt;
        tok[n++] = text.substr(start, pos - start);
    }
    if (tok[0].size() != 1)
        return std::nullopt;
    f.state = tok[0][0];
    f.minorFaults = tok[10 - 3];
    f.majorFaults = tok[12 - 3];
    if (!toNumber(tok[9 - 3], f.flags) || !toNumber(tok[18 - 3], f.priority) ||
        !toNumber(tok[20 - 3], f.threads) || !toNumber(tok[22 - 3], f.startTime))
        return std::nullopt;
    if (f.threads < 0)
        return std::nullopt;
    f.tail = text.substr(pos);
    return f;
}

std::optional<std::string_view> parseCmdline(std::string_view text) {
    const std::string_view first = text.substr(0, text.find('\0'));
    if (first.empty())
        return std::nullopt;
    const auto slash = first.rfind('/');
    const std::string_view base = slash == std::string_view::npos ? first : first.substr(slash + 1);
    if (base.empty())
        return std::nullopt; // "dir/": no program name to show
    return base;
}

std::string sanitizeName(std::string_view raw) {
    // Most names are printable ASCII, with nothing to replace; this runs for every process on
    // every refresh.
    if (std::all_of(raw.begin(), raw.end(), [](char c) { return c >= 0x20 && c < 0x7F; }))
        return std::string(raw);
    std::string out;
    out.reserve(raw.size());
    std::size_t i = 0;
    while (i < raw.size()) {
        const Step step = decode(raw, i);
        if (step.valid && !isHidden(step.cp))
            out.append(raw.substr(i, step.length));
        else
            out += kReplacement;
        i += step.length;
    }
    return out;
}

std::string processName(std::string_view comm, std::optional<std::string_view> cmdlineName) {
    // An empty comm (a process may set it so) tells nothing: the program's name is better.
    if (comm.empty())
        return cmdlineName ? sanitizeName(*cmdlineName) : std::string();
    if (comm.size() == kCommMax && cmdlineName && cmdlineName->size() > comm.size() &&
        cmdlineName->substr(0, comm.size()) == comm)
        return sanitizeName(*cmdlineName);
    return sanitizeName(comm);
}

std::optional<int32_t> parseSoleNsPid(std::string_view status) {
    constexpr std::string_view key = "NSpid:";
    std::size_t at = 0;
    while (at < status.size() && status.substr(at, key.size()) != key) {
        at = status.find('\n', at);
        if (at == std::string_view::npos)
            return std::nullopt;
        ++at;
    }
    if (at >= status.size())
        return std::nullopt;
    std::string_view line = status.substr(at + key.size());
    line = line.substr(0, line.find('\n'));
    while (!line.empty() && (line.front() == '\t' || line.front() == ' '))
        line.remove_prefix(1);
    while (!line.empty() && (line.back() == '\t' || line.back() == ' '))
        line.remove_suffix(1);
    int32_t pid = 0;
    // One entry only: a second one means the file was read from an outer namespace.
    if (!toNumber(line, pid) || pid <= 0)
        return std::nullopt;
    return pid;
}

} // namespace platform
