#pragma once

#include "platform/text/Sanitize.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

// What every fuzz target checks; a failed check aborts, which libFuzzer reports as a crash
// and saves the input.
#define FUZZ_CHECK(cond)                                                                           \
    do {                                                                                           \
        if (!(cond)) {                                                                             \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond);          \
            std::abort();                                                                          \
        }                                                                                          \
    } while (0)

namespace fuzzcheck {

// Decodes well-formed UTF-8 into code points; false for anything else. Checks each code
// point's value, a different road from the one the sanitizer takes.
inline bool decodeUtf8(std::string_view s, std::vector<uint32_t> &out) {
    out.clear();
    std::size_t i = 0;
    while (i < s.size()) {
        const auto b = static_cast<unsigned char>(s[i]);
        uint32_t cp;
        std::size_t n;
        uint32_t min;
        if (b < 0x80) {
            cp = b, n = 1, min = 0;
        } else if ((b & 0xE0) == 0xC0) {
            cp = b & 0x1F, n = 2, min = 0x80;
        } else if ((b & 0xF0) == 0xE0) {
            cp = b & 0x0F, n = 3, min = 0x800;
        } else if ((b & 0xF8) == 0xF0) {
            cp = b & 0x07, n = 4, min = 0x10000;
        } else {
            return false;
        }
        if (i + n > s.size())
            return false;
        for (std::size_t k = 1; k < n; ++k) {
            const auto c = static_cast<unsigned char>(s[i + k]);
            if ((c & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (c & 0x3F);
        }
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        out.push_back(cp);
        i += n;
    }
    return true;
}

// The code points the sanitizer must replace. Its table is checked against ICU for every code
// point in tests/test_sanitize.cpp; here the fuzzer checks the decoding around it.
inline bool isHidden(uint32_t cp) {
    return platform::isInvisible(cp);
}

// True when `s` is well-formed UTF-8 holding no hidden code point.
inline bool isCleanUtf8(std::string_view s) {
    std::vector<uint32_t> cps;
    if (!decodeUtf8(s, cps))
        return false;
    for (const uint32_t cp : cps)
        if (isHidden(cp))
            return false;
    return true;
}

// True when `part` is a view into `whole`.
inline bool within(std::string_view part, std::string_view whole) {
    const auto p = reinterpret_cast<uintptr_t>(part.data());
    const auto w = reinterpret_cast<uintptr_t>(whole.data());
    return p >= w && p + part.size() <= w + whole.size();
}

} // namespace fuzzcheck
