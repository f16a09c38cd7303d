#pragma once

#include "TProcess.h"

#include <array>
#include <cstdint>
#include <string>

// How a column's text stands in its cell and its header.
enum class TColumnAlign { Left, Right };

// One column of the process list: everything the list, its header, its sort and the change test
// know of it. A new column is one entry here (and its field in the record).
struct TProcessColumn {
    const char *Caption; // UTF-8; a header click finds its column by this text
    int Width;           // start width in pixels
    TColumnAlign Align;
    // The cell's text, UTF-8.
    std::string (*Text)(const TProcess &process);
    // Ascending order, without a tie-break: negative puts a first, 0 is equal, positive b first.
    int (*Compare)(const TProcess &a, const TProcess &b);
    // Whether two records of one process show the same here; a difference repaints the cell.
    bool (*Same)(const TProcess &a, const TProcess &b);
};

// -1, 0 or 1 as signed 32-bit numbers compare.
int CompareNumbers(int32_t a, int32_t b);
// Folds only A to Z; every other byte, UTF-8 included, compares by its unsigned value, and a
// prefix goes first.
int CompareNames(const std::string &a, const std::string &b);

namespace processColumns {

template <int32_t TProcess::*Field> std::string number(const TProcess &p) {
    return std::to_string(p.*Field);
}
template <int32_t TProcess::*Field> int compareNumber(const TProcess &a, const TProcess &b) {
    return CompareNumbers(a.*Field, b.*Field);
}
template <auto Field> bool same(const TProcess &a, const TProcess &b) {
    return a.*Field == b.*Field;
}
inline std::string name(const TProcess &p) {
    return p.Name;
}
inline int compareName(const TProcess &a, const TProcess &b) {
    return CompareNames(a.Name, b.Name);
}

} // namespace processColumns

// The columns, left to right. The count follows the entries, so none is left empty.
inline constexpr auto ProcessColumns = std::to_array<TProcessColumn>({
    {"Name", 197, TColumnAlign::Left, processColumns::name, processColumns::compareName,
     processColumns::same<&TProcess::Name>},
    {"PID", 50, TColumnAlign::Right, processColumns::number<&TProcess::PID>,
     processColumns::compareNumber<&TProcess::PID>, processColumns::same<&TProcess::PID>},
    {"Threads", 75, TColumnAlign::Right, processColumns::number<&TProcess::Threads>,
     processColumns::compareNumber<&TProcess::Threads>, processColumns::same<&TProcess::Threads>},
    {"Priorität", 75, TColumnAlign::Right, processColumns::number<&TProcess::Priority>,
     processColumns::compareNumber<&TProcess::Priority>, processColumns::same<&TProcess::Priority>},
});
