// Arrow arrays of fixed-width values read where Arrow holds them.  Pure C++
// (no interpreter) and header-only, so that the kernels and their GoogleTest
// suites share it; zdo/buffer.hpp finds the chunks of a pyarrow array.
#pragma once

#include <cstdint>
#include <vector>

#include "kernel.hpp"

namespace zdo::arrow {

// One chunk of an Arrow array of fixed-width values (integers, floats, the
// integers behind dates, timestamps and durations) or of booleans (one bit a
// value): its validity bitmap and its values, and the chunk's offset into
// both (a slice), counted in values, so in bits for the bitmap and for
// booleans.
struct Chunk {
    const uint8_t* validity = nullptr;  // bit set = valid; null: no nulls
    const void* values = nullptr;
    int64_t offset = 0;
    int64_t length = 0;
};

inline bool bit_set(const uint8_t* bits, int64_t i) { return (bits[i >> 3] >> (i & 7)) & 1; }

// f(value) for every value of type T of the chunks that is not null, in order.
template <class T, class F>
void for_each_present(const std::vector<Chunk>& chunks, F&& f) {
    for (const Chunk& chunk : chunks) {
        const char* values = static_cast<const char*>(chunk.values) + chunk.offset * int64_t{sizeof(T)};
        if (!chunk.validity) {
            for (int64_t j = 0; j < chunk.length; ++j) f(kernel::load<T>(values + j * int64_t{sizeof(T)}));
        } else {
            for (int64_t j = 0; j < chunk.length; ++j) {
                if (bit_set(chunk.validity, chunk.offset + j)) f(kernel::load<T>(values + j * int64_t{sizeof(T)}));
            }
        }
    }
}

}  // namespace zdo::arrow
