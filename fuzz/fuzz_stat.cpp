// Fuzzes the parsers of stat and loadavg lines: whatever parseStat accepts must be a stat line it
// can write back and read again; execSign must read only the fields an exec lays out; a last PID
// must be the number that ends the line.
#include "Check.h"
#include "platform/procfs/ProcParse.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

using platform::StatFields;

namespace {

// A stat line as the kernel writes it, holding the given fields and zeros elsewhere.
std::string statLine(const StatFields &f, std::size_t *field22Start) {
    std::string s = std::to_string(f.pid) + " (";
    s.append(f.comm);
    s += ") ";
    s += f.state;
    for (int field = 4; field <= 24; ++field) {
        s += ' ';
        if (field == 22 && field22Start)
            *field22Start = s.size();
        switch (field) {
        case 9:
            s += std::to_string(f.flags);
            break;
        case 18:
            s += std::to_string(f.priority);
            break;
        case 20:
            s += std::to_string(f.threads);
            break;
        case 22:
            s += std::to_string(f.startTime);
            break;
        default:
            s += '0';
        }
    }
    s += '\n';
    return s;
}

bool sameFields(const StatFields &a, const StatFields &b) {
    return a.pid == b.pid && a.comm == b.comm && a.state == b.state && a.flags == b.flags &&
           a.priority == b.priority && a.threads == b.threads && a.startTime == b.startTime;
}

// The same words as `tail` with every field but 26-28 and 45-51 set to 0.
std::string signFieldsOnly(std::string_view tail) {
    std::string out;
    int field = 22;
    std::size_t i = 0;
    while (i < tail.size()) {
        while (i < tail.size() && (tail[i] == ' ' || tail[i] == '\n'))
            ++i;
        if (i >= tail.size())
            break;
        const std::size_t start = i;
        while (i < tail.size() && tail[i] != ' ' && tail[i] != '\n')
            ++i;
        ++field;
        const bool sign = (field >= 26 && field <= 28) || (field >= 45 && field <= 51);
        out += ' ';
        out.append(sign ? tail.substr(start, i - start) : std::string_view("0"));
    }
    return out + '\n';
}

void checkLastPid(std::string_view text) {
    const auto pid = platform::parseLastPid(text);
    if (!pid)
        return;
    // The line's last word, all digits (a sign at most), is that number.
    std::string_view t = text;
    while (!t.empty() && (t.back() == ' ' || t.back() == '\n'))
        t.remove_suffix(1);
    const std::string last(t.substr(t.rfind(' ') + 1));
    const std::size_t sign = !last.empty() && last[0] == '-';
    FUZZ_CHECK(last.size() > sign && last.find_first_not_of("0123456789", sign) == last.npos);
    FUZZ_CHECK(std::strtoll(last.c_str(), nullptr, 10) == *pid);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    checkLastPid(text);
    // A fork count comes from a line that starts with its key, and reads back as written.
    if (const auto forks = platform::parseForks(text)) {
        const std::size_t at = text.find("processes ");
        FUZZ_CHECK(at != std::string_view::npos);
        FUZZ_CHECK(platform::parseForks("processes " + std::to_string(*forks) + "\n") == forks);
    }
    // Any bytes as a tail: only the fields of an exec's layout count, and a thread is told by
    // the 16th word alone.
    const std::string words = signFieldsOnly(text);
    std::vector<std::string_view> word;
    for (std::size_t i = 0, end; i < text.size(); i = end + 1) {
        end = std::min(text.find_first_of(" \n", i), text.size());
        if (end > i)
            word.push_back(text.substr(i, end - i));
    }
    FUZZ_CHECK(platform::isThreadStat(text) == (word.size() >= 16 && word[15] == "-1"));
    FUZZ_CHECK(platform::execSign(text) == platform::execSign(words));
    const auto f = platform::parseStat(text);
    if (!f)
        return 0;

    // comm is the text between the first '(' and the last ')' of the input itself.
    FUZZ_CHECK(fuzzcheck::within(f->comm, text));
    const std::size_t at = static_cast<std::size_t>(f->comm.data() - text.data());
    FUZZ_CHECK(at >= 1 && text.find('(') == at - 1);
    FUZZ_CHECK(at + f->comm.size() < text.size() && text.rfind(')') == at + f->comm.size());
    FUZZ_CHECK(f->pid >= 0 && f->threads >= 0);
    FUZZ_CHECK(fuzzcheck::isCleanUtf8(platform::sanitizeName(f->comm)));

    // Written back as a line of its own, the fields read the same.
    std::size_t field22 = 0;
    const std::string line = statLine(*f, &field22);
    const auto again = platform::parseStat(line);
    FUZZ_CHECK(again && sameFields(*f, *again));
    FUZZ_CHECK(fuzzcheck::within(again->comm, line));

    // Cut off before its last needed field, the line is refused. (A ')' inside comm could make
    // the rest of comm look like fields, so only for names without one.)
    if (f->comm.find(')') == std::string_view::npos) {
        const std::size_t cuts[] = {field22 - 1, field22, size % field22, (size * 7919) % field22};
        for (const std::size_t cut : cuts)
            FUZZ_CHECK(!platform::parseStat(std::string_view(line).substr(0, cut)));
    }
    return 0;
}
