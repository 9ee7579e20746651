/*
 * Sorts and counts integers through a table indexed by value minus minimum, and does linear passes
 * over doubles to filter them or check their order. The integer functions first find the extremes,
 * give up if the range exceeds the caller's limit, then fill the table and read it back in
 * ascending order. Callers therefore need another way to sort or count when a function declines.
 * No state is kept between calls, and strides are in bytes.
 */
#include "order_kernel.hpp"

#include "zdo/kernel.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <type_traits>
#include <vector>

namespace order {

using zdo::kernel::load;

// Equal integers are interchangeable, so only the counts are kept and the values are rebuilt from
// their table positions. The counts add up to n, so exactly n values are written.
template <class T, class Out>
bool counting_sort(const char* data, int64_t n, std::ptrdiff_t stride, Out* out, uint64_t max_range) {
    using U = std::make_unsigned_t<T>;
    if (n == 0) return true;
    // Contiguous input gets its own loop with a step fixed at compile time, which is easier to
    // optimise; both loops find the same extremes.
    const bool plain = stride == static_cast<std::ptrdiff_t>(sizeof(T));
    T lo = std::numeric_limits<T>::max(), hi = std::numeric_limits<T>::lowest();
    if (plain) {
        for (int64_t i = 0; i < n; ++i) {
            const T v = load<T>(data + i * sizeof(T));
            lo = std::min(lo, v);
            hi = std::max(hi, v);
        }
    } else {
        for (int64_t i = 0; i < n; ++i) {
            const T v = load<T>(data + i * stride);
            lo = std::min(lo, v);
            hi = std::max(hi, v);
        }
    }
    // The range in unsigned arithmetic: exact even for the full span of the type.
    const uint64_t range = static_cast<uint64_t>(static_cast<U>(static_cast<U>(hi) - static_cast<U>(lo)));
    // Checked before the table is allocated, so the limit also bounds memory: a max_range of 65536
    // allows at most 65537 counters of 8 bytes.
    if (range > max_range) return false;
    std::vector<int64_t> counts(range + 1, 0);
    for (int64_t i = 0; i < n; ++i) {
        const T v = load<T>(data + i * stride);
        // The outer cast matters for narrow types, whose difference is computed as int and may be
        // negative. For int8_t with lo = -3 and v = 2, 2 - 253 = -251 becomes index 5.
        ++counts[static_cast<U>(static_cast<U>(v) - static_cast<U>(lo))];
    }
    Out* at = out;
    for (uint64_t k = 0; k <= range; ++k) {
        // Undoes the index shift with the same wraparound: lo = -3 and k = 5 give 253 + 5 = 258,
        // which wraps to 2.
        const Out value = static_cast<Out>(static_cast<T>(static_cast<U>(static_cast<U>(lo) + static_cast<U>(k))));
        std::fill(at, at + counts[k], value);
        at += counts[k];
    }
    return true;
}

template <class T>
int64_t distinct_integers(const char* data, int64_t n, std::ptrdiff_t stride, uint64_t max_range) {
    using U = std::make_unsigned_t<T>;
    if (n == 0) return 0;
    T lo = std::numeric_limits<T>::max(), hi = std::numeric_limits<T>::lowest();
    for (int64_t i = 0; i < n; ++i) {
        const T v = load<T>(data + i * stride);
        lo = std::min(lo, v);
        hi = std::max(hi, v);
    }
    const uint64_t range = static_cast<uint64_t>(static_cast<U>(static_cast<U>(hi) - static_cast<U>(lo)));
    if (range > max_range) return -1;
    std::vector<uint8_t> seen(range + 1, 0);
    // One byte per possible value suffices, since repeats just set the same mark again.
    for (int64_t i = 0; i < n; ++i) seen[static_cast<U>(static_cast<U>(load<T>(data + i * stride)) - static_cast<U>(lo))] = 1;
    int64_t distinct = 0;
    for (uint8_t mark : seen) distinct += mark;
    return distinct;
}

namespace {

// count_values over the values scan(f) gives (f(value) for each).
template <class T, class Scan>
bool count_values_of(Scan&& scan, uint64_t max_range, std::vector<double>& values, std::vector<int64_t>& cum) {
    using U = std::make_unsigned_t<T>;
    // Cleared first, so a false return leaves both vectors empty.
    values.clear();
    cum.clear();
    T lo = std::numeric_limits<T>::max(), hi = std::numeric_limits<T>::lowest();
    int64_t n = 0;
    scan([&](T v) {
        lo = std::min(lo, v);
        hi = std::max(hi, v);
        ++n;
    });
    if (n == 0) return true;
    constexpr double kExact = 9007199254740992.0;  // 2**53
    if (static_cast<double>(lo) < -kExact || static_cast<double>(hi) > kExact) return false;
    const uint64_t range = static_cast<uint64_t>(static_cast<U>(static_cast<U>(hi) - static_cast<U>(lo)));
    if (range > max_range) return false;
    std::vector<int64_t> counts(range + 1, 0);
    int64_t* count = counts.data();
    // The second scan must yield the same values as the first; one outside lo..hi would index past
    // the table.
    scan([&](T v) { ++count[static_cast<U>(static_cast<U>(v) - static_cast<U>(lo))]; });
    int64_t running = 0;
    for (uint64_t k = 0; k <= range; ++k) {
        // Skipping gaps keeps cum strictly increasing. For 5, 3, 5 the counts are 1, 0, 2, giving
        // values 3, 5 and cum 1, 3.
        if (counts[k] == 0) continue;
        running += counts[k];
        values.push_back(static_cast<double>(static_cast<T>(static_cast<U>(static_cast<U>(lo) + static_cast<U>(k)))));
        cum.push_back(running);
    }
    return true;
}

}  // namespace

template <class T>
bool count_values(const char* data, int64_t n, std::ptrdiff_t stride, uint64_t max_range, std::vector<double>& values,
                  std::vector<int64_t>& cum) {
    return count_values_of<T>(
        [&](auto&& f) {
            for (int64_t i = 0; i < n; ++i) f(load<T>(data + i * stride));
        },
        max_range, values, cum);
}

template <class T>
bool count_arrow_values(const std::vector<zdo::arrow::Chunk>& chunks, uint64_t max_range, std::vector<double>& values,
                        std::vector<int64_t>& cum) {
    return count_values_of<T>([&](auto&& f) { zdo::arrow::for_each_present<T>(chunks, f); }, max_range, values, cum);
}

// Counts the places where neighbours differ, so equal values must be adjacent: 1, 1, 4 has one
// change and two distinct values. A NaN differs from everything, so each would count separately.
template <class T>
int64_t distinct_in_sorted(const T* sorted, int64_t n) {
    if (n == 0) return 0;
    int64_t changes = 0;
    for (int64_t i = 1; i < n; ++i) changes += sorted[i] != sorted[i - 1];
    return changes + 1;
}

// Every value is written at out[m], but m advances only for those kept, so a rejected one is
// overwritten by the next. Hence out needs room for all n values, and what lies past the returned
// count is meaningless.
int64_t copy_present(const char* data, int64_t n, std::ptrdiff_t stride, double* out, bool finite_only) {
    int64_t m = 0;
    for (int64_t i = 0; i < n; ++i) {
        const double v = load<double>(data + i * stride);
        out[m] = v;
        // v - v is 0 for a finite v, NaN for NaN and for an infinity
        m += finite_only ? (v - v == 0) : (v == v);
    }
    return m;
}

bool ascending_without_nan(const char* data, int64_t n, std::ptrdiff_t stride) {
    if (n == 0) return true;
    double previous = load<double>(data);
    // The loop only compares pairs, so a lone NaN would otherwise pass.
    if (previous != previous) return false;
    for (int64_t i = 1; i < n; ++i) {
        const double v = load<double>(data + i * stride);
        // false for a NaN as well as for a descent
        if (!(previous <= v)) return false;
        previous = v;
    }
    return true;
}

// The templates are defined in this source file, so other files can link only to the types
// instantiated here.
#define ORDER_INTEGERS(T)                                                                   \
    template bool counting_sort<T, T>(const char*, int64_t, std::ptrdiff_t, T*, uint64_t);     \
    template bool counting_sort<T, double>(const char*, int64_t, std::ptrdiff_t, double*, uint64_t); \
    template int64_t distinct_in_sorted<T>(const T*, int64_t);                                   \
    template int64_t distinct_integers<T>(const char*, int64_t, std::ptrdiff_t, uint64_t);        \
    template bool count_values<T>(const char*, int64_t, std::ptrdiff_t, uint64_t, std::vector<double>&,  \
                                  std::vector<int64_t>&);                                          \
    template bool count_arrow_values<T>(const std::vector<zdo::arrow::Chunk>&, uint64_t, std::vector<double>&, \
                                        std::vector<int64_t>&);
ORDER_INTEGERS(int8_t)
ORDER_INTEGERS(int16_t)
ORDER_INTEGERS(int32_t)
ORDER_INTEGERS(int64_t)
ORDER_INTEGERS(uint8_t)
ORDER_INTEGERS(uint16_t)
ORDER_INTEGERS(uint32_t)
ORDER_INTEGERS(uint64_t)
template int64_t distinct_in_sorted<float>(const float*, int64_t);
template int64_t distinct_in_sorted<double>(const double*, int64_t);
#undef ORDER_INTEGERS

}  // namespace order
