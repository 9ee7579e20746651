// Code literals and expression checks, in an embedded interpreter: every
// literal must evaluate back to the value it was made from.
#include "zdo/glue.hpp"

#include <gtest/gtest.h>
#include <pybind11/embed.h>

#include <string>
#include <vector>

namespace py = pybind11;

namespace {

// Evaluates in a fresh scope that holds only pd and np besides the builtins, so a literal that
// needs any other name fails with a NameError instead of passing by luck.
py::object eval_literal(const std::string& code) {
    py::dict scope;
    scope["pd"] = py::module_::import("pandas");
    scope["np"] = py::module_::import("numpy");
    return py::eval(code, scope);
}

// Equality alone is too weak here, because Python holds 3 == np.int64(3) and True == 1 to be true;
// the type names must match as well.
bool same_value(py::handle a, py::handle b) {
    // NaN and NaT are not equal to themselves: compare them by kind.
    py::object pd = py::module_::import("pandas");
    // pandas counts None, NaN and NaT as missing, so the type name keeps them apart: None against
    // NaN is refused. The float check lets a NaN of a float subclass such as np.float64 match a
    // plain one.
    if (py::bool_(pd.attr("isna")(a)) && py::bool_(pd.attr("isna")(b)))
        return zdo::type_name(a) == zdo::type_name(b) || (PyFloat_Check(a.ptr()) && PyFloat_Check(b.ptr()));
    return py::bool_(a.equal(b)) && zdo::type_name(a) == zdo::type_name(b);
}

TEST(CodeLiteral, RoundTripsThroughEval) {
    py::object np = py::module_::import("numpy");
    py::object pd = py::module_::import("pandas");
    py::dict scope;
    scope["np"] = np;
    scope["pd"] = pd;
    // Each entry: an expression making the value, and the Python value the literal must give back.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"'plain'", "'plain'"},
        {"'it\\'s'", "'it\\'s'"},
        {"'say \"hi\"'", "'say \"hi\"'"},
        {"'both \\' and \"'", "'both \\' and \"'"},
        {"'back\\\\slash'", "'back\\\\slash'"},
        {"'new\\nline\\ttab'", "'new\\nline\\ttab'"},
        {"'nul\\x00byte'", "'nul\\x00byte'"},
        {"'caf\\u00e9 \\u20ac \\U0001F600'", "'caf\\u00e9 \\u20ac \\U0001F600'"},
        {"\"'; import os; '\"", "\"'; import os; '\""},
        {"3", "3"},
        {"-2.5", "-2.5"},
        {"True", "True"},
        {"None", "None"},
        {"float('nan')", "float('nan')"},
        {"float('-inf')", "float('-inf')"},
        {"np.int64(3)", "3"},
        {"np.float32(0.5)", "0.5"},
        {"np.bool_(True)", "True"},
        {"np.str_('x')", "'x'"},
        {"np.float64('nan')", "float('nan')"},
        {"pd.Timestamp('2021-03-04 05:06:07')", "pd.Timestamp('2021-03-04 05:06:07')"},
        {"pd.Timestamp('2021-03-04', tz='Europe/Berlin')", "pd.Timestamp('2021-03-04', tz='Europe/Berlin')"},
        {"pd.Timedelta('1 days 02:00:00')", "pd.Timedelta('1 days 02:00:00')"},
        {"np.datetime64('2020-01-02T03:04:05')", "pd.Timestamp('2020-01-02 03:04:05')"},
        {"np.timedelta64(90, 's')", "pd.Timedelta(seconds=90)"},
        {"pd.NaT", "pd.NaT"},
    };
    for (const auto& [make, expected] : cases) {
        py::object value = py::eval(make, scope);
        std::string literal = zdo::code_literal(value);
        // find returns 0 only when the literal starts with "np."; a match further on, or no match
        // at all, passes.
        EXPECT_NE(literal.find("np."), 0u) << literal;  // never np.int64(3) and the like
        py::object back = eval_literal(literal);
        // The expected side is evaluated too, so the test fixes the value and its type but not the
        // spelling of the literal. A datetime64 must therefore come back as a Timestamp, not
        // merely as something equal to it.
        EXPECT_TRUE(same_value(back, py::eval(expected, scope))) << make << " -> " << literal;
    }
}

TEST(QuotedName, DoubleQuotesOrdinaryNamesAndReprOtherwise) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"age", "\"age\""},
        {"first name", "\"first name\""},
        {"caf\xc3\xa9", "\"caf\xc3\xa9\""},
        {"it's", "\"it's\""},
        {"say \"hi\"", "'say \"hi\"'"},
        {"back\\slash", "'back\\\\slash'"},
        {"tab\there", "'tab\\there'"},
        {"", "\"\""},
    };
    // Names go in as UTF-8 and the literal comes back as UTF-8: the five bytes of the accented
    // name make a four-character Python string, and the accent is expected unescaped.
    for (const auto& [name, expected] : cases) {
        py::str text(name);
        std::string literal = zdo::quoted_name(text);
        // Unlike the literals above, the exact text matters here, including the choice of quotes;
        // the next check then proves that the text also evaluates back to the name.
        EXPECT_EQ(literal, expected);
        EXPECT_TRUE(eval_literal(literal).equal(text)) << literal;
    }
    EXPECT_EQ(zdo::quoted_name(py::int_(3)), "3");  // a non-text label is written as its literal
}

TEST(Expressions, SingleExpressionsPassAndStatementsAreRefused) {
    // ZandoroError lives in the package; give the embedded interpreter a stand-in module.
    py::module_ types = py::module_::import("types");
    py::module_ sys = py::module_::import("sys");
    // An import looks up the full dotted name in sys.modules first, so registering this one module
    // is enough and no parent packages are needed. It has to happen before the first refusal
    // below, and an entry already present is left alone.
    if (!py::bool_(sys.attr("modules").attr("__contains__")("zandoro.helper.error"))) {
        py::object mod = types.attr("ModuleType")("zandoro.helper.error");
        py::dict ns;
        py::exec("class ZandoroError(Exception):\n    pass\n", ns);
        mod.attr("ZandoroError") = ns["ZandoroError"];
        sys.attr("modules")["zandoro.helper.error"] = mod;
    }
    // None of a, b and c is defined anywhere, so the last entry passes only if the text is checked
    // without being run.
    for (std::string ok : {"1 + 2", "'x'", "[1, 2]", "np.nan", "a if b else c"})
        EXPECT_NO_THROW(zdo::check_expression(ok, "type an expression"));
    // "1; import os" and "1\n2" both begin with a valid expression, so the whole text has to be
    // judged and not just its start.
    for (std::string bad : {"x = 1", "1; import os", "import os", "", "def f(): pass", "1\n2"}) {
        try {
            zdo::check_expression(bad, "type an expression");
            ADD_FAILURE() << "accepted: " << bad;
        } catch (py::error_already_set& e) {
            // The caller's message must arrive unchanged, with no parser detail added to it.
            EXPECT_EQ(zdo::type_name(e.value()), "ZandoroError");
            EXPECT_EQ(std::string(py::str(e.value())), "type an expression");
        }
    }
    EXPECT_EQ(zdo::parse_int_literal("12", "m").cast<long>(), 12);
    // A sign and surrounding blanks are accepted.
    EXPECT_EQ(zdo::parse_int_literal(" -3 ", "m").cast<long>(), -3);
    // Being an expression with a whole-number value is not enough: 2+2 is refused, and so is True,
    // although bool is a subclass of int in Python.
    for (std::string bad : {"1.5", "True", "2+2", "'3'", "x", "1e3", ""}) {
        try {
            zdo::parse_int_literal(bad, "type a whole number");
            ADD_FAILURE() << "accepted: " << bad;
        } catch (py::error_already_set& e) {
            EXPECT_EQ(zdo::type_name(e.value()), "ZandoroError") << bad;
        }
    }
}

TEST(HandledException, IsVisibleToTracebackWhileHandled) {
    py::module_ traceback = py::module_::import("traceback");
    try {
        py::exec("raise ValueError('seen by format_exc')");
    } catch (py::error_already_set& e) {
        // A C++ catch block does not make the error Python's current exception, which is what
        // format_exc reads. while_handling sets that up for the length of the callback and hands
        // back the callback's result.
        std::string text = zdo::while_handling(e, [&] { return std::string(py::str(traceback.attr("format_exc")())); });
        EXPECT_NE(text.find("seen by format_exc"), std::string::npos) << text;
        // with the frames it passed through, not only its last line
        EXPECT_NE(text.find("Traceback (most recent call last)"), std::string::npos) << text;
    }
    // Once the handler is left, the exception must no longer be current, or later tracebacks would
    // report an error that is already dealt with.
    std::string after = py::str(traceback.attr("format_exc")());
    EXPECT_EQ(after.find("seen by format_exc"), std::string::npos);
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Python must be running before any test touches a py object and must outlive them all, hence
    // a local of main that is destroyed only after RUN_ALL_TESTS has returned.
    py::scoped_interpreter interpreter;
    return RUN_ALL_TESTS();
}
