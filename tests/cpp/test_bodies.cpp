// Bodies of the package's functions: a body that does not fit its parameter
// list is refused when the function is made (when its module is imported),
// with a message naming the function; one that fits receives its arguments.
#include "zdo/glue.hpp"
#include "zdo/workers.hpp"

#include <gtest/gtest.h>
#include <pybind11/embed.h>

#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <tuple>

namespace py = pybind11;
using zdo::p;

namespace {

// A fresh module object that is not entered in sys.modules, so tests can reuse one name without
// seeing each other's definitions. The name is what the refusal messages begin with.
py::object module_named(const char* name) { return py::module_::import("types").attr("ModuleType")(name); }

// Three slots: self, one ordinary argument and the **kwargs dict. It returns None as an object, as
// Python demands of __init__, where other bodies here return void.
py::object Thing_init(py::handle self, py::handle title, py::dict kwargs) {
    self.attr("title") = title;
    self.attr("extra") = kwargs;
    return py::none();
}
// The next four bodies are never meant to run: each is paired below with a parameter list it does
// not fit, either in the number of slots or in the type of one.
void two_slots(py::handle, py::handle) {}
void args_as_handle(py::handle, py::handle) {}
void kwargs_as_dict(py::handle, py::dict) {}
void ordinary_as_tuple(py::handle, py::tuple) {}
// The first slot takes the closure's bound object and is typed as a tuple, so the type of the
// bound object can be checked as well.
py::object with_bound(py::tuple table, py::handle x) { return py::make_tuple(table, x); }

// Runs `make`, which must raise TypeError, and returns the message. If nothing is raised the test
// is marked failed and "" is returned, so the caller's search for a text fails too instead of
// stopping the program.
std::string refusal(std::function<void()> make) {
    try {
        make();
    } catch (py::error_already_set& e) {
        EXPECT_TRUE(e.matches(PyExc_TypeError));
        return py::str(e.value());
    }
    ADD_FAILURE() << "a misfit body was accepted";
    return "";
}

TEST(Bodies, ABodyThatFitsItsParametersReceivesThemInOrder) {
    py::object m = module_named("zandoro.example");
    zdo::ClassBuilder cls(m, "Thing", py::make_tuple(py::module_::import("builtins").attr("object")));
    cls.method("__init__", {p("title", "none"), zdo::varkw()}, zdo::body<Thing_init>);
    py::object Thing = cls.finish();
    // "a title" fills the ordinary slot by position; colour matches no parameter and so lands in
    // the **kwargs dict.
    py::object thing = Thing("a title", py::arg("colour") = "red");
    EXPECT_EQ(std::string(py::str(thing.attr("title"))), "a title");
    EXPECT_EQ(std::string(py::str(thing.attr("extra"))), "{'colour': 'red'}");

    // The outer tuple lists the bound objects and the inner (1, 2) is the single one bound. It
    // comes before the call's own argument, so fn(3) gives ((1, 2), 3).
    py::object fn = zdo::closure("zandoro.example", "f", {p("x")}, zdo::body<with_bound>,
                                 py::make_tuple(py::make_tuple(1, 2)));
    EXPECT_EQ(std::string(py::repr(fn(3))), "((1, 2), 3)");
}

TEST(Bodies, AParameterAddedWithoutItsBodyIsRefusedNamingTheFunction) {
    py::object m = module_named("zandoro.example");
    std::string message = refusal([&] {
        zdo::ClassBuilder cls(m, "Thing", py::make_tuple(py::module_::import("builtins").attr("object")));
        // self, title, closable and **kwargs make 4 arguments for a body with 3 slots. finish() is
        // not called here, so the refusal has to come from method() itself.
        cls.method("__init__", {p("title", ""), p("closable", true), zdo::varkw()}, zdo::body<Thing_init>);
    });
    EXPECT_NE(message.find("zandoro.example.Thing.__init__"), std::string::npos) << message;
    EXPECT_NE(message.find("takes 3 argument(s)"), std::string::npos) << message;
    EXPECT_NE(message.find("(self, title, closable, **kwargs) gives 4"), std::string::npos) << message;

    // A module function has no self: three parameters meet two slots, and the name in the message
    // has no class part.
    message = refusal([&] { zdo::def(m, "f", {p("a"), p("b"), p("c")}, zdo::body<two_slots>); });
    EXPECT_NE(message.find("zandoro.example.f:"), std::string::npos) << message;
}

TEST(Bodies, StarSlotsMustBeTypedAsTheirContainers) {
    py::object m = module_named("zandoro.example");
    // In each case here the number of slots is right, so the type of a slot alone causes the
    // refusal, first for containers received as plain handles, then for ordinary arguments
    // received as containers.
    EXPECT_NE(refusal([&] { zdo::def(m, "f", {p("a"), zdo::varargs()}, zdo::body<args_as_handle>); })
                  .find("receives *args and must be a py::tuple"),
              std::string::npos);
    EXPECT_NE(refusal([&] { zdo::def(m, "f", {p("a"), zdo::varkw()}, zdo::body<args_as_handle>); })
                  .find("receives **kwargs and must be a py::dict"),
              std::string::npos);
    EXPECT_NE(refusal([&] { zdo::def(m, "f", {p("a"), p("b")}, zdo::body<kwargs_as_dict>); })
                  .find("is a py::dict but receives an ordinary argument"),
              std::string::npos);
    EXPECT_NE(refusal([&] { zdo::def(m, "f", {p("a"), p("b")}, zdo::body<ordinary_as_tuple>); })
                  .find("is a py::tuple but receives an ordinary argument"),
              std::string::npos);
    // x fits; the bound string does not fit the tuple slot, and this is found when the closure is
    // made, not when it is called.
    EXPECT_NE(refusal([&] {
                  zdo::closure("zandoro.example", "g", {p("x")}, zdo::body<with_bound>, py::make_tuple("not a tuple"));
              }).find("the bound object is a str"),
              std::string::npos);
}

void failing_fill(py::handle m) { zdo::def(m, "f", {p("a"), p("b"), p("c")}, zdo::body<two_slots>); }

TEST(Bodies, AModuleWithAMisfitBodyFailsToImportWithThatError) {
    // Follows the convention of a C module initialiser: the C++ exception from the fill function
    // does not escape, but becomes a null result with the Python error set.
    PyObject* m = zdo::create_module("broken", &failing_fill);
    EXPECT_EQ(m, nullptr);
    // Fatal on purpose: the error_already_set below takes over the pending error and needs one to
    // exist. Taking it also clears the indicator, so the following tests start without an error.
    ASSERT_TRUE(PyErr_Occurred());
    py::error_already_set e;
    EXPECT_TRUE(e.matches(PyExc_TypeError));
    EXPECT_NE(std::string(py::str(e.value())).find("broken.f"), std::string::npos);
}

// Names a module takes over from another: bound to the very objects, and a
// missing one refused as the interpreter's from-import refuses it (ImportError
// naming the name and the module), not as a bare AttributeError.
TEST(ImportNames, BindsTheObjectsAndRefusesAMissingNameAsFromImportDoes) {
    py::object m = module_named("zandoro.example");
    py::handle os_path = zdo::import_names(m, "os.path", {"join", "sep"});
    EXPECT_TRUE(m.attr("join").is(os_path.attr("join")));
    EXPECT_TRUE(m.attr("sep").is(os_path.attr("sep")));

    try {
        // basename comes before the missing name and stays bound after the failure, as the last
        // check shows: names are bound one by one and not rolled back.
        zdo::import_names(m, "os.path", {"basename", "no_such_name"});
        ADD_FAILURE() << "a missing name was accepted";
    } catch (py::error_already_set& e) {
        EXPECT_TRUE(e.matches(PyExc_ImportError));
        std::string message = py::str(e.value());
        // rfind with position 0 matches only at the start of the message. The text ends at the
        // bracket because the file path that follows differs between systems.
        EXPECT_EQ(message.rfind("cannot import name 'no_such_name' from 'os.path' (", 0), 0u) << message;
        // The name as it was asked for, not the platform module behind it, which calls itself
        // posixpath or ntpath.
        EXPECT_EQ(std::string(py::str(e.value().attr("name"))), "os.path");
    }
    EXPECT_TRUE(py::hasattr(m, "basename"));
}

// Work on worker threads inside a body: a part that runs out of memory on
// a worker reaches the Python caller as MemoryError (another C++ failure as
// RuntimeError), and the interpreter goes on.
py::object count_on_threads(py::handle failing) {
    // Copied into a C++ string before the threads start, so the parts touch no Python object while
    // they run.
    const std::string kind = py::str(failing);
    zdo::run_parts(4, [&kind](int part) {
        if (part != 1) return;
        if (kind == "memory") throw std::bad_alloc();
        if (kind == "other") throw std::runtime_error("a part failed");
    });
    return py::int_(4);
}

TEST(Bodies, AFailureOnAWorkerThreadIsRaisedToTheCallerAsAPythonError) {
    py::object fn = zdo::closure("zandoro.example", "count", {p("failing")}, zdo::body<count_on_threads>,
                                 py::tuple());
    EXPECT_EQ(fn("none").cast<int>(), 4);
    // A bad_alloc carries no text over, so the MemoryError is empty, while the runtime_error keeps
    // its message.
    for (auto [kind, type, text] : {std::make_tuple("memory", PyExc_MemoryError, ""),
                                    std::make_tuple("other", PyExc_RuntimeError, "a part failed")}) {
        try {
            fn(kind);
            ADD_FAILURE() << "no error for " << kind;
        } catch (py::error_already_set& e) {
            EXPECT_TRUE(e.matches(type)) << kind << ": " << py::str(e.value()).cast<std::string>();
            EXPECT_EQ(std::string(py::str(e.value())), text);
        }
    }
    // The same call as before the failures: the function must still work after both errors.
    EXPECT_EQ(fn("none").cast<int>(), 4);
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Must be alive before any test touches Python and until the last one has ended; it is
    // destroyed only after RUN_ALL_TESTS has returned its result.
    py::scoped_interpreter interpreter;
    return RUN_ALL_TESTS();
}
