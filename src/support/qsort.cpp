// Re-entrant quicksort with a caller context (thunk) passed to the
// comparison. Pivots are a median of three, or a pseudo-median of nine on
// large ranges; the partition is three-way with the keys equal to the pivot
// gathered at both ends and then swapped into the middle; small ranges, and
// ranges the partition left untouched, finish by insertion sort. The smaller
// part is sorted recursively and the larger one in the same call, so the
// stack depth stays logarithmic.
//
// The element order this produces for equal keys is part of the contract:
// algorithms that sort with it reproduce their runs only as long as it stays
// the same.

#include <zefra/sort.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace {

// Ranges shorter than this are insertion-sorted directly.
constexpr size_t INSERTION_SORT_BELOW = 7;
// Ranges longer than this take the pivot as a pseudo-median of nine.
constexpr size_t PSEUDO_MEDIAN_ABOVE = 40;

using Compare = int (*)(void *thunk, const void *a, const void *b);

class Quicksort {
public:
    Quicksort(size_t size, void *thunk, Compare compar)
        : size_(size), thunk_(thunk), compar_(compar) {}

    void sort(unsigned char *a, size_t n) const;

private:
    int compare(const unsigned char *a, const unsigned char *b) const {
        return compar_(thunk_, a, b);
    }

    // Exchanges the bytes of two elements, a machine word at a time.
    void swap(unsigned char *a, unsigned char *b) const { swap_bytes(a, b, size_); }

    // Exchanges the blocks of nbytes bytes at a and b (which do not overlap).
    static void swap_bytes(unsigned char *a, unsigned char *b, size_t nbytes) {
        if (a == b)
            return;
        size_t i = 0;
        for (; i + sizeof(std::uint64_t) <= nbytes; i += sizeof(std::uint64_t)) {
            std::uint64_t wa, wb;
            std::memcpy(&wa, a + i, sizeof wa);
            std::memcpy(&wb, b + i, sizeof wb);
            std::memcpy(a + i, &wb, sizeof wb);
            std::memcpy(b + i, &wa, sizeof wa);
        }
        for (; i < nbytes; ++i)
            std::swap(a[i], b[i]);
    }

    unsigned char *med3(unsigned char *a, unsigned char *b, unsigned char *c) const {
        if (compare(a, b) < 0)
            return compare(b, c) < 0 ? b : (compare(a, c) < 0 ? c : a);
        return compare(b, c) > 0 ? b : (compare(a, c) < 0 ? a : c);
    }

    // Swaps each element backward while its predecessor compares greater.
    void insertion_sort(unsigned char *a, size_t n) const {
        unsigned char *end = a + n * size_;
        for (unsigned char *pm = a + size_; pm < end; pm += size_)
            for (unsigned char *pl = pm; pl > a && compare(pl - size_, pl) > 0; pl -= size_)
                swap(pl, pl - size_);
    }

    unsigned char *choose_pivot(unsigned char *a, size_t n) const;

    size_t size_;
    void *thunk_;
    Compare compar_;
};

unsigned char *Quicksort::choose_pivot(unsigned char *a, size_t n) const {
    unsigned char *pm = a + (n / 2) * size_;
    if (n > INSERTION_SORT_BELOW) {
        unsigned char *pl = a;
        unsigned char *pn = a + (n - 1) * size_;
        if (n > PSEUDO_MEDIAN_ABOVE) {
            const size_t d = (n / 8) * size_;
            pl = med3(pl, pl + d, pl + 2 * d);
            pm = med3(pm - d, pm, pm + d);
            pn = med3(pn - 2 * d, pn - d, pn);
        }
        pm = med3(pl, pm, pn);
    }
    return pm;
}

void Quicksort::sort(unsigned char *a, size_t n) const {
    for (;;) {
        if (n < INSERTION_SORT_BELOW) {
            insertion_sort(a, n);
            return;
        }

        // The pivot moves to the front; a is the pivot from here on.
        swap(a, choose_pivot(a, n));

        // Three-way partition: [a+1, pa) and (pd, last] collect the keys equal
        // to the pivot, [pa, pb) the smaller ones, (pc, pd] the larger ones.
        unsigned char *pa = a + size_;
        unsigned char *pb = pa;
        unsigned char *pc = a + (n - 1) * size_;
        unsigned char *pd = pc;
        bool swapped = false;
        for (;;) {
            int r;
            while (pb <= pc && (r = compare(pb, a)) <= 0) {
                if (r == 0) {
                    swapped = true;
                    swap(pa, pb);
                    pa += size_;
                }
                pb += size_;
            }
            while (pb <= pc && (r = compare(pc, a)) >= 0) {
                if (r == 0) {
                    swapped = true;
                    swap(pc, pd);
                    pd -= size_;
                }
                pc -= size_;
            }
            if (pb > pc)
                break;
            swap(pb, pc);
            swapped = true;
            pb += size_;
            pc -= size_;
        }

        // A partition that moved nothing met (nearly) sorted input.
        if (!swapped) {
            insertion_sort(a, n);
            return;
        }

        // Bring the equal blocks from both ends into the middle.
        unsigned char *end = a + n * size_;
        size_t front = std::min<size_t>(pa - a, pb - pa);
        swap_bytes(a, pb - front, front);
        size_t back = std::min<size_t>(pd - pc, end - pd - size_);
        swap_bytes(pb, end - back, back);

        const size_t smaller_bytes = pb - pa; // keys below the pivot
        const size_t larger_bytes = pd - pc;  // keys above the pivot
        unsigned char *larger_start = end - larger_bytes;
        if (smaller_bytes <= larger_bytes) {
            if (smaller_bytes > size_)
                sort(a, smaller_bytes / size_);
            if (larger_bytes <= size_)
                return;
            a = larger_start;
            n = larger_bytes / size_;
        } else {
            if (larger_bytes > size_)
                sort(larger_start, larger_bytes / size_);
            if (smaller_bytes <= size_)
                return;
            n = smaller_bytes / size_;
        }
    }
}

} // namespace

ZEFRA_EXPORT void zefra_qsort_r(void *base, size_t nmemb, size_t size, void *thunk,
                   int (*compar)(void *thunk, const void *a, const void *b)) {
    // Fewer than two elements (or empty elements): nothing to compare.
    if (nmemb < 2 || size == 0)
        return;
    Quicksort(size, thunk, compar).sort(static_cast<unsigned char *>(base), nmemb);
}
