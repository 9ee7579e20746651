// zandoro._literals: the glue's code literals for the package's plain modules,
// which write pandas code too (the code export, the file readers).
//
//   code_literal(value)  a Python expression evaluating to a value equal to
//                        `value`, with only `pd`, `np` and the builtins bound
//   quoted_name(label)   "label" for an ordinary column name, else code_literal

#include "zdo/glue.hpp"

namespace {

namespace py = pybind11;
using zdo::p;

py::object code_literal(py::handle value) { return py::str(zdo::code_literal(value)); }

py::object quoted_name(py::handle label) { return py::str(zdo::quoted_name(label)); }

}  // namespace

ZDO_MODULE(m) {
    zdo::def(m, "code_literal", {p("value")}, zdo::body<code_literal>,
             "A Python expression that evaluates to a value equal to `value`.");
    zdo::def(m, "quoted_name", {p("label")}, zdo::body<quoted_name>,
             "The double-quoted form of an ordinary column name, else its code literal.");
}
