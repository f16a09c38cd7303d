#include "ProcParse.h"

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

// Length of the valid UTF-8 sequence at s[i], or 0 when it is invalid.
std::size_t utf8Length(std::string_view s, std::size_t i) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    std::size_t len;
    unsigned char lo = 0x80, hi = 0xBF; // allowed range of the second byte
    if (b0 < 0x80)
        return 1;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3;
        if (b0 == 0xE0)
            lo = 0xA0; // overlong
        if (b0 == 0xED)
            hi = 0x9F; // surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4;
        if (b0 == 0xF0)
            lo = 0x90;
        if (b0 == 0xF4)
            hi = 0x8F;
    } else {
        return 0;
    }
    if (i + len > s.size())
        return 0;
    for (std::size_t k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if (k == 1 ? (b < lo || b > hi) : (b < 0x80 || b > 0xBF))
            return 0;
    }
    // C1 control characters U+0080..U+009F
    if (len == 2 && b0 == 0xC2 && static_cast<unsigned char>(s[i + 1]) < 0xA0)
        return 0;
    return len;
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
    if (!toNumber(tok[9 - 3], f.flags) || !toNumber(tok[18 - 3], f.priority) ||
        !toNumber(tok[20 - 3], f.threads) || !toNumber(tok[22 - 3], f.startTime))
        return std::nullopt;
    if (f.threads < 0)
        return std::nullopt;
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
    std::string out;
    out.reserve(raw.size());
    std::size_t i = 0;
    while (i < raw.size()) {
        const auto c = static_cast<unsigned char>(raw[i]);
        const std::size_t len = utf8Length(raw, i);
        if (len == 0 || c < 0x20 || c == 0x7F) {
            out += kReplacement;
            ++i;
        } else {
            out.append(raw.substr(i, len));
            i += len;
        }
    }
    return out;
}

std::string processName(std::string_view comm, std::optional<std::string_view> cmdlineName) {
    if (comm.size() == kCommMax && cmdlineName && cmdlineName->size() > comm.size() &&
        cmdlineName->substr(0, comm.size()) == comm)
        return sanitizeName(*cmdlineName);
    return sanitizeName(comm);
}

} // namespace platform
