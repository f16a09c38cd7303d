/*
 * Orders column values for the sort: numbers by size, names byte by byte.
 */
#include "TProcessColumns.h"

#include <algorithm>

int CompareNumbers(int32_t a, int32_t b) {
    // Subtracting instead could overflow, as with INT32_MIN and 1.
    return a < b ? -1 : (a > b ? 1 : 0);
}

int CompareNames(const std::string &a, const std::string &b) {
    const auto fold = [](char c) {
        // Unsigned, so UTF-8 bytes sort after ASCII even where char is signed.
        const auto u = static_cast<unsigned char>(c);
        return static_cast<unsigned char>(u >= 'A' && u <= 'Z' ? u + ('a' - 'A') : u);
    };
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned char x = fold(a[i]), y = fold(b[i]);
        if (x != y)
            return x < y ? -1 : 1;
    }
    return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}
