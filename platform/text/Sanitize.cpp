#include "Sanitize.h"

#include <algorithm>
#include <iterator>

namespace platform {
namespace {

struct CodePointRange {
    char32_t first, last;
};
#include "InvisibleTable.inc"

constexpr std::string_view kReplacement = "\xEF\xBF\xBD"; // U+FFFD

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

bool isInvisible(char32_t cp) {
    if (cp < 0x80)
        return cp < 0x20 || cp == 0x7F;
    // The first range that ends at or after cp holds it, if any does.
    const auto *r =
        std::lower_bound(std::begin(kInvisible), std::end(kInvisible), cp,
                         [](const CodePointRange &x, char32_t c) { return x.last < c; });
    return r != std::end(kInvisible) && r->first <= cp;
}

bool isBlank(char32_t cp) {
    // Zs as of Unicode 15, which has kept it since 6.3 took U+180E out.
    return cp == 0x20 || cp == 0xA0 || cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) ||
           cp == 0x202F || cp == 0x205F || cp == 0x3000 || cp == 0x2800;
}

bool showsNothing(std::string_view sanitized) {
    for (std::size_t i = 0; i < sanitized.size();) {
        const Step step = decode(sanitized, i);
        if (!step.valid || !isBlank(step.cp))
            return false;
        i += step.length;
    }
    return true;
}

std::string sanitizeText(std::string_view raw) {
    // Most names are printable ASCII, with nothing to replace; this runs for every process on
    // every refresh.
    if (std::all_of(raw.begin(), raw.end(), [](char c) { return c >= 0x20 && c < 0x7F; }))
        return std::string(raw);
    std::string out;
    out.reserve(raw.size());
    std::size_t i = 0;
    while (i < raw.size()) {
        const Step step = decode(raw, i);
        if (step.valid && !isInvisible(step.cp))
            out.append(raw.substr(i, step.length));
        else
            out += kReplacement;
        i += step.length;
    }
    return out;
}

UnicodeVersion invisibleTableVersion() {
    return {kInvisibleUnicodeMajor, kInvisibleUnicodeMinor};
}

} // namespace platform
