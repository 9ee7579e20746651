// Small steps shared by the numeric kernels (the loops over column buffers).
// Pure C++ (no interpreter) and header-only, so that the kernels' loops inline
// them and GoogleTest builds them without the glue.
#pragma once

#include <cstdint>
#include <cstring>

namespace zdo::kernel {

// The value of type T stored at `p`, in the machine's byte order.  `p` need
// not be aligned (a strided column, a byte in the middle of a text): the copy
// compiles to one move.
template <class T>
inline T load(const void* p) {
    T value;
    std::memcpy(&value, p, sizeof(T));
    return value;
}

// The 128-bit product of a and b folded to 64 bits (its high half xor its low
// half): the mixing step of the byte hashes.
inline std::uint64_t mul_fold(std::uint64_t a, std::uint64_t b) {
    const unsigned __int128 product = static_cast<unsigned __int128>(a) * b;
    return static_cast<std::uint64_t>(product) ^ static_cast<std::uint64_t>(product >> 64);
}

}  // namespace zdo::kernel
