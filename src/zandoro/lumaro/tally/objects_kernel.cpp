// Distinct and missing counts of object arrays of texts (objects_kernel.hpp).

#include "objects_kernel.hpp"

#include <cmath>

namespace tally {

namespace {

// The kinds of missing marker, each counted once by nunique(dropna=False):
// pandas' hash table tells None, NaN, NA and NaT apart.
enum MissingKind : int8_t { kNone = 0, kNaN = 1, kNA = 2, kNaT = 3 };

// What row i of the array holds.
struct ObjectCells {
    const char* data;
    int64_t stride;
    Markers markers;

    Cell operator()(int64_t i, Text& text) const {
        PyObject* object;
        std::memcpy(&object, data + i * stride, sizeof(object));
        if (object == Py_None) return static_cast<Cell>(kNone);
        PyTypeObject* type = Py_TYPE(object);
        if (type == &PyUnicode_Type) {
#if PY_VERSION_HEX < 0x030C0000
            if (!PyUnicode_IS_READY(object)) return Cell::kUnsupported;
#endif
            const Py_ssize_t length = PyUnicode_GET_LENGTH(object);
            const int unit = PyUnicode_KIND(object);
            text.data = static_cast<const char*>(PyUnicode_DATA(object));
            text.size = static_cast<int64_t>(length) * unit;
            text.unit = static_cast<uint32_t>(unit);
            return Cell::kText;
        }
        if (type == &PyFloat_Type) {
            return std::isnan(PyFloat_AS_DOUBLE(object)) ? static_cast<Cell>(kNaN) : Cell::kUnsupported;
        }
        if (object == markers.na) return static_cast<Cell>(kNA);
        if (object == markers.nat) return static_cast<Cell>(kNaT);
        return Cell::kUnsupported;
    }
};

}  // namespace

Counts count_objects(const char* data, int64_t n, int64_t stride, const Markers& markers, int threads) {
    return count_texts(n, ObjectCells{data, stride, markers}, threads);
}

bool tally_objects(const char* data, int64_t n, int64_t stride, const Markers& markers, int threads,
                   std::vector<ValueTally>& out) {
    return tally_texts(n, ObjectCells{data, stride, markers}, threads, out);
}

}  // namespace tally
