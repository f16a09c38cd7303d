/*
 * Turns the text of procfs files into numbers, names and hashes, keeping nothing between calls.
 * parseStat splits a stat line into views of the caller's buffer, so its result is good only while
 * that text stands. The unparsed tail goes on to execSign and isThreadStat, the fault counts to
 * faultSign. A name passes through parseCmdline, processName and rowName in that order, while
 * statusValue finds the line for the parsers of keyed files.
 */
#include "ProcParse.h"

#include "platform/text/Sanitize.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>

namespace platform {
namespace {

// Takes the whole string or nothing: "12x", an empty string and a number too large for T all fail.
// from_chars skips no leading blanks, so callers trim first.
template <typename T> bool toNumber(std::string_view s, T &out) {
    if (s.empty())
        return false;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && end == s.data() + s.size();
}

bool isBlank(char c) {
    return c == ' ' || c == '\n';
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
    // A comm may itself hold blanks and parentheses. In "7 (a) b) S ..." the outermost pair gives
    // the comm "a) b", and fields are counted only from behind the last ')'.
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
        // Each field must follow exactly one space. A second space makes an empty field and a line
        // that ends early has no space here, so both are refused instead of shifting later fields.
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
    // A field's index is its number less 3, as tok starts at field 3: field 10 is tok[7].
    f.minorFaults = tok[10 - 3];
    f.majorFaults = tok[12 - 3];
    if (!toNumber(tok[9 - 3], f.flags) || !toNumber(tok[18 - 3], f.priority) ||
        !toNumber(tok[20 - 3], f.threads) || !toNumber(tok[22 - 3], f.startTime))
        return std::nullopt;
    if (f.threads < 0)
        return std::nullopt;
    // Begins with the blank before field 23, or is empty; the functions that scan it skip leading
    // blanks.
    f.tail = text.substr(pos);
    return f;
}

std::optional<std::string_view> parseCmdline(std::string_view text, std::string_view comm) {
    const auto baseOf = [](std::string_view word) {
        const auto slash = word.rfind('/');
        return slash == std::string_view::npos ? word : word.substr(slash + 1);
    };
    // A comm below the limit was not cut, so there is nothing to match the words against and the
    // first one is taken.
    if (comm.size() != kCommMax) {
        const std::string_view base = baseOf(text.substr(0, text.find('\0')));
        // "dir/": no program name to show
        return base.empty() ? std::nullopt : std::optional(base);
    }
    // With comm "long-script-nam" and the words "/usr/bin/python3" and "/opt/long-script-name.py",
    // the base "python3" does not match and "long-script-name.py" is returned.
    for (std::size_t at = 0; at < text.size();) {
        // The last word may lack its NUL. The end is then the text's size, and the step past it
        // ends the loop.
        const std::size_t end = std::min(text.find('\0', at), text.size());
        const std::string_view base = baseOf(text.substr(at, end - at));
        if (base.substr(0, comm.size()) == comm)
            return base;
        at = end + 1;
    }
    return std::nullopt;
}

std::string sanitizeName(std::string_view raw) {
    return sanitizeText(raw);
}

std::string processName(std::string_view comm, std::optional<std::string_view> cmdlineName) {
    // An empty comm (a process may set it so) tells nothing: the program's name is better.
    if (comm.empty())
        return cmdlineName ? sanitizeName(*cmdlineName) : std::string();
    // Only a name that extends the cut comm replaces it, so an unrelated cmdline cannot rename the
    // process.
    if (comm.size() == kCommMax && cmdlineName && cmdlineName->size() > comm.size() &&
        cmdlineName->substr(0, comm.size()) == comm)
        return sanitizeName(*cmdlineName);
    return sanitizeName(comm);
}

std::string rowName(std::string name, int32_t pid) {
    if (!name.empty() && !showsNothing(name))
        return name;
    char num[16];
    const auto [end, ec] = std::to_chars(num, num + sizeof num, pid);
    name.append(name.empty() ? "[" : " [").append(num, end).append("]");
    return name;
}

std::optional<std::string_view> statusValue(std::string_view status, std::string_view key) {
    std::size_t at = 0;
    // Compares only at the start of a line, so a key in the middle of one is not found. After a
    // final newline `at` equals the size, where substr still gives an empty view and the search
    // ends.
    while (status.substr(at, key.size()) != key) {
        at = status.find('\n', at);
        if (at == std::string_view::npos)
            return std::nullopt;
        ++at;
    }
    std::string_view line = status.substr(at + key.size());
    line = line.substr(0, line.find('\n'));
    while (!line.empty() && (line.front() == '\t' || line.front() == ' '))
        line.remove_prefix(1);
    return line;
}

std::optional<uint32_t> parseStatusUid(std::string_view status) {
    const auto value = statusValue(status, "Uid:");
    if (!value)
        return std::nullopt;
    uint32_t uid = 0;
    // Not toNumber, which would refuse the numbers that follow: "1000\t1000\t1000\t1000" stops at
    // the first tab and gives 1000.
    const auto [p, ec] = std::from_chars(value->data(), value->data() + value->size(), uid);
    if (ec != std::errc() || p == value->data())
        return std::nullopt;
    return uid;
}

std::optional<int32_t> parseSoleNsPid(std::string_view status) {
    auto line = statusValue(status, "NSpid:");
    if (!line)
        return std::nullopt;
    while (!line->empty() && (line->back() == '\t' || line->back() == ' '))
        line->remove_suffix(1);
    int32_t pid = 0;
    // One entry only: a second one means the file was read from an outer namespace.
    if (!toNumber(*line, pid) || pid <= 0)
        return std::nullopt;
    return pid;
}

std::optional<int32_t> parseLastPid(std::string_view loadavg) {
    // The newline must go first, or toNumber would refuse the last field: "0.10 0.20 0.30 1/234
    // 5678\n" gives 5678.
    while (!loadavg.empty() && (loadavg.back() == '\n' || loadavg.back() == ' '))
        loadavg.remove_suffix(1);
    const auto space = loadavg.rfind(' ');
    if (space == std::string_view::npos)
        return std::nullopt;
    int32_t pid = 0;
    if (!toNumber(loadavg.substr(space + 1), pid))
        return std::nullopt;
    return pid;
}

std::optional<uint64_t> parseForks(std::string_view procStat) {
    auto value = statusValue(procStat, "processes ");
    if (!value)
        return std::nullopt;
    while (!value->empty() && value->back() == ' ')
        value->remove_suffix(1);
    uint64_t forks = 0;
    if (!toNumber(*value, forks))
        return std::nullopt;
    return forks;
}

namespace {

constexpr uint64_t kFnvBasis = 14695981039346656037ull;

// Mixes in a blank after the bytes, so that "12" then "3" hashes differently from "1" then "23".
uint64_t fnv(uint64_t h, std::string_view bytes) {
    for (const char c : bytes)
        h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    return (h ^ ' ') * 1099511628211ull;
}

} // namespace

uint64_t execSign(std::string_view tail) {
    uint64_t h = kFnvBasis;
    // The number of the field read last; the tail starts with 23, so counting starts one before. A
    // tail that ends early gives the hash of the fields it has.
    int field = 22;
    std::size_t i = 0;
    while (field < 51) {
        while (i < tail.size() && isBlank(tail[i]))
            ++i;
        if (i >= tail.size())
            break;
        ++field;
        const std::size_t start = i;
        while (i < tail.size() && !isBlank(tail[i]))
            ++i;
        // Fields left out, such as the memory size in 23 and the processor in 39, can change while
        // the same program runs and would alter the hash without an exec.
        if ((field >= 26 && field <= 28) || field >= 45)
            h = fnv(h, tail.substr(start, i - start));
    }
    return h;
}

bool isThreadStat(std::string_view tail) {
    std::size_t i = 0;
    // Needs no upper bound: each pass uses up one field, and the end of the text returns false.
    for (int field = 23;; ++field) {
        while (i < tail.size() && isBlank(tail[i]))
            ++i;
        const std::size_t start = i;
        while (i < tail.size() && !isBlank(tail[i]))
            ++i;
        if (i == start)
            return false;
        if (field == 38)
            return tail.substr(start, i - start) == "-1";
    }
}

uint64_t faultSign(const StatFields &f) {
    return fnv(fnv(kFnvBasis, f.minorFaults), f.majorFaults);
}

} // namespace platform
