// Fuzzes parseCmdline, sanitizeName, processName and rowName. The first byte picks the length of a
// comm taken from the following bytes; the rest is the cmdline file.
#include "Check.h"
#include "platform/procfs/ProcParse.h"

#include <algorithm>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
    if (size == 0)
        return 0;
    const std::string_view all(reinterpret_cast<const char *>(data) + 1, size - 1);
    // Lengths around the kernel's cut are the interesting ones.
    const std::size_t want = data[0] & 0x80 ? platform::kCommMax : data[0] % 32;
    const std::string_view comm = all.substr(0, want);
    const std::string_view cmdline = all.substr(comm.size());

    // parseCmdline: the base name of one word, never empty. For a cut comm, the first word
    // whose base name begins with it; otherwise the first word.
    const auto prog = platform::parseCmdline(cmdline, comm);
    const bool cut = comm.size() == platform::kCommMax;
    std::vector<std::string_view> words; // up to the one the name came from, or all
    for (std::size_t at = 0; at < cmdline.size();) {
        const std::size_t end = std::min(cmdline.find('\0', at), cmdline.size());
        words.push_back(cmdline.substr(at, end - at));
        if (prog && prog->data() + prog->size() == cmdline.data() + end)
            break;
        at = end + 1;
    }
    const auto baseOf = [](std::string_view w) { return w.substr(w.rfind('/') + 1); };
    if (prog) {
        FUZZ_CHECK(!prog->empty());
        FUZZ_CHECK(fuzzcheck::within(*prog, cmdline));
        FUZZ_CHECK(prog->find('/') == std::string_view::npos);
        FUZZ_CHECK(!words.empty() && fuzzcheck::within(*prog, words.back()));
        FUZZ_CHECK(*prog == baseOf(words.back()));
        if (cut) {
            FUZZ_CHECK(prog->substr(0, comm.size()) == comm);
            for (std::size_t i = 0; i + 1 < words.size(); ++i)
                FUZZ_CHECK(baseOf(words[i]).substr(0, comm.size()) != comm);
        } else {
            FUZZ_CHECK(words.size() == 1);
        }
    } else if (cut) {
        for (const std::string_view w : words)
            FUZZ_CHECK(baseOf(w).substr(0, comm.size()) != comm);
    } else {
        const std::string_view first = cmdline.substr(0, cmdline.find('\0'));
        FUZZ_CHECK(first.empty() || first.back() == '/');
    }

    // sanitizeName: clean UTF-8, clean input kept as it is, and a second pass changes nothing.
    const std::string clean = platform::sanitizeName(cmdline);
    FUZZ_CHECK(fuzzcheck::isCleanUtf8(clean));
    FUZZ_CHECK(clean.size() <= 3 * cmdline.size());
    if (fuzzcheck::isCleanUtf8(cmdline))
        FUZZ_CHECK(clean == cmdline);
    FUZZ_CHECK(platform::sanitizeName(clean) == clean);
    // One U+FFFD for each hidden code point: well-formed input keeps its number of code
    // points, and each one is kept or replaced.
    std::vector<uint32_t> in, out;
    FUZZ_CHECK(fuzzcheck::decodeUtf8(clean, out));
    if (fuzzcheck::decodeUtf8(cmdline, in)) {
        FUZZ_CHECK(in.size() == out.size());
        for (std::size_t i = 0; i < in.size(); ++i)
            FUZZ_CHECK(out[i] == (fuzzcheck::isHidden(in[i]) ? 0xFFFD : in[i]));
    } else {
        // An invalid sequence is one replacement however many bytes it has, but never more
        // replacements than bytes.
        FUZZ_CHECK(out.size() <= cmdline.size());
    }

    // processName: the cmdline's name only where it completes a comm that was cut off, or
    // stands in for an empty one.
    const std::string name = platform::processName(comm, prog);
    FUZZ_CHECK(fuzzcheck::isCleanUtf8(name));
    const bool completes = comm.size() == platform::kCommMax && prog &&
                           prog->size() > comm.size() && prog->substr(0, comm.size()) == comm;
    if (comm.empty())
        FUZZ_CHECK(name == (prog ? platform::sanitizeName(*prog) : std::string()));
    else
        FUZZ_CHECK(name == platform::sanitizeName(completes ? *prog : comm));

    // rowName: something to see, whatever the name; a name that shows something as it is.
    std::vector<uint32_t> cps;
    FUZZ_CHECK(fuzzcheck::decodeUtf8(name, cps));
    bool blank = true;
    for (const uint32_t cp : cps)
        blank = blank && platform::isBlank(cp);
    FUZZ_CHECK(platform::showsNothing(name) == blank);
    const std::string row = platform::rowName(name, 4711);
    FUZZ_CHECK(fuzzcheck::isCleanUtf8(row) && !platform::showsNothing(row));
    if (name.empty())
        FUZZ_CHECK(row == "[4711]");
    else
        FUZZ_CHECK(row == (blank ? name + " [4711]" : name));
    return 0;
}
