// zandoro.transformations.headerscrub: the form "Clean column names".
//
// One step, nothing to choose: every column name loses its outer whitespace,
// camel case is split with underscores, the name is lowered, runs of blanks,
// underscores and hyphens become one underscore and punctuation is removed.
// The replacements are regular expressions and say so (regex=True): pandas
// takes the pattern literally otherwise and the names would stay as they were.
// Names that would become equal are refused, naming the columns: the manager
// would otherwise tell them apart by renaming one to a name nobody chose; so are
// names that would become empty, a frame whose names are clean already and one
// without columns.

#include "zdo/glue.hpp"

#include <string>

namespace {

namespace py = pybind11;

zdo::ClassRef CleanColumnNames_cls;

using zdo::module_attr;

const std::string kIndent(16, ' ');
const std::string kChain(24, ' ');

// The regular expressions of the cleaning, in the order the code applies them.
const char* const kCamelCase = "((?<=[a-z0-9])[A-Z]|(?!^)[A-Z](?=[a-z]))";
const char* const kCamelCaseSplit = "_\\1";
const char* const kSeparators = "[ _-]+";
const char* const kPunctuation = "[}{)(><.!?\\\\:;,-]";

py::object replaced(py::handle names, const char* pattern, const char* replacement) {
    return names.attr("str").attr("replace")(pattern, replacement, py::arg("regex") = true);
}

// The names the code gives the columns.
py::object cleaned_names(py::handle columns) {
    py::object names = columns.attr("str").attr("strip")();
    names = replaced(names, kCamelCase, kCamelCaseSplit).attr("str").attr("lower")();
    return replaced(replaced(names, kSeparators, "_"), kPunctuation, "");
}

std::string bold_names(py::handle names) {
    const Py_ssize_t n = py::len(names);
    std::string text;
    for (Py_ssize_t i = 0; i < n; ++i) {
        if (i > 0) text += i + 1 == n ? " and " : ", ";
        text += "<b>" + zdo::html_of(zdo::get_item(names, py::int_(i))) + "</b>";
    }
    return text;
}

// Refuses the step when it would change no name (a step that does nothing),
// when a name would be left with nothing to show (a header no form could pick:
// a name made of punctuation or invisible characters only), or when two
// columns would get one name; the message names the columns.
void check_cleaned_names(py::handle self) {
    py::object columns = self.attr("get_df")().attr("columns");
    if (py::len(columns) == 0) zdo::raise_zandoro_error("Nothing to clean: the dataframe has no columns.");
    py::object cleaned = cleaned_names(columns);
    if (zdo::truthy(cleaned.attr("__eq__")(columns).attr("all")()))
        zdo::raise_zandoro_error("Nothing to clean: every column name is already in snake_case without "
                                 "punctuation.");
    py::object blank = zdo::lookup("zandoro.helper.names", "blank_names")(cleaned);
    if (zdo::truthy(blank.attr("any")())) {
        py::object nameless = zdo::get_item(columns, blank).attr("tolist")();
        const bool one = py::len(nameless) == 1;
        zdo::raise_zandoro_error(std::string("Cleaning would leave ") + (one ? "the column " : "the columns ") +
                                 bold_names(nameless) + " without a name.<br>Please rename " +
                                 (one ? "it" : "them") + " first, so that " + (one ? "its name keeps" : "their names keep") +
                                 " a letter or a digit.");
    }
    py::object shared = cleaned.attr("duplicated")(py::arg("keep") = false);
    if (!zdo::truthy(shared.attr("any")())) return;
    py::object name = zdo::get_item(zdo::get_item(cleaned, shared), py::int_(0));
    py::object sharing = zdo::get_item(columns, cleaned.attr("__eq__")(name)).attr("tolist")();
    zdo::raise_zandoro_error("Cleaning would give the columns " + bold_names(sharing) + " the same name <b>" +
                             zdo::html_of(name) +
                             "</b>.<br>Please rename them first, so that their cleaned names differ.");
}

void CleanColumnNames_init(py::handle self, py::dict kwargs) {
    zdo::super(CleanColumnNames_cls, self).attr("__init__")(**kwargs);
    zdo::lookup("zandoro.helper.transformation", "refuse_frame_without_columns")(
        self.attr("get_df")(), "whose name could be cleaned");
}

void CleanColumnNames_render(py::handle self) {
    self.attr("set_title")("Clean column names");
    py::object explanation = module_attr("widgets").attr("HTML")(
        "Remove leading and trailing whitespaces, convert to\n" + kIndent +
        "<code>snake_case</code>, and remove any punctuation.");
    // Nothing to fill in, so no text field whose Enter would execute: the form shows its own execute button.
    // (No request for feedback: the form offers no way to send any.)
    self.attr("set_content")(explanation, module_attr("VSpace")("xl"), self.attr("_new_execute_button")());
}

py::object CleanColumnNames_get_description(py::handle /*self*/) { return py::str("<b>Clean column names</b>"); }

py::object CleanColumnNames_get_code(py::handle self) {
    check_cleaned_names(self);
    const std::string frame = py::str(module_attr("DF_OLD"));
    std::string code = "cleaned_column_names = (" + frame + ".columns\n";
    code += kChain + ".str.strip()\n";
    code += kChain + ".str.replace(" + zdo::code_literal(py::str(kCamelCase)) + ", r'" + kCamelCaseSplit +
            "', regex=True)\n";
    code += kChain + ".str.lower()\n";
    code += kChain + ".str.replace(" + zdo::code_literal(py::str(kSeparators)) + ", '_', regex=True)\n";
    code += kChain + ".str.replace(" + zdo::code_literal(py::str(kPunctuation)) + ", '', regex=True))\n";
    code += frame + ".columns = cleaned_column_names";
    return py::str(code);
}

}  // namespace

ZDO_MODULE(m) {
    m.attr("widgets") = zdo::import("ipywidgets");
    py::handle helper = zdo::import_names(m, "zandoro.helper", {"Transformation", "DF_OLD", "VSpace"});

    zdo::ClassBuilder cls(m, "CleanColumnNames", py::make_tuple(helper.attr("Transformation")),
                          "The form \"Clean column names\": all column names to snake_case without punctuation, "
                          "in place.");
    cls.method("__init__", {zdo::varkw()}, zdo::body<CleanColumnNames_init>);
    cls.method("render", {}, zdo::body<CleanColumnNames_render>);
    cls.method("get_description", {}, zdo::body<CleanColumnNames_get_description>);
    cls.method("get_code", {}, zdo::body<CleanColumnNames_get_code>);
    cls.attr("reads_values", py::bool_(false));  // renames columns, never reads their values
    cls.finish(&CleanColumnNames_cls);
}
