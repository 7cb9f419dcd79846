// The re-entrant quicksort: comparison counts and the order of equal keys,
// which the algorithms that sort with it depend on to reproduce their runs.
#include <zefra/sort.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

namespace {

struct Tagged {
    int key;
    int tag;
};

struct Counter {
    long comparisons = 0;
};

int compare_tagged(void *thunk, const void *a, const void *b) {
    ++static_cast<Counter *>(thunk)->comparisons;
    const int ka = static_cast<const Tagged *>(a)->key;
    const int kb = static_cast<const Tagged *>(b)->key;
    return (ka > kb) - (ka < kb);
}

std::vector<Tagged> tagged(const std::vector<int> &keys) {
    std::vector<Tagged> v;
    for (size_t i = 0; i < keys.size(); ++i)
        v.push_back({keys[i], static_cast<int>(i)});
    return v;
}

std::vector<int> tags_after_sort(const std::vector<int> &keys) {
    std::vector<Tagged> v = tagged(keys);
    Counter counter;
    zefra_qsort_r(v.data(), v.size(), sizeof(Tagged), &counter, compare_tagged);
    std::vector<int> tags;
    for (size_t i = 0; i < v.size(); ++i) {
        EXPECT_TRUE(i == 0 || v[i - 1].key <= v[i].key) << "unsorted at " << i;
        EXPECT_EQ(v[i].key, keys[v[i].tag]);
        tags.push_back(v[i].tag);
    }
    return tags;
}

TEST(Qsort, NoComparisonForZeroOrOneElement) {
    Counter counter;
    zefra_qsort_r(nullptr, 0, sizeof(Tagged), &counter, compare_tagged);
    Tagged one = {5, 0};
    zefra_qsort_r(&one, 1, sizeof(Tagged), &counter, compare_tagged);
    EXPECT_EQ(counter.comparisons, 0);
    EXPECT_EQ(one.key, 5);
}

// Sorted distinct input: the pseudo-median of nine picks the middle element
// (8 comparisons), it moves to the front, and the partition scans every other
// element once (99 comparisons for positions 1..50 and 99..51, plus the one
// stopping the left scan at 51) without a swap. Insertion sort then puts
// [50, 1..49, 0, 51..99] in order: 1 + 48*2 comparisons for 1..49, 50 for 0
// and 49 for 51..99. Any recursion would change the count.
TEST(Qsort, SortedInputFinishesByInsertionSort) {
    std::vector<int> keys(100);
    for (int i = 0; i < 100; ++i)
        keys[i] = i;
    std::vector<Tagged> v = tagged(keys);
    Counter counter;
    zefra_qsort_r(v.data(), v.size(), sizeof(Tagged), &counter, compare_tagged);
    EXPECT_EQ(counter.comparisons, 8 + 100 + (1 + 96 + 50 + 49));
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(v[i].tag, i);
}

struct OrderCase {
    const char *name;
    std::vector<int> keys;
    std::vector<int> tags; // the element order the sort must keep producing
};

std::vector<int> repeated(int n, int key) { return std::vector<int>(n, key); }

std::vector<int> pattern(int n, int modulus, int multiplier) {
    std::vector<int> v(n);
    for (int i = 0; i < n; ++i)
        v[i] = (i * multiplier) % modulus;
    return v;
}

// Equal keys end in a fixed order for a given input. By hand: with seven
// equal keys the middle element is swapped with the first and nothing else
// moves; with 45 the pseudo-median of nine lands on the last element; with
// 1,0,1,0,1,0,1 the pivot (tag 3) goes first, tag 5 joins it at the back and
// the back block swap exchanges it with tag 2.
TEST(Qsort, EqualKeysEndInFixedOrder) {
    const OrderCase cases[] = {
        {"insertion sort, n=6", {2, 1, 2, 0, 1, 2}, {3, 1, 4, 0, 2, 5}},
        {"all equal, n=7", repeated(7, 4), {3, 1, 2, 0, 4, 5, 6}},
        {"n=7", {1, 0, 1, 0, 1, 0, 1}, {3, 1, 5, 0, 4, 6, 2}},
        {"n=12", pattern(12, 3, 2), {0, 3, 6, 9, 11, 5, 8, 2, 4, 1, 10, 7}},
        {"all equal, n=45", repeated(45, 1), {44, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21,
          22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42,
          43, 0}},
        {"n=60", pattern(60, 4, 7), {28, 16, 24, 20, 4,  48, 44, 0,  8,  40, 36, 52, 12, 32, 56, 7,  3,  11, 15, 19,
          23, 27, 31, 35, 39, 43, 47, 51, 55, 59, 30, 46, 38, 54, 2,  18, 10, 22, 50, 42,
          58, 26, 6,  14, 34, 29, 13, 33, 53, 37, 9,  41, 45, 1,  5,  49, 21, 17, 25, 57}},
    };
    for (const OrderCase &c : cases)
        EXPECT_EQ(tags_after_sort(c.keys), c.tags) << c.name;
}

// Records of an odd byte size, random keys with many repeats, many lengths.
TEST(Qsort, RandomArraysOfManySizes) {
    struct Record {
        unsigned char bytes[3];
    };
    auto compare_records = [](void *thunk, const void *a, const void *b) {
        ++static_cast<Counter *>(thunk)->comparisons;
        return std::memcmp(a, b, sizeof(Record));
    };
    std::mt19937 gen(2024);
    std::vector<size_t> sizes;
    for (size_t n = 0; n <= 130; ++n)
        sizes.push_back(n);
    sizes.insert(sizes.end(), {255, 256, 1000, 4099});
    for (size_t n : sizes) {
        for (int range : {3, 256}) {
            std::uniform_int_distribution<int> byte(0, range - 1);
            std::vector<Record> v(n);
            for (Record &r : v)
                for (unsigned char &b : r.bytes)
                    b = static_cast<unsigned char>(byte(gen));
            auto less = [](const Record &a, const Record &b) {
                return std::memcmp(a.bytes, b.bytes, sizeof a.bytes) < 0;
            };
            std::vector<Record> expected = v;
            std::sort(expected.begin(), expected.end(), less);
            Counter counter;
            zefra_qsort_r(v.data(), n, sizeof(Record), &counter, compare_records);
            for (size_t i = 0; i < n; ++i)
                ASSERT_EQ(std::memcmp(v[i].bytes, expected[i].bytes, 3), 0)
                    << "n=" << n << " range=" << range << " at " << i;
        }
    }
}

} // namespace
