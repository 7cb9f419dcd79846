// Private view of the box store of the list-based DIRECT: one-based box
// positions and coordinates over the caller's flat arrays (see
// zefra/direct_original.h for the layout).
#ifndef ZEFRA_DIRECT_INTERNAL_H
#define ZEFRA_DIRECT_INTERNAL_H

#include <zefra/direct_original.h>

#include <cstdarg>
#include <cstddef>
#include <cstdio>

namespace zefra_direct {

// Writes one printf-formatted line to the caller's log stream, if it gave one.
inline void log_line(FILE *logfile, const char *format, ...) ZEFRA_PRINTF_LIKE(2, 3);
inline void log_line(FILE *logfile, const char *format, ...) {
    if (!logfile) return;
    va_list ap;
    va_start(ap, format);
    std::vfprintf(logfile, format, ap);
    va_end(ap);
}

// Version printed in the log header (2.0.4).
constexpr int kVersion = 204;
// Rows of the selection array.
constexpr int kMaxDiv = 5000;

// Non-owning view of the boxes; members a routine does not use may stay null.
struct BoxStore {
    int n = 0;                  // dimension
    int maxfunc = 0;            // number of box slots
    int maxdeep = 0;            // highest level index of the list heads
    double *centers = nullptr;  // n per box
    int *side_levels = nullptr; // n per box
    double *values = nullptr;   // (value, status) per box
    int *next_box = nullptr;    // list links
    int *level_heads = nullptr; // heads of levels -1 ... maxdeep

    std::size_t offset(int b, int i) const {
        return static_cast<std::size_t>(b - 1) * static_cast<std::size_t>(n) +
               static_cast<std::size_t>(i - 1);
    }
    double &center(int b, int i) const { return centers[offset(b, i)]; }
    int &level(int b, int i) const { return side_levels[offset(b, i)]; }
    double &value(int b) const { return values[2 * static_cast<std::size_t>(b - 1)]; }
    double &status(int b) const { return values[2 * static_cast<std::size_t>(b - 1) + 1]; }
    int &next(int b) const { return next_box[b - 1]; }
    int &head(int L) const { return level_heads[L + 1]; }
};

}  // namespace zefra_direct

#endif  // ZEFRA_DIRECT_INTERNAL_H
