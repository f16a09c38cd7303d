// Fuzzes parseCmdline, sanitizeName and processName. The first byte picks the length of a comm
// taken from the following bytes; the rest is the cmdline file.
#include "Check.h"
#include "platform/procfs/ProcParse.h"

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

    // parseCmdline: the base name of the first NUL-terminated word, never empty.
    const auto prog = platform::parseCmdline(cmdline);
    const std::string_view first = cmdline.substr(0, cmdline.find('\0'));
    if (prog) {
        FUZZ_CHECK(!prog->empty());
        FUZZ_CHECK(fuzzcheck::within(*prog, first));
        FUZZ_CHECK(prog->find('/') == std::string_view::npos);
        FUZZ_CHECK(prog->data() + prog->size() == first.data() + first.size());
        FUZZ_CHECK(prog->size() == first.size() || prog->data()[-1] == '/');
    } else {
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
    return 0;
}
