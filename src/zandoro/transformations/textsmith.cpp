// zandoro.transformations.textsmith: one string manipulation applied to one
// text column.
//
//   StringTransformer              the form "String manipulations": a column
//                                  chooser (unless the caller fixed the column),
//                                  a dropdown of the manipulations and the chosen
//                                  manipulation's section below it
//   StringManipulation             base of the sections: a box that gives the
//                                  step's pandas code and HTML description
//   SplitStringManipulation        split into new columns joined on the index
//   SliceStringManipulation        keep the characters between two positions
//   FindReplaceStringManipulation  replace a text or a regular-expression match
//   SimpleStringManipulation       one string method without options
//   STRING_MANIPULATIONS           the dropdown's entries: label -> section class
//                                  and the keywords it is built with
//
// Names and typed texts enter the code as Python literals: a column access is
// DF_OLD["name"] for an ordinary name and DF_OLD[<repr>] otherwise; separator,
// find and replacement texts are the repr of exactly the text pandas receives.
// Descriptions and the header are HTML with names and typed texts escaped.
// An empty separator or an empty Find is refused before anything runs (pandas
// would split or replace between every two letters), and so is a regular
// expression that matches the empty text between two characters (a*, x?, \s*)
// as a separator, or as Find with a Replace that would be put there (with an
// empty Replace it removes what it matches: \s* takes the blanks out);
// anchors (^, $, \b) match only at the ends of a text or a word and stay.
// A pattern, or a Replace, that the regular expressions pandas runs on the
// column cannot read is refused in words as well; pandas runs Python's re on
// object columns and pyarrow's RE2 on its Arrow-backed text dtypes, for the
// patterns RE2 runs as Python would (see pattern_fault).  Positions and split
// maxima are whole numbers as typed in ASCII digits, within what the string
// functions take (64-bit integers).
//
// What a column holds is judged before anything runs.  Texts (the string
// dtypes, Arrow string and large_string, an Arrow dictionary of texts, read
// as texts in the code) take every manipulation; bytes (an object column of
// bytes, Arrow binary) only the substring and the length; an object column that
// mixes texts with other values (numbers, bytes, dates, lists) none, since
// pandas would make every value that is not a text missing; texts and missing
// values are texts.  Every other Arrow column is judged as the column pandas
// gives without Arrow (arrow).

#include "zdo/buffer.hpp"
#include "zdo/glue.hpp"
#include "zdo/html.hpp"
#include "zdo/widgets.hpp"

#include <climits>
#include <cmath>
#include <string>
#include <vector>

namespace {

namespace py = pybind11;
using zdo::p;

constexpr const char* kModule = "zandoro.transformations.textsmith";
constexpr const char* kDescriptionStart = "<b>Manipulate strings</b> of '";
constexpr const char* kNoTextColumns =
    "<b>Error:</b> Currently, the dataframe contains no columns with data type string.";

constexpr const char* kEmptySeparator =
    "The separator is empty, so there is nothing to split at.<br>Please type the text that separates the parts, "
    "such as a comma or a blank.";
constexpr const char* kEmptyFind =
    "The text to find is empty, so there is nothing to replace.<br>Please type the text to find in Find.";
constexpr const char* kNoTexts =
    "</b> holds no texts, so there are no strings to manipulate.<br>Please choose a column of texts, or change the "
    "type of this one to String first.";

zdo::ClassRef StringManipulation_cls;
zdo::ClassRef SplitStringManipulation_cls;
zdo::ClassRef SliceStringManipulation_cls;
zdo::ClassRef FindReplaceStringManipulation_cls;
zdo::ClassRef SimpleStringManipulation_cls;
zdo::ClassRef StringTransformer_cls;

// A name of this module, read at each call.
using zdo::module_attr;

std::string df_old() { return py::str(module_attr("DF_OLD")); }

// The text of a value (str()), escaped for HTML text content.
using zdo::html_of;

py::object text(const std::string& s) { return py::str(s); }

// DF_OLD["name"], or DF_OLD[<literal>] for a name that is not plain text.
std::string column_access(py::handle column) { return df_old() + "[" + zdo::quoted_name(column) + "]"; }

// ------------------------------------------------------------------ what a column holds

// How the string methods reach a column's values.
enum class Storage {
    kTexts,            // pandas' string dtypes
    kArrowTexts,       // Arrow string and large_string
    kArrowDictionary,  // an Arrow dictionary of texts: pandas has no .str for it
    kArrowBytes,       // Arrow binary: pandas' .str slices and counts only Python bytes
    kArrowNull,        // an Arrow column of missing values only
    kOther,            // object columns and every other dtype
};

// The Arrow kind of a dtype (arrow), empty for a dtype not backed by Arrow.
std::string arrow_kind_of(py::handle dtype) {
    py::object kind = zdo::lookup("zandoro.arrow.kinds", "arrow_kind")(dtype);
    return kind.is_none() ? std::string() : zdo::text_of(kind);
}

Storage storage_of(py::handle dtype) {
    if (zdo::is_instance(dtype, zdo::lookup("pandas", "StringDtype"))) return Storage::kTexts;
    const std::string kind = arrow_kind_of(dtype);
    if (kind == "text")
        return zdo::truthy(zdo::lookup("zandoro.arrow.kinds", "is_arrow_dictionary")(dtype))
                   ? Storage::kArrowDictionary
                   : Storage::kArrowTexts;
    if (kind == "bytes") return Storage::kArrowBytes;
    if (kind == "null") return Storage::kArrowNull;
    return Storage::kOther;
}

// The column the step works on, or null (no such column, or a repeated label).
py::object column_series(py::handle df, py::handle column) {
    if (!zdo::contains(df.attr("columns"), column)) return py::object();
    py::object series = zdo::get_item(df, column);
    if (!py::isinstance(series, zdo::lookup("pandas", "Series"))) return py::object();
    return series;
}

Storage section_storage(py::handle section) {
    py::object series = column_series(section.attr("transformation").attr("get_df")(), section.attr("column"));
    return series ? storage_of(series.attr("dtype")) : Storage::kOther;
}

// What the code puts between the column and .str.  An Arrow dictionary is read
// as pandas' text dtype; so are Arrow texts for a regular expression, which
// pyarrow would run with other rules than Python's (\b and \w know only ASCII
// letters there, and a split at a pattern that matches the empty text never
// ends).  Arrow bytes and an Arrow column of missing values only are read as
// Python objects, which pandas' .str slices and counts.
std::string conversion_in(Storage storage, bool regex) {
    switch (storage) {
        case Storage::kArrowDictionary:
            return ".astype('str')";
        case Storage::kArrowTexts:
            return regex ? ".astype('str')" : "";
        case Storage::kArrowBytes:
        case Storage::kArrowNull:
            return ".astype(object)";
        default:
            return "";
    }
}

// The column's values as the string methods read them: DF_OLD["name"], with
// the conversion its storage needs.
std::string texts_access(py::handle section, bool regex) {
    return column_access(section.attr("column")) + conversion_in(section_storage(section), regex);
}

// `texts`, the new texts of the column, in the column's own Arrow type again
// when they were read through a conversion: a manipulation changes the texts,
// never the column's type.  Bytes of a fixed width (duckdb's INTERVAL through
// parquet) are the one exception: a part of them is no value of that width, so
// the part is written as Arrow bytes of any width.
std::string written_back(py::handle section, bool regex, const std::string& texts) {
    if (conversion_in(section_storage(section), regex).empty()) return texts;
    py::object series = column_series(section.attr("transformation").attr("get_df")(), section.attr("column"));
    if (series) {
        py::object pa_type = zdo::lookup("zandoro.arrow.kinds", "arrow_type")(series.attr("dtype"));
        if (!pa_type.is_none() && zdo::truthy(zdo::lookup("pyarrow.types", "is_fixed_size_binary")(pa_type)))
            return texts + ".astype('binary[pyarrow]')";
    }
    return texts + ".astype(" + column_access(section.attr("column")) + ".dtype)";
}

void require_text(py::handle value, const char* name) {
    if (!PyUnicode_Check(value.ptr()))
        zdo::raise(PyExc_TypeError, std::string(name) + " must be str, not " + zdo::type_name(value));
}

[[noreturn]] void not_implemented() {
    PyErr_SetNone(PyExc_NotImplementedError);
    throw py::error_already_set();
}

// " (regular expression)" when the section's pattern is one.
std::string regex_words(py::handle section) {
    return zdo::truthy(section.attr("use_regular_expression").attr("value")) ? " (regular expression)" : "";
}

py::object new_checkbox(const char* description) {
    py::object box = zdo::lookup("ipywidgets", "Checkbox")(py::arg("description") = description,
                                                           py::arg("value") = false);
    box.attr("add_class")("zandoro-checkbox");
    return box;
}

using zdo::list_of;

// ------------------------------------------------------------------ patterns that match nothing

// Whether the regular expression `pattern` matches the empty text between two
// characters, as a*, x?, \s* and (?:) do: pandas would then split between every
// two characters, or put the replacement there ("other" becomes "-o-t-h-e-r-").
// Decided by what the pattern does: it matches the empty text on its own, and
// in one of a few texts of two characters (letters, digits, blanks,
// punctuation) it matches the empty text between them.  Anchors match the empty
// text only at the ends of a text (^, $) or of a word (\b), and a lookaround
// only next to what it looks for: they stay.  A pattern Python cannot read is
// left to pandas, which says what is wrong with it.
bool matches_empty_between_characters(py::handle pattern) {
    py::object compiled;
    try {
        compiled = zdo::lookup("re", "compile")(pattern);
    } catch (py::error_already_set& error) {
        if (!error.matches(zdo::lookup("re", "error"))) throw;
        return false;
    }
    if (compiled.attr("fullmatch")(py::str("")).is_none()) return false;
    for (const char* probe : {"ab", "QZ", "\xc3\xa9\xc3\x9f", "12", "  ", ".,"}) {
        py::object match = compiled.attr("match")(py::str(probe), 1);
        if (!match.is_none() && zdo::compare(match.attr("end")(), py::int_(1), Py_EQ)) return true;
    }
    return false;
}

[[noreturn]] void refuse_empty_match(const char* field, py::handle pattern, const char* consequence) {
    zdo::raise_zandoro_error(std::string("The regular expression <b>") + html_of(pattern) + "</b> in " + field +
                             " matches the empty text between two characters, so " + consequence +
                             ".<br>Please type a pattern that matches at least one character, such as <b>a+</b> "
                             "rather than <b>a*</b>; anchors such as ^, $ and \\b can stay.");
}

// ------------------------------------------------------------------ patterns pandas cannot run

// A few texts of the type the column's string methods run on (the column as
// the code reads it).  pandas' Arrow-backed text arrays run a pattern with
// RE2, but with Python's re where RE2 would read it otherwise, and for some
// patterns that depends on the texts (letters beyond ASCII, line breaks): the
// probe holds such texts when the column does, so that pandas picks the
// engine it will pick for the column.
py::object probe_texts(py::handle section, bool regex) {
    py::object series = column_series(section.attr("transformation").attr("get_df")(), section.attr("column"));
    const Storage storage = series ? storage_of(series.attr("dtype")) : Storage::kOther;
    py::object dtype;
    if (conversion_in(storage, regex) == ".astype('str')")
        dtype = py::str("str");
    else if (storage == Storage::kTexts)
        dtype = series.attr("dtype");
    else
        dtype = py::str("object");
    py::object Series = zdo::lookup("pandas", "Series");
    py::list texts = list_of({py::str("a")});
    py::object probe = Series(texts, py::arg("dtype") = dtype);
    if (!series || !zdo::is_instance(probe.attr("array"), zdo::lookup("pandas.arrays", "ArrowStringArray")))
        return probe;
    py::handle pa = zdo::import("pyarrow");
    py::handle pc = zdo::import("pyarrow.compute");
    py::object values = pc.attr("cast")(series.attr("array").attr("__arrow_array__")(), pa.attr("large_string")());
    if (!zdo::truthy(pc.attr("all")(pc.attr("string_is_ascii")(values), py::arg("min_count") = 0).attr("as_py")()))
        texts.append(py::str("\xc3\xa9"));
    if (zdo::truthy(pc.attr("any")(pc.attr("match_substring")(values, "\n"), py::arg("min_count") = 0).attr("as_py")()))
        texts.append(py::str("a\n"));
    return Series(texts, py::arg("dtype") = dtype);
}

// What an engine says of a pattern it cannot read: the error when `error` is
// one of a regular expression (Python's re.error, or IndexError for an unknown
// group name; pyarrow's ArrowInvalid), else it is raised again.
enum class Engine { kPython, kArrow };

Engine engine_of(py::error_already_set& error) {
    if (error.matches(zdo::lookup("re", "error")) || error.matches(PyExc_IndexError)) return Engine::kPython;
    if (error.matches(zdo::lookup("pyarrow", "ArrowInvalid"))) return Engine::kArrow;
    throw error;
}

// The engine's own words, without pyarrow's lead-in and the closing full stop.
std::string reason_of(py::error_already_set& error) {
    std::string reason = zdo::text_of(error.value());
    for (const char* lead : {"Invalid regular expression: ", "Invalid replacement string: "}) {
        const std::string prefix(lead);
        if (reason.compare(0, prefix.size(), prefix) == 0) reason = reason.substr(prefix.size());
    }
    while (!reason.empty() && (reason.back() == '.' || reason.back() == ' ')) reason.pop_back();
    return reason;
}

// ": for the column <b>name</b> pandas uses ..., which say: <reason>".
std::string engine_says(Engine engine, py::handle column, py::error_already_set& error) {
    return ": for the column <b>" + html_of(column) + "</b> pandas uses " +
           (engine == Engine::kArrow ? "pyarrow's regular expressions (RE2)" : "Python's regular expressions") +
           ", which say: " + zdo::html_text(reason_of(error));
}

[[noreturn]] void refuse_unreadable_pattern(py::handle section, const char* field, py::handle pattern, Engine engine,
                                            py::error_already_set& error, const char* verb) {
    zdo::raise_zandoro_error(std::string("The regular expression <b>") + html_of(pattern) + "</b> in " + field +
                             " cannot be read" + engine_says(engine, section.attr("column"), error) +
                             ".<br>Please correct the pattern, or untick <b>Use regular expression in " + field +
                             "</b> to " + verb + " the text exactly as typed.");
}

// A separator that the split's regular expressions cannot read.
void check_separator_pattern(py::handle section, py::handle separator) {
    py::object probe = probe_texts(section, true);
    try {
        probe.attr("str").attr("split")(separator, py::arg("expand") = true, py::arg("regex") = true);
    } catch (py::error_already_set& error) {
        const Engine engine = engine_of(error);
        refuse_unreadable_pattern(section, "Separator", separator, engine, error, "split at");
    }
}

// A Find that the column's regular expressions cannot read, or a Replace that
// names a group the Find does not have (or an escape the engine does not know).
void check_find_and_replacement(py::handle section, py::handle find, py::handle replacement) {
    py::object probe = probe_texts(section, true);
    try {
        probe.attr("str").attr("replace")(find, replacement, py::arg("regex") = true);
        return;
    } catch (py::error_already_set& error) {
        const Engine engine = engine_of(error);
        // The pattern alone, read by the engine that failed.
        try {
            if (engine == Engine::kArrow)
                probe.attr("str").attr("match")(find);
            else
                zdo::lookup("re", "compile")(find);
        } catch (py::error_already_set& pattern_error) {
            if (engine_of(pattern_error) == engine)
                refuse_unreadable_pattern(section, "Find", find, engine, pattern_error, "find");
            throw;
        }
        zdo::raise_zandoro_error(
            "The text <b>" + html_of(replacement) + "</b> in Replace does not fit the regular expression <b>" +
            html_of(find) + "</b> in Find" + engine_says(engine, section.attr("column"), error) +
            ".<br>Please refer only to groups that the pattern has, such as \\1 "
            "for its first pair of parentheses, and type a backslash as \\\\.");
    }
}

// ------------------------------------------------------------------ typed whole numbers

// Whether `typed` is a whole number as the field shows it: ASCII digits after
// an optional sign, with blanks around.  Python's int reads more ("1_0" as 10,
// digits of other scripts), which is not what the field says.
bool plain_whole_number(py::handle typed) {
    const std::string text = zdo::text_of(typed.attr("strip")());
    const size_t first = !text.empty() && (text[0] == '+' || text[0] == '-') ? 1 : 0;
    return first < text.size() && text.find_first_not_of("0123456789", first) == std::string::npos;
}

// Whether `number` is a 64-bit integer: pyarrow's string functions and
// pandas' split take no larger one.
bool fits_int64(py::handle number) {
    int overflow = 0;
    const long long value = PyLong_AsLongLongAndOverflow(number.ptr(), &overflow);
    if (value == -1 && PyErr_Occurred()) throw py::error_already_set();
    return overflow == 0;
}

// ------------------------------------------------------------------ base section

void StringManipulation_init(py::handle self, py::handle transformation, py::handle column, py::tuple args,
                             py::dict kwargs) {
    zdo::super(StringManipulation_cls, self).attr("__init__")(*args, **kwargs);
    self.attr("transformation") = transformation;
    self.attr("df") = transformation.attr("get_df")();
    self.attr("column") = column;
}

void StringManipulation_not_implemented(py::handle /*self*/) { not_implemented(); }

// ------------------------------------------------------------------ split

void SplitStringManipulation_init(py::handle self, py::tuple args, py::handle pattern, py::dict kwargs) {
    zdo::super(SplitStringManipulation_cls, self).attr("__init__")(*args, **kwargs);
    py::object execute = self.attr("transformation");
    py::object Text = module_attr("Text");
    self.attr("pattern_input") = Text(py::arg("description") = "Separator", py::arg("value") = pattern,
                                      py::arg("placeholder") = "", py::arg("execute") = execute);
    self.attr("use_regular_expression") = new_checkbox("Use regular expression in Separator");
    self.attr("max_number_of_splits") =
        Text(py::arg("description") = "Max number of splits, empty for no limit",
             py::arg("placeholder") = "Max number of splits, optional", py::arg("execute") = execute);
    self.attr("children") = list_of({self.attr("pattern_input"), self.attr("use_regular_expression"),
                                         self.attr("max_number_of_splits")});
}

// The typed largest number of splits, as digits; empty for no limit (an empty
// field, or one that holds no positive whole number).  A positive number that
// Python reads from other than ASCII digits ("1_0", digits of other scripts),
// or one beyond what pandas' split takes, is refused.
std::string split_limit(py::handle self) {
    py::object typed = self.attr("max_number_of_splits").attr("value");
    py::object maximum = module_attr("safe_cast")(typed, zdo::import("builtins").attr("int"), 0);
    if (!zdo::check(PyObject_RichCompareBool(maximum.ptr(), py::int_(0).ptr(), Py_GT))) return "";
    if (!plain_whole_number(typed))
        zdo::raise_zandoro_error("Max number of splits <b>" + html_of(typed) +
                                 "</b> is not a whole number.<br>Please type a whole number, such as 2, or leave the "
                                 "field empty for no limit.");
    if (!fits_int64(maximum))
        zdo::raise_zandoro_error("Max number of splits <b>" + html_of(typed) +
                                 "</b> is more than the split can take.<br>Please type a whole number up to " +
                                 std::to_string(LLONG_MAX) + ", or leave the field empty for no limit.");
    return zdo::text_of(maximum);
}

// The separator, then a regular expression and a limit where the user chose them.
py::object SplitStringManipulation_get_description(py::handle self) {
    std::string description = kDescriptionStart + html_of(self.attr("column")) + "' and perform a split on '" +
                              html_of(self.attr("pattern_input").attr("value")) + "'" + regex_words(self);
    const std::string maximum = split_limit(self);
    if (!maximum.empty()) description += maximum == "1" ? " at most once" : " at most " + maximum + " times";
    return text(description);
}

// The f-string that names the split columns after the source column: name_0,
// name_1, ...  Only {id_} is a replacement field; the name stays text, whatever
// braces, quotes or backslashes it holds.
std::string split_names_fstring(py::handle column) {
    py::str prefix = zdo::concat(py::str(column), py::str("_"));
    std::string plain = prefix;
    if (plain.find_first_of("\"\\{}") == std::string::npos && zdo::truthy(prefix.attr("isprintable")()))
        return "f\"" + plain + "{id_}\"";
    py::object doubled = prefix.attr("replace")("{", "{{").attr("replace")("}", "}}");
    std::string literal = zdo::repr(doubled);  // quote, escaped text, the same quote
    return "f" + literal.substr(0, literal.size() - 1) + "{id_}" + literal.back();
}

// DF_OLD["name"].str.split(<separator>[, n=<maximum>], expand=True): the frame of the parts.
std::string split_expression(py::handle self) {
    py::object separator = self.attr("pattern_input").attr("value");
    if (!zdo::truthy(self.attr("use_regular_expression").attr("value"))) separator = self.attr("_escape")(separator);

    const std::string maximum = split_limit(self);
    const std::string limit = maximum.empty() ? "" : ", n=" + maximum;
    const bool regex = zdo::truthy(self.attr("use_regular_expression").attr("value"));
    // pandas reads a separator of one character as that character, a longer one as
    // a regular expression: a pattern of one character (^, $, .) says that it is one.
    const bool one_character = py::len(self.attr("pattern_input").attr("value")) == 1;
    return texts_access(self, regex) + ".str.split(" + zdo::code_literal(separator) + limit + ", expand=True" +
           (regex && one_character ? ", regex=True" : "") + ")";
}

// The parts become the columns name_0, name_1, ...; a column of the frame with
// such a name would be renamed by the join (name_0_x, name_0_y), so the step is
// refused.  The parts are counted (the split run once more) only when the frame
// has a column that could clash.
py::object SplitStringManipulation_is_valid_manipulation(py::handle self) {
    // pandas splits at an empty separator between every two letters: a column of
    // names would become one column per letter.
    py::object separator = self.attr("pattern_input").attr("value");
    if (py::len(separator) == 0) zdo::raise_zandoro_error(kEmptySeparator);
    if (zdo::truthy(self.attr("use_regular_expression").attr("value"))) {
        check_separator_pattern(self, separator);
        if (matches_empty_between_characters(separator))
            refuse_empty_match("Separator", separator, "the split would cut the texts between every two characters");
    }
    split_limit(self);
    py::object transformation = self.attr("transformation");
    py::object columns = transformation.attr("get_df")().attr("columns");
    std::string prefix = zdo::text_of(py::str(self.attr("column"))) + "_";
    bool may_clash = false;
    for (py::handle name : py::iter(columns)) {
        if (!PyUnicode_Check(name.ptr())) continue;
        std::string text = zdo::text_of(name);
        if (text.size() <= prefix.size() || text.compare(0, prefix.size(), prefix) != 0) continue;
        std::string position = text.substr(prefix.size());
        bool digits = position.find_first_not_of("0123456789") == std::string::npos;
        if (digits && (position == "0" || position[0] != '0')) may_clash = true;
    }
    if (!may_clash) return py::bool_(true);
    py::object parts = transformation.attr("eval_code")(py::str(split_expression(self)));
    py::list new_columns;
    py::ssize_t count = py::len(parts.attr("columns"));
    for (py::ssize_t position = 0; position < count; ++position)
        new_columns.append(py::str(prefix + std::to_string(position)));
    zdo::lookup("zandoro.helper.names", "check_new_columns")(
        new_columns, columns,
        py::arg("advice") = "The split names its new columns after the column and the position of the part. "
                            "Please rename or drop the existing column first.");
    return py::bool_(true);
}

py::object SplitStringManipulation_get_code(py::handle self) {
    const std::string frame = df_old();
    py::handle column = self.attr("column");
    std::string code = "split_df = " + split_expression(self) + "\n";
    code += "split_df.columns = [" + split_names_fstring(column) + " for id_ in range(len(split_df.columns))]\n";
    // A join on an index with repeated labels would pair every row with every
    // row of the same label; the parts then go next to their rows by position.
    bool unique_index = zdo::truthy(self.attr("transformation").attr("get_df")().attr("index").attr("is_unique"));
    if (unique_index)
        code += frame + " = pd.merge(" + frame + ", split_df, how=\"left\", left_index=True, right_index=True)";
    else
        code += frame + " = pd.concat([" + frame + ", split_df], axis=1)";
    return text(code);
}

// Every character that is special in a regular expression, and the blank and
// the whitespace controls, preceded by a backslash.
py::object SplitStringManipulation_escape(py::handle /*self*/, py::handle string) {
    require_text(string, "string");
    static const char special[] = "()[]{}?*+-|^$\\.&~# \t\n\r\v\f";
    py::dict table;
    for (const char* c = special; *c; ++c) table[py::int_(static_cast<int>(*c))] = py::str(std::string("\\") + *c);
    return string.attr("translate")(table);
}

void SplitStringManipulation_test_set_split_string_input(py::handle self, py::handle separator,
                                                         py::handle use_regular_expression,
                                                         py::handle max_number_of_splits) {
    require_text(separator, "separator");
    require_text(max_number_of_splits, "max_number_of_splits");
    self.attr("pattern_input").attr("value") = separator;
    self.attr("use_regular_expression").attr("value") = use_regular_expression;
    self.attr("max_number_of_splits").attr("value") = max_number_of_splits;
}

// ------------------------------------------------------------------ slice

void SliceStringManipulation_init(py::handle self, py::tuple args, py::dict kwargs) {
    zdo::super(SliceStringManipulation_cls, self).attr("__init__")(*args, **kwargs);
    py::object execute = self.attr("transformation");
    py::object Text = module_attr("Text");
    self.attr("start_position") = Text(py::arg("description") = "Start position", py::arg("value") = "",
                                       py::arg("placeholder") = "from the beginning", py::arg("execute") = execute);
    self.attr("stop_position") = Text(py::arg("description") = "Stop position", py::arg("value") = "",
                                      py::arg("placeholder") = "until the end", py::arg("execute") = execute);
    self.attr("children") = list_of({self.attr("start_position"), self.attr("stop_position")});
}

// The typed position as an integer, None for an empty field; other text is
// refused with a message that names the field: anything but ASCII digits after
// an optional sign (Python's int would read "1_0" as 10), and a position
// beyond the 64-bit integers that pyarrow's string functions take.
py::object SliceStringManipulation_get_position_value(py::handle /*self*/, py::handle position_text_field) {
    py::object typed = position_text_field.attr("value");
    if (typed.equal(py::str(""))) return py::none();
    std::string field = "The position";
    if (py::hasattr(position_text_field, "description")) {
        py::object description = position_text_field.attr("description");
        if (zdo::truthy(description)) field = zdo::text_of(description);
    }
    if (!plain_whole_number(typed))
        zdo::raise_zandoro_error(field + " <b>" + html_of(typed) +
                                 "</b> is not a whole number.<br>Please type a whole number, such as 2 or -3, or "
                                 "leave the field empty.");
    py::object position = zdo::import("builtins").attr("int")(typed);
    if (!fits_int64(position))
        zdo::raise_zandoro_error(field + " <b>" + html_of(typed) +
                                 "</b> is beyond what the string functions take.<br>Please type a whole number from " +
                                 std::to_string(LLONG_MIN) + " to " + std::to_string(LLONG_MAX) +
                                 ", or leave the field empty.");
    return position;
}

py::object SliceStringManipulation_get_start(py::handle self) {
    return self.attr("_get_position_value")(self.attr("start_position"));
}

py::object SliceStringManipulation_get_stop(py::handle self) {
    return self.attr("_get_position_value")(self.attr("stop_position"));
}

std::string position_text(py::handle position, const char* none_text) {
    return position.is_none() ? std::string(none_text) : std::string(py::str(position));
}

py::object SliceStringManipulation_get_description(py::handle self) {
    py::object start = self.attr("_get_start_position")();
    py::object stop = self.attr("_get_stop_position")();
    return text(kDescriptionStart + html_of(self.attr("column")) + "' via extracting substrings from the position '" +
                position_text(start, "beginning") + "' until the position '" + position_text(stop, "end") + "'");
}

py::object SliceStringManipulation_get_code(py::handle self) {
    py::object start = self.attr("_get_start_position")();
    py::object stop = self.attr("_get_stop_position")();
    std::string access = column_access(self.attr("column"));
    return text(access + " = " +
                written_back(self, false,
                             texts_access(self, false) + ".str.slice(start=" + position_text(start, "None") +
                                 ", stop=" + position_text(stop, "None") + ")"));
}

// ------------------------------------------------------------------ find and replace

void FindReplaceStringManipulation_init(py::handle self, py::tuple args, py::handle find, py::handle replace,
                                        py::dict kwargs) {
    zdo::super(FindReplaceStringManipulation_cls, self).attr("__init__")(*args, **kwargs);
    py::object execute = self.attr("transformation");
    py::object Text = module_attr("Text");
    self.attr("find_input") = Text(py::arg("description") = "Find", py::arg("value") = find,
                                   py::arg("placeholder") = "", py::arg("execute") = execute);
    self.attr("replace_input") = Text(py::arg("description") = "Replace", py::arg("value") = replace,
                                      py::arg("placeholder") = "", py::arg("execute") = execute);
    self.attr("use_regular_expression") = new_checkbox("Use regular expression in Find");
    self.attr("children") = list_of(
        {self.attr("find_input"), self.attr("replace_input"), self.attr("use_regular_expression")});
}

py::object FindReplaceStringManipulation_get_description(py::handle self) {
    return text(kDescriptionStart + html_of(self.attr("column")) + "' via Find '" +
                html_of(self.attr("find_input").attr("value")) + "'" + regex_words(self) + " and Replace with '" +
                html_of(self.attr("replace_input").attr("value")) + "'");
}

// Arrow texts are read as pandas' text dtype for a regular expression, and for
// a Replace holding \g<: pandas' Arrow arrays take such a Replace as a
// template even when the Find is plain text ("[\g<0>]" would put the match
// there, "\g<x>" fails), while its text dtype writes it as typed.
py::object FindReplaceStringManipulation_get_code(py::handle self) {
    std::string access = column_access(self.attr("column"));
    bool regex = zdo::truthy(self.attr("use_regular_expression").attr("value"));
    const bool as_text_dtype =
        regex || zdo::text_of(self.attr("replace_input").attr("value")).find("\\g<") != std::string::npos;
    return text(access + " = " +
                written_back(self, as_text_dtype,
                             texts_access(self, as_text_dtype) + ".str.replace(" +
                                 zdo::code_literal(self.attr("find_input").attr("value")) + ", " +
                                 zdo::code_literal(self.attr("replace_input").attr("value")) +
                                 ", regex=" + (regex ? "True" : "False") + ")"));
}

// pandas finds an empty text (or pattern) before and after every letter and
// puts the replacement there ("other" with X becomes "XoXtXhXeXrX").  With an
// empty Replace nothing is put there: \s* with "" removes the blanks.
py::object FindReplaceStringManipulation_is_valid_manipulation(py::handle self) {
    py::object find = self.attr("find_input").attr("value");
    if (py::len(find) == 0) zdo::raise_zandoro_error(kEmptyFind);
    if (!zdo::truthy(self.attr("use_regular_expression").attr("value"))) return py::bool_(true);
    py::object replacement = self.attr("replace_input").attr("value");
    check_find_and_replacement(self, find, replacement);
    if (py::len(replacement) > 0 && matches_empty_between_characters(find))
        refuse_empty_match("Find", find, "the replacement would be put between every two characters");
    return py::bool_(true);
}

void FindReplaceStringManipulation_test_set_find_replace_input(py::handle self, py::handle find_string,
                                                               py::handle replace_string,
                                                               py::handle use_regular_expression) {
    require_text(find_string, "find_string");
    require_text(replace_string, "replace_string");
    self.attr("find_input").attr("value") = find_string;
    self.attr("replace_input").attr("value") = replace_string;
    self.attr("use_regular_expression").attr("value") = use_regular_expression;
}

// ------------------------------------------------------------------ simple methods

void SimpleStringManipulation_init(py::handle self, py::tuple args, py::handle info_html, py::handle method_name,
                                   py::handle description_template, py::dict kwargs) {
    zdo::super(SimpleStringManipulation_cls, self).attr("__init__")(*args, **kwargs);
    self.attr("info_html") = info_html;
    self.attr("method_name") = method_name;
    self.attr("description_template") = description_template;
    self.attr("info") = zdo::lookup("ipywidgets", "HTML")(info_html);
    self.attr("children") = list_of({self.attr("info")});
}

py::object SimpleStringManipulation_get_description(py::handle self) {
    py::object name = text(html_of(self.attr("column")));
    return self.attr("description_template").attr("__mod__")(py::make_tuple(name));
}

py::object SimpleStringManipulation_get_code(py::handle self) {
    std::string access = column_access(self.attr("column"));
    const std::string method = zdo::text_of(self.attr("method_name"));
    const std::string texts = texts_access(self, false) + ".str." + method;
    if (method != "len()") return text(access + " = " + written_back(self, false, texts));
    // The lengths of Arrow bytes, read as Python objects, in Arrow's integers as Arrow texts have theirs.
    const Storage storage = section_storage(self);
    if (storage == Storage::kArrowBytes || storage == Storage::kArrowNull)
        return text(access + " = " + texts + ".astype('int64[pyarrow]')");
    return text(access + " = " + texts);
}

// ------------------------------------------------------------------ the form

// The columns the form offers: the string dtypes (the default `str`,
// "string"), object columns, whose values may be mixed, and the Arrow columns
// of texts (string, large_string, a dictionary of texts) and of bytes; not
// categoricals.
bool is_text_dtype(py::handle dtype) {
    if (zdo::is_instance(dtype, zdo::lookup("pandas", "StringDtype"))) return true;
    if (zdo::is_instance(dtype, zdo::import("numpy").attr("dtype")))
        return py::str(dtype.attr("kind")).equal(py::str("O"));
    const std::string kind = arrow_kind_of(dtype);
    return kind == "text" || kind == "bytes";
}

void manipulation_changed(py::handle form, py::handle /*dropdown*/) { form.attr("_update_manipulator")(); }

void StringTransformer_init(py::handle self, py::tuple args, py::handle column, py::handle default_manipulation,
                            py::handle default_manipulation_options, py::handle focus_after_init, py::dict kwargs) {
    zdo::super(StringTransformer_cls, self).attr("__init__")(*args, **kwargs);
    zdo::lookup("zandoro.helper.transformation", "refuse_frame_without_columns")(
        self.attr("get_df")(), "whose texts could be changed");
    self.attr("column") = column;
    self.attr("default_manipulation") = default_manipulation;
    self.attr("default_manipulation_options") = default_manipulation_options;
    self.attr("_setup_column_header")();
    self.attr("manipulation_section") = zdo::lookup("ipywidgets", "VBox")();

    bool soft = default_manipulation.is_none();
    py::object focus = zdo::borrow(focus_after_init);
    // Opened for a fixed column: the dropdown is the first thing to choose.
    if (soft && !column.is_none()) focus = py::bool_(true);

    py::object on_change = zdo::closure(
        kModule, "StringTransformer.__init__.<locals>.on_manipulation_change", {p("widget")},
        zdo::body<manipulation_changed>, py::make_tuple(self));
    py::list keys(module_attr("STRING_MANIPULATIONS").attr("keys")());
    self.attr("manipulation_dropdown") = module_attr("Singleselect")(
        py::arg("options") = keys, py::arg("value") = default_manipulation, py::arg("set_soft_value") = soft,
        py::arg("focus_after_init") = focus, py::arg("placeholder") = "Choose manipulation", py::arg("width") = "lg",
        py::arg("on_change") = on_change);
    self.attr("_update_manipulator")();
}

void update_column(py::handle form, py::handle /*chooser*/) {
    form.attr("column") = form.attr("column_selector").attr("value");
    form.attr("_update_manipulator")();
}

void StringTransformer_setup_column_header(py::handle self) {
    py::object HTML = zdo::lookup("ipywidgets", "HTML");
    py::object column = self.attr("column");
    if (!column.is_none()) {
        self.attr("header") = HTML(text("On '" + html_of(column) + "' perform"));
        return;
    }
    py::list string_columns;
    py::object dtypes = self.attr("get_df")().attr("dtypes");
    for (py::handle item : py::iter(dtypes.attr("items")())) {
        py::tuple pair = py::reinterpret_borrow<py::tuple>(item);
        if (is_text_dtype(pair[1])) string_columns.append(pair[0]);
    }
    self.attr("string_columns") = string_columns;
    if (py::len(string_columns) == 0) return;

    py::object chooser = module_attr("Singleselect")(
        py::arg("options") = string_columns, py::arg("set_soft_value") = true, py::arg("focus_after_init") = true,
        py::arg("placeholder") = "Choose column", py::arg("width") = "lg");
    self.attr("column_selector") = chooser;
    self.attr("column") = chooser.attr("value");
    chooser.attr("on_change")(zdo::closure(kModule, "StringTransformer._setup_column_header.<locals>.update_column",
                                           {p("widget")}, zdo::body<update_column>, py::make_tuple(self)));
    self.attr("header") = zdo::lookup("ipywidgets", "VBox")(list_of({HTML("On column"), chooser, HTML("perform")}));
}

py::object StringTransformer_has_string_columns(py::handle self) {
    if (!self.attr("column").is_none()) return py::bool_(true);
    return py::bool_(py::len(self.attr("string_columns")) > 0);
}

void StringTransformer_render(py::handle self) {
    self.attr("set_title")("String manipulations");
    if (zdo::truthy(self.attr("has_string_columns")())) {
        // Enter in a section's text field executes too, but the simple
        // manipulations have no field: the form shows its own execute button.
        self.attr("set_content")(self.attr("header"), self.attr("manipulation_section"),
                                 self.attr("_new_execute_button")());
        return;
    }
    py::object outlet = self.attr("outlet");
    if (outlet.is_none()) return;
    // Made for this showing: the outlet closes it when the next view replaces it.
    outlet.attr("set_content")(
        zdo::widgets::disposable(module_attr("notification")(kNoTextColumns, py::arg("type") = "error")));
}

void StringTransformer_update_manipulator(py::handle self) {
    py::object dropdown = self.attr("manipulation_dropdown");
    py::object key = dropdown.attr("value");
    py::object registry = module_attr("STRING_MANIPULATIONS");
    if (key.is_none() || !zdo::contains(registry, key)) {
        // Nothing chosen: no section; executing asks for a manipulation.
        self.attr("manipulator") = py::none();
        self.attr("manipulation_section").attr("children") = list_of({dropdown});
        return;
    }
    py::object entry = zdo::get_item(registry, key);
    // A copy: the registry keeps its starting values for every form.
    py::dict options = py::reinterpret_borrow<py::dict>(
        zdo::lookup("builtins", "dict")(zdo::get_item(entry, py::str("embeddable_kwargs"))));
    if (key.equal(self.attr("default_manipulation")))
        options.attr("update")(self.attr("default_manipulation_options"));
    py::object section = zdo::get_item(entry, py::str("embeddable_class"))(self, self.attr("column"), **options);
    self.attr("manipulator") = section;
    self.attr("manipulation_section").attr("children") = list_of({dropdown, section});
}

// A form opened on a frame without a text column shows only the message;
// running it anyway (through code) says the same instead of writing code for
// no column.
py::object current_section(py::handle self) {
    if (!zdo::truthy(self.attr("has_string_columns")())) zdo::raise_zandoro_error(kNoTextColumns);
    py::object section = self.attr("manipulator");
    if (section.is_none())
        zdo::raise_zandoro_error("No string manipulation is chosen.<br>Please choose a manipulation");
    return section;
}

py::object StringTransformer_get_description(py::handle self) {
    return current_section(self).attr("get_description")();
}

py::object StringTransformer_get_code(py::handle self) { return current_section(self).attr("get_code")(); }

// Whether the section's pandas method takes bytes as well as texts: pandas
// refuses the others on a column of bytes with a bare TypeError.
bool takes_bytes(py::handle section) {
    if (zdo::is_instance(section, SliceStringManipulation_cls.get())) return true;
    return zdo::is_instance(section, SimpleStringManipulation_cls.get()) &&
           py::str(section.attr("method_name")).equal(py::str("len()"));
}

[[noreturn]] void refuse_no_texts(py::handle column) {
    zdo::raise_zandoro_error("The column <b>" + html_of(column) + kNoTexts);
}

// A column of bytes (raw data read without decoding) has string methods only
// for slicing, length and decoding: the step says so and gives the decoding to
// run first (Arrow bytes are made Python bytes for it).
[[noreturn]] void refuse_bytes(py::handle self, py::handle column, bool arrow) {
    const std::string access = zdo::text_of(self.attr("get_df_name")()) + "[" + zdo::code_literal(column) + "]";
    const std::string decoding = access + " = " + access + (arrow ? ".astype(object)" : "") + ".str.decode('utf-8')";
    zdo::raise_zandoro_error("The column <b>" + html_of(column) +
                             "</b> holds bytes, not texts, so this manipulation cannot work on it.<br>Please decode "
                             "the bytes into texts first, in your own code, such as <code>" +
                             zdo::html_text(decoding) + "</code>, or choose a column of texts.");
}

// ---- object columns: texts, and what else

// How many values that are not texts a refusal shows.
constexpr size_t kShownOthers = 3;

// Whether `value`, which is neither a text nor None, is a missing value
// (NaN, NA, NaT of any kind), as pandas reads it.
bool is_missing_value(PyObject* value, py::handle na, py::handle nat) {
    if (value == na.ptr() || value == nat.ptr()) return true;
    if (PyFloat_Check(value)) return std::isnan(PyFloat_AS_DOUBLE(value));
    if (PyLong_Check(value) || PyBytes_Check(value) || PyList_Check(value) || PyTuple_Check(value) ||
        PyDict_Check(value) || PyAnySet_Check(value))
        return false;
    // Other scalars (numpy's floats and NaT, Decimal) are asked of pandas.
    try {
        py::object missing = zdo::lookup("pandas", "isna")(py::handle(value));
        py::handle np = zdo::import("numpy");
        if (!PyBool_Check(missing.ptr()) && !zdo::is_instance(missing, np.attr("bool_"))) return false;
        return zdo::truthy(missing);
    } catch (py::error_already_set& error) {
        if (!error.matches(PyExc_TypeError) && !error.matches(PyExc_ValueError)) throw;
        return false;
    }
}

struct ObjectValues {
    std::vector<Py_ssize_t> others;  // positions of the first distinct values that are neither texts nor missing
    std::vector<PyObject*> shown;    // those values (borrowed from the column)
    bool any_text = false;
};

// Whether `value` is one of the values already kept to be shown: of the same type
// and equal (5 and 5.0 are two values; a comparison that fails counts as different).
bool already_shown(const ObjectValues& found, PyObject* value) {
    for (PyObject* kept : found.shown) {
        if (Py_TYPE(kept) != Py_TYPE(value)) continue;
        const int equal = PyObject_RichCompareBool(kept, value, Py_EQ);
        if (equal < 0) {
            PyErr_Clear();
            continue;
        }
        if (equal == 1) return true;
    }
    return false;
}

// One pass over an object column's values (a numpy array of objects), which
// stops once it has seen a text and kShownOthers distinct other values.
ObjectValues read_object_values(py::handle objects) {
    ObjectValues found;
    py::object na = zdo::lookup("pandas", "NA");
    py::object nat = zdo::lookup("pandas", "NaT");
    zdo::Buffer values(objects, false);
    const char* data = values.data();
    const std::ptrdiff_t stride = values.stride();
    for (int64_t i = 0; i < values.size(); ++i) {
        PyObject* value = *reinterpret_cast<PyObject* const*>(data + i * stride);
        if (PyUnicode_Check(value)) {
            found.any_text = true;
            if (found.others.size() >= kShownOthers) break;
            continue;
        }
        if (found.others.size() >= kShownOthers || value == Py_None) continue;
        if (!is_missing_value(value, na, nat) && !already_shown(found, value)) {
            found.others.push_back(static_cast<Py_ssize_t>(i));
            found.shown.push_back(value);
        }
    }
    return found;
}

// pandas' .str makes every value of an object column that is not a text
// missing: a column of ids read from a spreadsheet, numbers with one text
// among them, would lose all its numbers without a word.  Such a column is
// refused with its first other values; texts and missing values pass.  The
// kind pandas infers clears the usual columns (texts, bytes) at once.
void check_object_values(py::handle column, py::handle series, const std::string& kind) {
    if (kind == "string" || kind == "empty" || kind == "bytes") return;
    ObjectValues found = read_object_values(series.attr("to_numpy")());
    if (found.others.empty()) return;
    if (!found.any_text) refuse_no_texts(column);
    py::list rows;
    for (Py_ssize_t row : found.others) rows.append(row);
    py::object picked = series.attr("iloc")[rows];
    py::object values = picked.attr("array");
    std::string shown;
    for (py::handle value : values) {
        if (!shown.empty()) shown += ", ";
        shown += zdo::html_text(zdo::shown_value(value));
    }
    zdo::raise_zandoro_error(
        "The column <b>" + html_of(column) + "</b> holds texts and other values, such as " + shown +
        ": the string manipulations work on texts only and would make every other value missing.<br>Please change "
        "the type of the column to String first, so that every value is a text, or choose a column of texts.");
}

// What the column holds, judged before anything runs: texts take every
// manipulation, bytes the substring and the length; a column without texts,
// or one that mixes texts with other values, none.
void check_column(py::handle self, py::handle section) {
    py::object column = self.attr("column");
    py::object series = column_series(self.attr("get_df")(), column);
    if (!series) return;
    const Storage storage = storage_of(series.attr("dtype"));
    switch (storage) {
        case Storage::kTexts:
        case Storage::kArrowTexts:
        case Storage::kArrowDictionary:
        case Storage::kArrowNull:
            return;
        case Storage::kArrowBytes:
            if (!takes_bytes(section)) refuse_bytes(self, column, true);
            return;
        case Storage::kOther:
            break;
    }
    // Any other Arrow column, as pandas holds it without Arrow.
    series = zdo::lookup("zandoro.arrow.counterparts", "counterpart")(series);
    try {
        py::object accessor = series.attr("str");  // pandas checks the values here
        (void)accessor;
    } catch (py::error_already_set& error) {
        // No texts at all (numbers only, as a nullable column made object holds).
        if (!error.matches(PyExc_AttributeError)) throw;
        refuse_no_texts(column);
    }
    py::object dtype = series.attr("dtype");
    if (!zdo::is_instance(dtype, zdo::lookup("numpy", "dtype")) || zdo::text_of(dtype.attr("kind")) != "O") return;
    const std::string kind =
        zdo::text_of(zdo::lookup("pandas.api.types", "infer_dtype")(series, py::arg("skipna") = true));
    check_object_values(column, series, kind);
    if (kind == "bytes" && !takes_bytes(section)) refuse_bytes(self, column, false);
}

// A section may refuse what it would do before it runs (the split, when its new
// columns would clash with the frame's own).
py::object StringTransformer_is_valid_transformation(py::handle self) {
    py::object section = current_section(self);
    check_column(self, section);
    if (!py::hasattr(section, "is_valid_manipulation")) return py::bool_(true);
    return py::bool_(zdo::truthy(section.attr("is_valid_manipulation")()));
}

void select_manipulation(py::handle self, const char* key_name) {
    self.attr("manipulation_dropdown").attr("value") = module_attr(key_name);
    self.attr("_update_manipulator")();
}

void StringTransformer_test_set_split_string_input(py::handle self, py::handle separator,
                                                   py::handle use_regular_expression,
                                                   py::handle max_number_of_splits) {
    require_text(separator, "separator");
    require_text(max_number_of_splits, "max_number_of_splits");
    select_manipulation(self, "SPLIT_STRING");
    self.attr("manipulator").attr("test_set_split_string_input")(separator, use_regular_expression,
                                                                 max_number_of_splits);
}

void StringTransformer_test_set_find_replace_input(py::handle self, py::handle find_string,
                                                   py::handle replace_string, py::handle use_regular_expression) {
    require_text(find_string, "find_string");
    require_text(replace_string, "replace_string");
    select_manipulation(self, "FIND_AND_REPLACE_SUBSTRING");
    self.attr("manipulator").attr("test_set_find_replace_input")(find_string, replace_string, use_regular_expression);
}

py::dict entry(py::handle cls, py::dict kwargs) {
    py::dict e;
    e["embeddable_class"] = cls;
    e["embeddable_kwargs"] = kwargs;
    return e;
}

py::dict simple_kwargs(const char* info_html, const char* method_name, const char* description) {
    py::dict kwargs;
    kwargs["info_html"] = info_html;
    kwargs["method_name"] = method_name;
    kwargs["description_template"] = std::string(kDescriptionStart) + "%s' via " + description;
    return kwargs;
}

}  // namespace

ZDO_MODULE(m) {
    py::handle ipywidgets = zdo::import("ipywidgets");
    m.attr("widgets") = ipywidgets;
    py::handle helper = zdo::import_names(m, "zandoro.helper",
                                          {"Transformation", "DF_OLD", "notification", "safe_cast"});
    zdo::import_names(m, "zandoro.widgets", {"Singleselect", "Text"});

    zdo::ClassBuilder base(m, "StringManipulation", py::make_tuple(ipywidgets.attr("VBox")),
                           "A manipulation section: a box of widgets that gives the step's pandas code "
                           "(get_code) and HTML description (get_description) for one column.");
    base.method("__init__", {p("transformation"), p("column"), zdo::varargs(), zdo::varkw()},
                zdo::body<StringManipulation_init>);
    base.method("get_description", {}, zdo::body<StringManipulation_not_implemented>);
    base.method("get_code", {}, zdo::body<StringManipulation_not_implemented>);
    py::object StringManipulation = base.finish(&StringManipulation_cls);
    // Its frame is held weakly: once the history lets the frame go, the form does not keep it.
    zdo::lookup("zandoro.helper.transformation", "hold_frame_weakly")(m.attr("StringManipulation"));

    zdo::ClassBuilder split(m, "SplitStringManipulation", py::make_tuple(StringManipulation),
                            "Splits the column at a separator into new columns <column>_0, <column>_1, ... "
                            "joined to the frame on its index.");
    split.method("__init__", {zdo::varargs(), zdo::kwonly("pattern"), zdo::varkw()},
                 zdo::body<SplitStringManipulation_init>);
    split.method("get_description", {}, zdo::body<SplitStringManipulation_get_description>);
    split.method("get_code", {}, zdo::body<SplitStringManipulation_get_code>);
    split.method("is_valid_manipulation", {}, zdo::body<SplitStringManipulation_is_valid_manipulation>);
    split.method("_escape", {p("string")}, zdo::body<SplitStringManipulation_escape>);
    split.method("test_set_split_string_input",
                 {p("separator"), p("use_regular_expression", false), p("max_number_of_splits", "0")},
                 zdo::body<SplitStringManipulation_test_set_split_string_input>);
    py::object Split = split.finish(&SplitStringManipulation_cls);

    zdo::ClassBuilder slice(m, "SliceStringManipulation", py::make_tuple(StringManipulation),
                            "Keeps the characters between a start and a stop position.");
    slice.method("__init__", {zdo::varargs(), zdo::varkw()}, zdo::body<SliceStringManipulation_init>);
    slice.method("_get_position_value", {p("position_text_field")},
                 zdo::body<SliceStringManipulation_get_position_value>);
    slice.method("_get_start_position", {}, zdo::body<SliceStringManipulation_get_start>);
    slice.method("_get_stop_position", {}, zdo::body<SliceStringManipulation_get_stop>);
    slice.method("get_description", {}, zdo::body<SliceStringManipulation_get_description>);
    slice.method("get_code", {}, zdo::body<SliceStringManipulation_get_code>);
    py::object Slice = slice.finish(&SliceStringManipulation_cls);

    zdo::ClassBuilder find(m, "FindReplaceStringManipulation", py::make_tuple(StringManipulation),
                           "Replaces a text, or a regular-expression match, by a replacement text.");
    find.method("__init__", {zdo::varargs(), zdo::kwonly("find"), zdo::kwonly("replace"), zdo::varkw()},
                zdo::body<FindReplaceStringManipulation_init>);
    find.method("get_description", {}, zdo::body<FindReplaceStringManipulation_get_description>);
    find.method("get_code", {}, zdo::body<FindReplaceStringManipulation_get_code>);
    find.method("is_valid_manipulation", {}, zdo::body<FindReplaceStringManipulation_is_valid_manipulation>);
    find.method("test_set_find_replace_input",
                {p("find_string"), p("replace_string"), p("use_regular_expression")},
                zdo::body<FindReplaceStringManipulation_test_set_find_replace_input>);
    py::object FindReplace = find.finish(&FindReplaceStringManipulation_cls);

    zdo::ClassBuilder simple(m, "SimpleStringManipulation", py::make_tuple(StringManipulation),
                             "Applies one string method without options (method_name, written after .str.).");
    simple.method("__init__",
                  {zdo::varargs(), zdo::kwonly("info_html"), zdo::kwonly("method_name"),
                   zdo::kwonly("description_template"), zdo::varkw()},
                  zdo::body<SimpleStringManipulation_init>);
    simple.method("get_description", {}, zdo::body<SimpleStringManipulation_get_description>);
    simple.method("get_code", {}, zdo::body<SimpleStringManipulation_get_code>);
    py::object Simple = simple.finish(&SimpleStringManipulation_cls);

    py::str split_key("split string");
    py::str find_key("find and replace substring");
    m.attr("SPLIT_STRING") = split_key;
    m.attr("FIND_AND_REPLACE_SUBSTRING") = find_key;

    py::dict registry;
    py::dict split_kwargs;
    split_kwargs["pattern"] = "";
    registry[split_key] = entry(Split, split_kwargs);
    py::dict find_kwargs;
    find_kwargs["find"] = "";
    find_kwargs["replace"] = "";
    registry[find_key] = entry(FindReplace, find_kwargs);
    registry["extract substring based on position"] = entry(Slice, py::dict());
    registry["strip/trim whitespace"] = entry(
        Simple, simple_kwargs("Remove leading and trailing whitespace", "strip()",
                              "removing leading and trailing whitespace"));
    registry["to lowercase"] =
        entry(Simple, simple_kwargs("Converting strings to lowercase", "lower()", "converting string to lowercase"));
    registry["to uppercase"] =
        entry(Simple, simple_kwargs("Converting strings to uppercase", "upper()", "converting string to uppercase"));
    registry["length of string"] = entry(
        Simple, simple_kwargs("Counts the characters in each string", "len()", "printing the length of each string"));
    m.attr("STRING_MANIPULATIONS") = registry;

    zdo::ClassBuilder form(m, "StringTransformer", py::make_tuple(helper.attr("Transformation")),
                           "The form \"String manipulations\": one manipulation of STRING_MANIPULATIONS applied to "
                           "one text column. Keywords: column (fixed column, else a chooser of the text columns), "
                           "default_manipulation (a registry key to preselect) and default_manipulation_options "
                           "(keywords laid over that entry's keywords).");
    form.method("__init__",
                {zdo::varargs(), zdo::kwonly("column", py::none()), zdo::kwonly("default_manipulation", py::none()),
                 zdo::kwonly("default_manipulation_options", py::dict()), zdo::kwonly("focus_after_init", false),
                 zdo::varkw()},
                zdo::body<StringTransformer_init>);
    form.method("_setup_column_header", {}, zdo::body<StringTransformer_setup_column_header>);
    form.method("has_string_columns", {}, zdo::body<StringTransformer_has_string_columns>);
    form.method("render", {}, zdo::body<StringTransformer_render>);
    form.method("_update_manipulator", {}, zdo::body<StringTransformer_update_manipulator>);
    form.method("get_description", {}, zdo::body<StringTransformer_get_description>);
    form.method("get_code", {}, zdo::body<StringTransformer_get_code>);
    form.method("is_valid_transformation", {}, zdo::body<StringTransformer_is_valid_transformation>);
    form.method("test_set_split_string_input",
                {p("separator"), p("use_regular_expression", false), p("max_number_of_splits", "0")},
                zdo::body<StringTransformer_test_set_split_string_input>);
    form.method("test_set_find_replace_input",
                {p("find_string"), p("replace_string"), p("use_regular_expression", false)},
                zdo::body<StringTransformer_test_set_find_replace_input>);
    form.finish(&StringTransformer_cls);
}
