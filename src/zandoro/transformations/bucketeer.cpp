// zandoro.transformations.bucketeer: the "Bin column" form, which turns one
// numeric column into a new categorical column of bins.
//
//   BinColumn               the form: source column, bin type, label style,
//                           cutting style and the result column's name
//   CutLimitsConfiguration  the cutting style: which bound of a bin is inclusive
//   BinProvider             the section of one bin type; it writes the pd.cut or
//                           pd.qcut call of the step:
//     NumberOfBinsBinning     a number of equal-width bins
//     FixedIntervalBinning    bins of a given width between a minimum and a maximum
//     CustomIntervalBinning   intervals listed row by row (Interval), with labels
//     QuantileBinning         bins of equal shares of the rows
//   LabelConfiguration      the label style, a section derived from LabelOption:
//     Empty, RangePrecision, AscendingCount, DescendingCount
//
// The call is assembled as: the provider's own arguments, then the cutting
// keywords, then the label keywords, each empty or starting with ", ".
//
// Nothing the user types runs as code. Counts are integer literals; limits,
// widths, minimum and maximum are read by a small reader of number literals and
// + - * / with parentheses; the code holds the numbers read, never the text.
// Column names and labels are written as Python literals (repr).

#include "zdo/glue.hpp"
#include "zdo/widgets.hpp"
#include "zdo/html.hpp"

#include <cmath>
#include <limits>
#include <string>

namespace {

namespace py = pybind11;
using zdo::p;

constexpr const char* kModule = "zandoro.transformations.bucketeer";

zdo::ClassRef BinColumn_cls;
zdo::ClassRef CutLimitsConfiguration_cls;
zdo::ClassRef BinProvider_cls;
zdo::ClassRef NumberOfBinsBinning_cls;
zdo::ClassRef FixedIntervalBinning_cls;
zdo::ClassRef QuantileBinning_cls;
zdo::ClassRef CustomIntervalBinning_cls;
zdo::ClassRef Interval_cls;
zdo::ClassRef LabelOption_cls;
zdo::ClassRef RangePrecision_cls;
zdo::ClassRef AscendingCount_cls;
zdo::ClassRef DescendingCount_cls;
zdo::ClassRef LabelConfiguration_cls;

// A name of this module, read at each call (so a rebinding takes effect).
using zdo::module_attr;

std::string df_old() { return py::str(module_attr("DF_OLD")); }

using zdo::widgets::html_widget;

using zdo::list_of;

[[noreturn]] void not_implemented() {
    PyErr_SetNone(PyExc_NotImplementedError);
    throw py::error_already_set();
}

bool equal(py::handle a, const char* constant) { return a.equal(module_attr(constant)); }

// What the column holds, as far as cutting it into bins goes.
enum class Cuttable { numbers, times, arrow_times, other };

// pd.cut and pd.qcut cut numbers (numpy's booleans among them), and dates and
// durations into a number of bins or quantiles.  Texts, categories, Intervals,
// objects (pandas orders no number beside a None), nullable booleans and
// complex numbers stop them with pandas' own errors.  An Arrow column of dates,
// timestamps or durations is cut as pandas' own datetimes (arrow),
// which pandas' cut needs.
Cuttable cuttable(py::handle series) {
    py::object dtype = series.attr("dtype");
    py::handle types = zdo::import("pandas.api.types");
    py::object kind = zdo::lookup("zandoro.arrow.kinds", "arrow_kind")(dtype);
    if (!kind.is_none()) {
        // an Arrow dictionary is a categorical without Arrow (a feather file's categories), which is not cut
        if (zdo::truthy(zdo::lookup("pyarrow", "types").attr("is_dictionary")(dtype.attr("pyarrow_dtype"))))
            return Cuttable::other;
        const std::string arrow = zdo::text_of(kind);
        if (arrow == "integer" || arrow == "unsigned" || arrow == "float" || arrow == "decimal")
            return Cuttable::numbers;
        if (arrow == "timestamp" || arrow == "date" || arrow == "duration") return Cuttable::arrow_times;
        return Cuttable::other;
    }
    if (zdo::is_instance(dtype, zdo::lookup("numpy", "dtype"))) {
        const std::string code = zdo::text_of(dtype.attr("kind"));
        if (code == "i" || code == "u" || code == "f" || code == "b") return Cuttable::numbers;
        // Python's Decimals (pandas' read_parquet of a parquet decimal): cut as the Arrow decimals are
        if (zdo::truthy(zdo::lookup("zandoro.arrow.written", "holds_decimals")(series))) return Cuttable::numbers;
        if (code == "M" || code == "m") return Cuttable::times;
        return Cuttable::other;
    }
    if (zdo::truthy(types.attr("is_datetime64_any_dtype")(dtype))) return Cuttable::times;  // with a time zone
    if (zdo::truthy(types.attr("is_numeric_dtype")(dtype)) && !zdo::truthy(types.attr("is_bool_dtype")(dtype)) &&
        !zdo::is_instance(dtype, zdo::lookup("pandas", "CategoricalDtype")))
        return Cuttable::numbers;  // nullable integers and floats
    return Cuttable::other;
}

// Whether `series` is an Arrow column of decimals (not a dictionary of them), or
// an object column of Python's Decimals, which is cut as the Arrow decimals are.
bool arrow_decimals(py::handle series) {
    if (zdo::truthy(zdo::lookup("zandoro.arrow.written", "holds_decimals")(series))) return true;
    py::object kind = zdo::lookup("zandoro.arrow.kinds", "arrow_kind")(series.attr("dtype"));
    return !kind.is_none() && zdo::text_of(kind) == "decimal" &&
           !zdo::truthy(zdo::lookup("zandoro.arrow.kinds", "is_arrow_dictionary")(series.attr("dtype")));
}

// DF_OLD['column'] for the column chosen in the form; an Arrow column of dates,
// timestamps or durations read as pandas' own (see cuttable), and one of
// decimals as the floats pandas' cut compares with the limits (it reads them
// so itself): pyarrow compares such a column with no whole number of another
// scale (isin([0]) of decimal128(10, 2) fails).
std::string column_code(py::handle form) {
    py::object column = form.attr("column_selector").attr("value");
    std::string code = df_old() + "[" + zdo::code_literal(column) + "]";
    py::object df = form.attr("get_df")();
    if (column.is_none() || !zdo::contains(df.attr("columns"), column)) return code;
    py::object series = zdo::get_item(df, column);
    if (!py::isinstance(series, zdo::lookup("pandas", "Series"))) return code;
    if (cuttable(series) == Cuttable::numbers && arrow_decimals(series)) return code + ".astype('float64')";
    if (cuttable(series) != Cuttable::arrow_times) return code;
    py::object dtype = zdo::lookup("zandoro.arrow.counterparts", "counterpart_dtype")(series);
    return code + ".astype(" + zdo::code_literal(py::str(dtype)) + ")";
}

// Refuses a column that the chosen bin type cannot cut, naming what it holds.
void check_cuttable(py::handle form) {
    py::object column = form.attr("column_selector").attr("value");
    py::object df = form.attr("get_df")();
    if (column.is_none() || !zdo::contains(df.attr("columns"), column)) return;
    py::object series = zdo::get_item(df, column);
    if (!py::isinstance(series, zdo::lookup("pandas", "Series"))) return;
    const Cuttable held = cuttable(series);
    if (held == Cuttable::numbers) return;
    py::object type = form.attr("binning_type").attr("value");
    const bool found_in_values = equal(type, "FIXED_NUMBER_OF_BINS") || equal(type, "QUANTILE_BINS");
    if (held != Cuttable::other && found_in_values) return;
    std::string message = "The column <b>" + zdo::html_of(column) + "</b> holds values of type <b>" +
                          zdo::html_of(series.attr("dtype")) + "</b>, which cannot be cut into ";
    if (held == Cuttable::other)
        message += "bins: only numbers can (and dates and durations into a fixed number of bins or quantile "
                   "bins).<br>Please choose a column of numbers, or change the type of this column first (Change "
                   "column type)";
    else
        message += "bins of limits typed as numbers.<br>Please choose A fixed number of bins or Quantile bins, or "
                   "a column of numbers";
    zdo::raise_zandoro_error(message);
}

// ------------------------------------------------------------------ reading what the user typed

const char* const kBinsMessage =
    "The number of bins needs to be a whole number of at least 1.<br>Please type a number such as 10";
const char* const kQuantilesMessage =
    "The number of quantiles needs to be a whole number of at least 1.<br>Please type a number such as 4 or 10";
const char* const kStartMessage =
    "The start of the count needs to be a whole number.<br>Please type a number such as 0 or 1";
const char* const kPrecisionMessage =
    "The bin label precision is not a valid expression.<br>Please type a whole number such as 3";

// A count typed by the user: an integer literal of at least 1.
py::int_ positive_count(py::handle text, const char* message) {
    py::int_ count = zdo::parse_int_literal(py::str(text), message);
    if (zdo::truthy(count.attr("__lt__")(py::int_(1)))) zdo::raise_zandoro_error(message);
    return count;
}

struct NotArithmetic {};

// The value of a parsed expression made only of int and float literals, unary
// + and -, and + - * /.
py::object arithmetic_value(py::handle node, py::handle ast) {
    if (Py_EnterRecursiveCall(" while reading a number")) throw py::error_already_set();
    struct Leave {
        ~Leave() { Py_LeaveRecursiveCall(); }
    } leave;
    if (zdo::is_instance(node, ast.attr("Constant"))) {
        py::object value = node.attr("value");
        if (PyLong_CheckExact(value.ptr()) || PyFloat_CheckExact(value.ptr())) return value;
        throw NotArithmetic{};
    }
    if (zdo::is_instance(node, ast.attr("UnaryOp"))) {
        py::object op = node.attr("op");
        py::object operand = arithmetic_value(node.attr("operand"), ast);
        if (zdo::is_instance(op, ast.attr("UAdd"))) return zdo::steal(PyNumber_Positive(operand.ptr()));
        if (zdo::is_instance(op, ast.attr("USub"))) return zdo::steal(PyNumber_Negative(operand.ptr()));
        throw NotArithmetic{};
    }
    if (zdo::is_instance(node, ast.attr("BinOp"))) {
        py::object op = node.attr("op");
        binaryfunc fn = nullptr;
        if (zdo::is_instance(op, ast.attr("Add"))) fn = PyNumber_Add;
        else if (zdo::is_instance(op, ast.attr("Sub"))) fn = PyNumber_Subtract;
        else if (zdo::is_instance(op, ast.attr("Mult"))) fn = PyNumber_Multiply;
        else if (zdo::is_instance(op, ast.attr("Div"))) fn = PyNumber_TrueDivide;
        else throw NotArithmetic{};
        py::object left = arithmetic_value(node.attr("left"), ast);
        py::object right = arithmetic_value(node.attr("right"), ast);
        return zdo::steal(fn(left.ptr(), right.ptr()));
    }
    throw NotArithmetic{};
}

// The finite number a text stands for: a number literal, or arithmetic on
// number literals.  Anything else raises ZandoroError naming `what`.
py::object read_number(py::handle text, const std::string& what) {
    std::string typed = py::str(text);
    std::string message = "The " + what + " (" + zdo::html_text(typed) +
                          ") is not a finite number.<br>Please type a number such as 10, -2.5 or 1e3, or "
                          "arithmetic on numbers such as (100 - 4) / 3";
    py::handle ast = zdo::import("ast");
    py::object value;
    try {
        py::object tree = ast.attr("parse")(py::str(text).attr("strip")(), "<number>", "eval");
        value = arithmetic_value(tree.attr("body"), ast);
    } catch (NotArithmetic&) {
        zdo::raise_zandoro_error(message);
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_SyntaxError) && !e.matches(PyExc_ValueError) && !e.matches(PyExc_ArithmeticError) &&
            !e.matches(PyExc_RecursionError) && !e.matches(PyExc_MemoryError))
            throw;
        zdo::raise_zandoro_error(message);
    }
    if (PyFloat_CheckExact(value.ptr()) && !std::isfinite(PyFloat_AS_DOUBLE(value.ptr())))
        zdo::raise_zandoro_error(message);
    return value;
}

// ------------------------------------------------------------------ the form

// The column a new form opens on: the first numeric (not boolean) column, else
// none (the dropdown then takes the first column).
py::object first_numeric_column(py::handle df) {
    py::handle types = zdo::import("pandas.api.types");
    py::object dtypes = df.attr("dtypes");
    py::object columns = df.attr("columns");
    for (std::size_t i = 0; i < py::len(columns); ++i) {
        py::object dtype = dtypes.attr("iloc")[py::int_(i)];
        if (zdo::truthy(types.attr("is_numeric_dtype")(dtype)) && !zdo::truthy(types.attr("is_bool_dtype")(dtype)))
            return columns[py::int_(i)];
    }
    return py::none();
}

// The source column is told to the base, and the result name becomes a name
// that no column of the frame has yet: "<column>_binned", else with _2, _3, ...
// appended, so that Execute adds a column and never replaces one.
void choose_column(py::handle form, py::handle column) {
    form.attr("set_column")(column);
    if (column.is_none()) return;
    py::object columns = form.attr("get_df")().attr("columns");
    std::string base = zdo::text_of(column) + "_binned";
    py::str name(base);
    for (int n = 2; zdo::contains(columns, name); ++n) name = py::str(base + "_" + std::to_string(n));
    form.attr("new_column_name_input").attr("value") = name;
}

void column_changed(py::handle form, py::handle dropdown) { choose_column(form, dropdown.attr("value")); }

void BinColumn_init(py::handle self, py::tuple args, py::handle column, py::dict kwargs) {
    zdo::super(BinColumn_cls, self).attr("__init__")(*args, **kwargs);
    zdo::lookup("zandoro.helper.transformation", "refuse_frame_without_columns")(
        self.attr("get_df")(), "to bin");
    bool preset = !column.is_none();
    py::object start = preset ? zdo::borrow(column) : first_numeric_column(self.attr("get_df")());

    py::object on_column_change = zdo::closure(kModule, "BinColumn.__init__.<locals>.on_column_change",
                                               {p("dropdown")}, zdo::body<column_changed>, py::make_tuple(self));
    py::object Singleselect = module_attr("Singleselect");
    self.attr("column_selector") = Singleselect(
        py::arg("options") = py::list(self.attr("get_df")().attr("columns")), py::arg("placeholder") = "Choose column",
        py::arg("value") = start, py::arg("focus_after_init") = !preset, py::arg("set_soft_value") = true,
        py::arg("width") = "lg", py::arg("on_change") = on_column_change);
    self.attr("binning_type") = Singleselect(
        py::arg("options") = py::list(module_attr("BIN_PROVIDERS")), py::arg("placeholder") = "Choose bin type",
        py::arg("set_soft_value") = true, py::arg("focus_after_init") = preset, py::arg("width") = "lg",
        py::arg("on_change") = self.attr("update_bin_provider"));

    py::handle ipywidgets = zdo::import("ipywidgets");
    self.attr("bin_outlet") = ipywidgets.attr("HBox")();
    self.attr("label_outlet") = ipywidgets.attr("VBox")();
    self.attr("label_config") = module_attr("LabelConfiguration")(self);
    self.attr("cut_limits_outlet") = ipywidgets.attr("VBox")();
    self.attr("cut_limits_config") = module_attr("CutLimitsConfiguration")(self);

    self.attr("bin_provider") = py::none();
    self.attr("update_bin_provider")(py::arg("focus_after_init") = false);
    choose_column(self, self.attr("column_selector").attr("value"));
}

py::object BinColumn_get_bin_cut_kwargs(py::handle self, py::dict kwargs) {
    return self.attr("cut_limits_config").attr("get_bin_cut_kwargs")(**kwargs);
}

py::object BinColumn_get_series(py::handle self) {
    return zdo::get_item(self.attr("get_df")(), self.attr("column_selector").attr("value"));
}

void BinColumn_update_bin_provider(py::handle self, py::tuple /*args*/, py::handle focus_after_init,
                                   py::dict /*kwargs*/) {
    py::object provider_class = zdo::get_item(module_attr("BIN_PROVIDERS"), self.attr("binning_type").attr("value"));
    py::object provider = provider_class(self, py::arg("focus_after_init") = focus_after_init);
    self.attr("bin_provider") = provider;
    self.attr("bin_outlet").attr("children") = list_of({provider});
    self.attr("_update_label_outlet")();
    self.attr("_update_cut_limits_outlet")();
}

void BinColumn_update_label_outlet(py::handle self) {
    py::list children;
    if (!equal(self.attr("binning_type").attr("value"), "CUSTOM_INTERVAL_BINS"))
        children = list_of({html_widget("with"), self.attr("label_config")});
    self.attr("label_outlet").attr("children") = children;
}

void BinColumn_update_cut_limits_outlet(py::handle self) {
    py::list children;
    if (!equal(self.attr("binning_type").attr("value"), "QUANTILE_BINS"))
        children = list_of({html_widget("and make"), self.attr("cut_limits_config")});
    self.attr("cut_limits_outlet").attr("children") = children;
}

void BinColumn_render(py::handle self) {
    self.attr("set_title")("Bin column");
    self.attr("set_content")(self.attr("column_selector"), html_widget("into"), self.attr("binning_type"),
                             self.attr("bin_outlet"), self.attr("label_outlet"), self.attr("cut_limits_outlet"),
                             self.attr("relabeler_group"));
}

// The column, the bins as the user typed them and, when it is another, the new
// column's name: "Bin column 'price' into 4 bins of equal width as 'price_binned'".
std::string typed(py::handle provider, const char* field) {
    return zdo::html_of(provider.attr(field).attr("value").attr("strip")());
}

py::object BinColumn_get_description(py::handle self) {
    py::object column = self.attr("column_selector").attr("value");
    py::object provider = self.attr("bin_provider");
    py::object type = self.attr("binning_type").attr("value");
    std::string bins;
    if (equal(type, "FIXED_NUMBER_OF_BINS")) {
        bins = typed(provider, "number_of_bins") + " bins of equal width";
    } else if (equal(type, "FIXED_INTERVAL_BINS")) {
        bins = "bins of width " + typed(provider, "bin_width");
        const std::string minimum = typed(provider, "min_value"), maximum = typed(provider, "max_value");
        if (!minimum.empty()) bins += " from " + minimum;
        if (!maximum.empty()) bins += " to " + maximum;
    } else if (equal(type, "QUANTILE_BINS")) {
        bins = typed(provider, "number_of_quantiles") + " quantile bins";
    } else {
        py::list labels;
        for (py::handle row : py::iter(provider.attr("get_selectors")())) labels.append(row.attr("label").attr("value"));
        bins = "the intervals " + zdo::html_of(zdo::lookup("zandoro.helper", "list_to_string")(labels));
    }
    std::string description = "<b>Bin column</b> '" + zdo::html_of(column) + "' into " + bins;
    py::object name = self.attr("new_column_name_input").attr("value");
    if (!name.equal(column)) description += " as '" + zdo::html_of(name) + "'";
    return py::str(description);
}

// The column must be one the bin type can cut.  The bins replace the binned
// column by default; another name must be new, or the assignment would
// overwrite that other column.
py::object BinColumn_is_valid_transformation(py::handle self) {
    check_cuttable(self);
    zdo::lookup("zandoro.helper.names", "check_new_columns")(
        list_of({py::str(self.attr("new_column_name_input").attr("value"))}), self.attr("get_df")().attr("columns"),
        py::arg("may_replace") = list_of({self.attr("column_selector").attr("value")}),
        py::arg("advice") = "Please type another name for the new column, or the name of the binned column to "
                            "replace it.");
    return py::bool_(true);
}

// Quantiles of a column with few distinct values share their limits, which
// pd.qcut refuses ("Bin edges must be unique"): the form says why.
py::object BinColumn_get_exception_message(py::handle self, py::handle exception) {
    if (!zdo::is_instance(exception, zdo::lookup("builtins", "ValueError"))) return py::none();
    if (zdo::text_of(exception).find("Bin edges must be unique") == std::string::npos) return py::none();
    py::object count = py::getattr(self.attr("bin_provider"), "number_of_quantiles", py::none());
    std::string quantiles = count.is_none() ? "these" : zdo::html_of(count.attr("value").attr("strip")());
    return zdo::lookup("zandoro.helper", "notification")(
        "The column <b>" + zdo::html_of(self.attr("column_selector").attr("value")) +
            "</b> has too few distinct values for " + quantiles +
            " quantile bins: some of their limits would be the same value.<br>Please choose fewer quantiles, or "
            "another bin type",
        py::arg("type") = "error");
}

py::object BinColumn_get_code(py::handle self) {
    std::string target = df_old() + "[" + zdo::code_literal(self.attr("new_column_name_input").attr("value")) + "] = ";
    std::string provider_code = py::str(self.attr("bin_provider").attr("get_code")());
    return py::str(target + provider_code);
}

// ------------------------------------------------------------------ cutting style

void CutLimitsConfiguration_init(py::handle self, py::handle transformation) {
    zdo::super(CutLimitsConfiguration_cls, self).attr("__init__")();
    self.attr("transformation") = transformation;
    py::object dropdown = module_attr("Singleselect")(
        py::arg("options") = list_of({module_attr("UPPER_BOUND_INCLUSIVE"), module_attr("LOWER_BOUND_INCLUSIVE")}),
        py::arg("placeholder") = "Bin cutting style", py::arg("set_soft_value") = true, py::arg("width") = "lg");
    self.attr("dropdown") = dropdown;
    self.attr("children") = list_of({dropdown});
}

py::object CutLimitsConfiguration_get_bin_cut_kwargs(py::handle self, py::handle consider_lowest) {
    if (equal(self.attr("dropdown").attr("value"), "UPPER_BOUND_INCLUSIVE"))
        return py::str(zdo::truthy(consider_lowest) ? ", include_lowest=True" : "");
    return py::str(", right=False");
}

// ------------------------------------------------------------------ bin providers

void BinProvider_init(py::handle self, py::handle transformation, py::tuple args, py::handle focus_after_init,
                      py::dict kwargs) {
    zdo::super(BinProvider_cls, self).attr("__init__")(*args, **kwargs);
    self.attr("transformation") = transformation;
    self.attr("focus_after_init") = focus_after_init;
}

py::object BinProvider_abstract(py::handle /*self*/) { not_implemented(); }

// A provider's text field; Enter in it runs the form.
py::object provider_field(py::handle self, py::dict keywords) {
    keywords["execute"] = self.attr("transformation");
    return module_attr("Text")(**keywords);
}

// pd.cut with a number of bins and pd.qcut find the bins in the column's values: a
// column without any (a frame without rows, say after a filter that kept none, or
// only missing values) has none to find them in, and pandas stops with its own
// error ("Cannot cut empty array", "Bin edges must be unique").  Nor can they find
// bins that hold an infinite value ("cannot specify integer `bins` when input data
// contains infinity", and from pd.qcut "missing values must be missing in the same
// location both left and right sides").
void require_values(py::handle form) {
    static const char* const kTypeLimits =
        "type the limits of the bins (Fixed-interval bins with a min and a max value, or Custom, named intervals)";
    py::object series = form.attr("get_series")();
    std::string name = py::str(form.attr("column_selector").attr("value"));
    if (!zdo::truthy(series.attr("notna")().attr("any")())) {
        std::string why = py::len(series) == 0 ? "the dataframe has no rows" : "all its values are missing";
        zdo::raise_zandoro_error("The column '" + zdo::html_text(name) + "' has no values to find bins in: " + why +
                                 ".<br>Please choose another column, or " + kTypeLimits);
    }
    const double inf = std::numeric_limits<double>::infinity();
    py::list infinite;
    infinite.append(py::float_(inf));
    infinite.append(py::float_(-inf));
    // (only numbers can be infinite: pyarrow compares no timestamp with a float)
    if (cuttable(series) == Cuttable::numbers && zdo::truthy(series.attr("isin")(infinite).attr("any")()))
        zdo::raise_zandoro_error("The column '" + zdo::html_text(name) +
                                 "' holds infinite values (inf or -inf), and no bins found in its values can hold "
                                 "them.<br>Please replace them first (Find and replace, or Filter rows), or " +
                                 kTypeLimits);
}

void NumberOfBinsBinning_init(py::handle self, py::tuple args, py::dict kwargs) {
    zdo::super(NumberOfBinsBinning_cls, self).attr("__init__")(*args, **kwargs);
    py::dict keywords;
    keywords["placeholder"] = "Number of bins, e.g. 10";
    keywords["focus_after_init"] = self.attr("focus_after_init");
    keywords["width"] = "lg";
    py::object field = provider_field(self, keywords);
    self.attr("number_of_bins") = field;
    self.attr("children") = list_of({field});
}

py::object NumberOfBinsBinning_get_code(py::handle self) {
    py::object form = self.attr("transformation");
    std::string column = column_code(form);
    std::string bins = py::str(positive_count(self.attr("number_of_bins").attr("value"), kBinsMessage));
    require_values(form);
    std::string cut = py::str(form.attr("get_bin_cut_kwargs")(py::arg("consider_lowest") = false));
    std::string labels = py::str(form.attr("label_config").attr("get_label_kwargs")());
    return py::str("pd.cut(" + column + ", bins=" + bins + cut + labels + ")");
}

py::object NumberOfBinsBinning_get_bin_count(py::handle self) {
    return py::str(positive_count(self.attr("number_of_bins").attr("value"), kBinsMessage));
}

void FixedIntervalBinning_init(py::handle self, py::tuple args, py::dict kwargs) {
    zdo::super(FixedIntervalBinning_cls, self).attr("__init__")(*args, **kwargs);
    py::dict width;
    width["description"] = "Bin width";
    width["placeholder"] = "Bin width, e.g. 10";
    width["focus_after_init"] = true;
    width["width"] = "lg";
    py::dict minimum;
    minimum["description"] = "Min value, empty for MIN(column)";
    minimum["placeholder"] = "Min value, optional";
    py::dict maximum;
    maximum["description"] = "Max value, empty for MAX(column)";
    maximum["placeholder"] = "Max value, optional";
    self.attr("bin_width") = provider_field(self, width);
    self.attr("min_value") = provider_field(self, minimum);
    self.attr("max_value") = provider_field(self, maximum);
    self.attr("children") = list_of({self.attr("bin_width"), self.attr("min_value"), self.attr("max_value")});
}

// One end of the range: the typed value, or with an empty field the column's
// own minimum or maximum (missing values skipped); that of an Arrow column of
// decimals as the float its cut compares (column_code).
py::object range_bound(py::handle self, const char* field, const char* reduction, const char* bound_name) {
    py::object text = self.attr(field).attr("value");
    if (py::len(text) > 0) return read_number(text, std::string(bound_name) + " value");

    py::object series = self.attr("transformation").attr("get_series")();
    if (py::isinstance(series, zdo::lookup("pandas", "Series")) && arrow_decimals(series))
        series = series.attr("astype")("float64");
    py::handle types = zdo::import("pandas.api.types");
    py::object value = py::none();
    if (zdo::truthy(types.attr("is_numeric_dtype")(series)) && !zdo::truthy(types.attr("is_bool_dtype")(series))) {
        value = series.attr(reduction)();
        py::object np = zdo::loaded_module("numpy");
        if (np && zdo::is_instance(value, np.attr("generic"))) value = value.attr("item")();
    }
    bool finite = PyLong_CheckExact(value.ptr()) ||
                  (PyFloat_CheckExact(value.ptr()) && std::isfinite(PyFloat_AS_DOUBLE(value.ptr())));
    if (!finite) {
        std::string name = py::str(self.attr("transformation").attr("column_selector").attr("value"));
        zdo::raise_zandoro_error("The column '" + zdo::html_text(name) + "' has no finite numeric " + reduction +
                                 "imum.<br>Please type a " + bound_name + " value, or choose a numeric column");
    }
    return value;
}

[[noreturn]] void refuse_width(py::handle width_text) {
    zdo::raise_zandoro_error("The bin width (" + zdo::html_of(width_text) + ") is not above 0.<br>Please type a "
                             "positive width such as 10");
}

// The bin edges: minimum + i * width up to the maximum (numpy's arange), then
// the maximum itself unless it is an edge already.  Python numbers, so that
// integers stay integers in the code.
py::list range_edges(py::handle self) {
    py::object width_text = self.attr("bin_width").attr("value");
    if (py::len(width_text) == 0) zdo::raise_zandoro_error("The bin width is empty.<br>Please specify the bin width");
    py::object minimum = range_bound(self, "min_value", "min", "min");
    py::object maximum = range_bound(self, "max_value", "max", "max");
    py::object width = read_number(width_text, "bin width");
    if (!zdo::truthy(width)) refuse_width(width_text);  // numpy's arange divides by it
    py::list edges(zdo::import("numpy").attr("arange")(minimum, maximum, width).attr("tolist")());
    if (!zdo::contains(edges, maximum)) edges.append(maximum);
    return edges;
}

py::object FixedIntervalBinning_get_range_code(py::handle self) { return py::str(zdo::code_literal(range_edges(self))); }

py::object FixedIntervalBinning_get_code(py::handle self) {
    py::object form = self.attr("transformation");
    std::string column = column_code(form);
    py::list edges = range_edges(self);
    // numpy's arange divides by the width, and goes down from the minimum for a
    // negative one: edges that pandas refuses (they must increase).
    py::object width_text = self.attr("bin_width").attr("value");
    if (!zdo::compare(read_number(width_text, "bin width"), py::int_(0), Py_GT)) refuse_width(width_text);
    // A range without a bin (the maximum as the only edge) would give a column
    // of missing values and no categories, which pandas does not refuse.
    if (py::len(edges) < 2)
        zdo::raise_zandoro_error("There is no bin between the min value and the max value.<br>Please type a min "
                                 "value below the max value");
    std::string bins = py::str(self.attr("_get_range_code")());
    std::string cut = py::str(form.attr("get_bin_cut_kwargs")());
    std::string labels = py::str(form.attr("label_config").attr("get_label_kwargs")());
    return py::str("pd.cut(" + column + ", bins=" + bins + cut + labels + ")");
}

py::object FixedIntervalBinning_get_bin_count(py::handle self) {
    return py::str(std::to_string(static_cast<long long>(py::len(range_edges(self))) - 1));
}

void QuantileBinning_init(py::handle self, py::tuple args, py::dict kwargs) {
    zdo::super(QuantileBinning_cls, self).attr("__init__")(*args, **kwargs);
    py::dict keywords;
    keywords["description"] = "Number of quantiles";
    keywords["placeholder"] = "Quantiles, e.g. 10";
    keywords["focus_after_init"] = true;
    keywords["width"] = "lg";
    py::object field = provider_field(self, keywords);
    self.attr("number_of_quantiles") = field;
    self.attr("children") = list_of({field});
}

py::object QuantileBinning_get_code(py::handle self) {
    py::object form = self.attr("transformation");
    std::string column = column_code(form);
    std::string quantiles = py::str(positive_count(self.attr("number_of_quantiles").attr("value"), kQuantilesMessage));
    require_values(form);
    std::string labels = py::str(form.attr("label_config").attr("get_label_kwargs")());
    return py::str("pd.qcut(" + column + ", q=" + quantiles + labels + ")");
}

py::object QuantileBinning_get_bin_count(py::handle self) {
    return py::str(positive_count(self.attr("number_of_quantiles").attr("value"), kQuantilesMessage));
}

// ------------------------------------------------------------------ custom intervals

void CustomIntervalBinning_init(py::handle self, py::tuple args, py::dict kwargs) {
    zdo::super(CustomIntervalBinning_cls, self).attr("__init__")(*args, **kwargs);
    self.attr("init_selector_group")(py::arg("add_button_text") = "add interval");
    self.attr("children") = list_of({self.attr("selector_group"), self.attr("add_selector_button")});
}

py::object CustomIntervalBinning_create_selector(py::handle self, py::handle show_delete_button,
                                                 py::handle focus_after_init, py::dict /*kwargs*/) {
    return module_attr("Interval")(py::arg("transformation") = self.attr("transformation"),
                                   py::arg("selector_group") = self, py::arg("focus_after_init") = focus_after_init,
                                   py::arg("show_delete_button") = show_delete_button);
}

void CustomIntervalBinning_ensure_labels_are_valid(py::handle /*self*/, py::handle labels) {
    py::set distinct;
    for (py::handle label : py::iter(labels)) distinct.add(label);
    if (py::len(distinct) < py::len(labels))
        zdo::raise_zandoro_error(
            "There are currently duplicate interval labels.<br>Please make sure that all interval labels are unique");
}

py::object CustomIntervalBinning_get_code(py::handle self) {
    py::object form = self.attr("transformation");
    std::string column = column_code(form);
    py::object rows = self.attr("get_selectors")();
    py::list intervals;
    for (py::handle row : py::iter(rows)) intervals.append(row.attr("get_interval")());
    std::string cut = py::str(form.attr("get_bin_cut_kwargs")());
    // pd.cut ignores right= and include_lowest= for interval bins: the intervals
    // themselves must be closed on the side the cutting style names.
    bool lower_inclusive = equal(form.attr("cut_limits_config").attr("dropdown").attr("value"), "LOWER_BOUND_INCLUSIVE");
    std::string bins = "pd.IntervalIndex.from_tuples(" + zdo::code_literal(intervals) +
                       (lower_inclusive ? ", closed='left'" : "") + ")";
    py::list labels;
    for (py::handle row : py::iter(rows)) labels.append(row.attr("get_label")());
    self.attr("_ensure_labels_are_valid")(labels);
    std::string code = "pd.cut(" + column + ", bins=" + bins + cut + ").cat.rename_categories(" +
                       zdo::code_literal(labels) + ")";
    // Intervals closed on the right leave out their lower limits.  As with the
    // other bin types, the lowest limit belongs to the lowest interval: values
    // equal to it get that interval's label.  isin() is false for missing values.
    if (!lower_inclusive && py::len(intervals) > 0) {
        std::size_t lowest = 0;
        for (std::size_t i = 1; i < py::len(intervals); ++i)
            if (zdo::compare(intervals[i][py::int_(0)], intervals[lowest][py::int_(0)], Py_LT)) lowest = i;
        code += ".mask(" + column + ".isin(" + zdo::code_literal(list_of({intervals[lowest][py::int_(0)]})) + "), " +
                zdo::code_literal(labels[lowest]) + ")";
    }
    return py::str(code);
}

void Interval_init(py::handle self, py::tuple args, py::handle transformation, py::handle focus_after_init,
                   py::dict kwargs) {
    zdo::super(Interval_cls, self).attr("__init__")(*args, **kwargs);
    py::object Text = module_attr("Text");
    self.attr("from_") = Text(py::arg("placeholder") = "From", py::arg("focus_after_init") = focus_after_init,
                              py::arg("width") = "xxs", py::arg("execute") = transformation);
    self.attr("to_") = Text(py::arg("placeholder") = "To", py::arg("width") = "xxs", py::arg("execute") = transformation);
    self.attr("label") = Text(py::arg("placeholder") = "Label", py::arg("width") = "sm",
                              py::arg("execute") = transformation);
    self.attr("children") =
        list_of({self.attr("from_"), self.attr("to_"), self.attr("label"), self.attr("delete_selector_button")});
}

py::object Interval_get_interval(py::handle self) {
    py::object from = self.attr("from_").attr("value");
    py::object to = self.attr("to_").attr("value");
    if (py::len(from) == 0 || py::len(to) == 0)
        zdo::raise_zandoro_error("There is an empty interval limit.<br>Please specify all interval limits");
    py::object low = read_number(from, "lower interval limit");
    py::object high = read_number(to, "upper interval limit");
    return py::make_tuple(low, high);
}

py::object Interval_get_label(py::handle self) {
    py::object label = self.attr("label").attr("value");
    if (py::len(label) == 0)
        zdo::raise_zandoro_error("There is an empty interval label.<br>Please specify all interval labels");
    return label;
}

// ------------------------------------------------------------------ label styles

void LabelOption_init(py::handle self, py::handle transformation, py::tuple args, py::handle focus_after_init,
                      py::dict kwargs) {
    zdo::super(LabelOption_cls, self).attr("__init__")(*args, **kwargs);
    self.attr("transformation") = transformation;
    self.attr("focus_after_init") = focus_after_init;
}

py::object LabelOption_get_label_kwargs(py::handle /*self*/) { not_implemented(); }

py::object Empty_get_label_kwargs(py::handle /*self*/) { return py::str(""); }

void RangePrecision_init(py::handle self, py::tuple args, py::dict kwargs) {
    zdo::super(RangePrecision_cls, self).attr("__init__")(*args, **kwargs);
    py::object field = module_attr("Text")(py::arg("description") = "Bin label precision", py::arg("value") = "3",
                                           py::arg("width") = "lg",
                                           py::arg("focus_after_init") = self.attr("focus_after_init"),
                                           py::arg("execute") = self.attr("transformation"));
    self.attr("precision") = field;
    self.attr("children") = list_of({field});
}

// The precision is an expression of its own; it is written as the expression
// parsed, so that a trailing comment or a bare tuple cannot change the call.
py::object RangePrecision_get_label_kwargs(py::handle self) {
    py::object typed = self.attr("precision").attr("value");
    zdo::check_expression(py::str(typed), kPrecisionMessage);
    py::handle ast = zdo::import("ast");
    py::object tree = ast.attr("parse")(typed.attr("strip")(), "<precision>", "eval");
    return zdo::concat(", precision=", ast.attr("unparse")(tree));
}

void count_init(const zdo::ClassRef& cls, py::handle self, py::tuple args, py::dict kwargs) {
    zdo::super(cls, self).attr("__init__")(*args, **kwargs);
    py::object field = module_attr("Text")(py::arg("description") = "Start counting at",
                                           py::arg("placeholder") = "Min count", py::arg("value") = "1",
                                           py::arg("focus_after_init") = self.attr("focus_after_init"),
                                           py::arg("execute") = self.attr("transformation"));
    self.attr("min_count") = field;
    self.attr("children") = list_of({field});
}

void AscendingCount_init(py::handle self, py::tuple args, py::dict kwargs) {
    count_init(AscendingCount_cls, self, args, kwargs);
}
void DescendingCount_init(py::handle self, py::tuple args, py::dict kwargs) {
    count_init(DescendingCount_cls, self, args, kwargs);
}

py::object bin_count(py::handle self) {
    py::object text = self.attr("transformation").attr("bin_provider").attr("get_bin_count")();
    return zdo::import("builtins").attr("int")(text);
}

py::object start_count(py::handle self) { return zdo::parse_int_literal(py::str(self.attr("min_count").attr("value")), kStartMessage); }

std::string arange(py::handle start, py::handle stop, const char* step) {
    return ", labels=np.arange(" + zdo::repr(start) + ", " + zdo::repr(stop) + ", " + step + ")";
}

py::object AscendingCount_get_label_kwargs(py::handle self) {
    py::object n = bin_count(self);
    py::object start = start_count(self);
    return py::str(arange(start, zdo::steal(PyNumber_Add(start.ptr(), n.ptr())), "1"));
}

py::object DescendingCount_get_label_kwargs(py::handle self) {
    py::object start = start_count(self);
    py::object last = zdo::steal(PyNumber_Subtract(start.ptr(), py::int_(1).ptr()));
    py::object n = bin_count(self);
    return py::str(arange(zdo::steal(PyNumber_Add(n.ptr(), last.ptr())), last, "-1"));
}

void LabelConfiguration_init(py::handle self, py::handle transformation) {
    zdo::super(LabelConfiguration_cls, self).attr("__init__")();
    self.attr("transformation") = transformation;
    self.attr("labels_type") = module_attr("Singleselect")(
        py::arg("options") = list_of({module_attr("DEFAULT_LABELS"), module_attr("RANGE_LABELS"),
                                      module_attr("ASCENDING_COUNT_LABELS"), module_attr("DESCENDING_COUNT_LABELS")}),
        py::arg("placeholder") = "Label style", py::arg("set_soft_value") = true, py::arg("width") = "lg",
        py::arg("on_change") = self.attr("update_config_option"));
    self.attr("config_outlet") = zdo::lookup("ipywidgets", "HBox")();
    self.attr("update_config_option")(py::arg("focus_after_init") = false);
    self.attr("children") = list_of({self.attr("labels_type"), self.attr("config_outlet")});
}

void LabelConfiguration_update_config_option(py::handle self, py::tuple /*args*/, py::handle focus_after_init) {
    py::object option_class =
        zdo::get_item(module_attr("LABEL_CONFIGURATIONS"), self.attr("labels_type").attr("value"));
    py::object option = option_class(self.attr("transformation"), py::arg("focus_after_init") = focus_after_init);
    self.attr("config_option") = option;
    self.attr("config_outlet").attr("children") = list_of({option});
}

py::object LabelConfiguration_get_label_kwargs(py::handle self) {
    return self.attr("config_option").attr("get_label_kwargs")();
}

}  // namespace

ZDO_MODULE(m) {
    py::handle ipywidgets = zdo::import("ipywidgets");
    m.attr("widgets") = ipywidgets;
    py::handle helper = zdo::import_names(m, "zandoro.helper", {"DF_OLD", "ZandoroError", "Transformation"});
    m.attr("Singleselect") = zdo::import("zandoro.widgets.choicebox").attr("Singleselect");
    m.attr("Text") = zdo::import("zandoro.widgets").attr("Text");
    zdo::import_names(m, "zandoro.transformations.groundparts", {"SelectorMixin", "SelectorGroupMixin"});

    struct Constant {
        const char* name;
        const char* text;
    };
    const Constant constants[] = {
        {"FIXED_NUMBER_OF_BINS", "A fixed number of bins"},
        {"FIXED_INTERVAL_BINS", "Fixed-interval bins"},
        {"CUSTOM_INTERVAL_BINS", "Custom, named intervals"},
        {"QUANTILE_BINS", "Quantile bins"},
        {"DEFAULT_LABELS", "Default labels"},
        {"RANGE_LABELS", "Custom Range labels, e.g. (0, 1]"},
        {"ASCENDING_COUNT_LABELS", "Ascending count, e.g. 1, 2, ..."},
        {"DESCENDING_COUNT_LABELS", "Descending count, e.g. 10, 9, ..."},
        {"LOWER_BOUND_INCLUSIVE", "Lower bound inclusive, e.g. [0, 1)"},
        {"UPPER_BOUND_INCLUSIVE", "Upper bound inclusive, e.g. (0, 1]"},
    };
    for (const Constant& c : constants) m.attr(c.name) = py::str(c.text);

    py::object VBox = ipywidgets.attr("VBox");

    // ---- label styles
    zdo::ClassBuilder option(m, "LabelOption", py::make_tuple(VBox),
                             "A label style's section; get_label_kwargs() gives the label keywords of the bin "
                             "call: empty, or a text that starts with \", \".");
    option.method("__init__", {p("transformation"), zdo::varargs(), zdo::kwonly("focus_after_init", false), zdo::varkw()},
                  zdo::body<LabelOption_init>);
    option.method("get_label_kwargs", {}, zdo::body<LabelOption_get_label_kwargs>);
    py::object LabelOption = option.finish(&LabelOption_cls);

    zdo::ClassBuilder empty(m, "Empty", py::make_tuple(LabelOption), "The default labels of pandas: no keywords.");
    empty.method("get_label_kwargs", {}, zdo::body<Empty_get_label_kwargs>);
    empty.finish();

    zdo::ClassBuilder range(m, "RangePrecision", py::make_tuple(LabelOption),
                            "Interval labels at the precision typed in `precision`.");
    range.method("__init__", {zdo::varargs(), zdo::varkw()}, zdo::body<RangePrecision_init>);
    range.method("get_label_kwargs", {}, zdo::body<RangePrecision_get_label_kwargs>);
    range.finish(&RangePrecision_cls);

    zdo::ClassBuilder ascending(m, "AscendingCount", py::make_tuple(LabelOption),
                                "Integer labels counting up from the start typed in `min_count`.");
    ascending.method("__init__", {zdo::varargs(), zdo::varkw()}, zdo::body<AscendingCount_init>);
    ascending.method("get_label_kwargs", {}, zdo::body<AscendingCount_get_label_kwargs>);
    ascending.finish(&AscendingCount_cls);

    zdo::ClassBuilder descending(m, "DescendingCount", py::make_tuple(LabelOption),
                                 "Integer labels counting down to the start typed in `min_count`.");
    descending.method("__init__", {zdo::varargs(), zdo::varkw()}, zdo::body<DescendingCount_init>);
    descending.method("get_label_kwargs", {}, zdo::body<DescendingCount_get_label_kwargs>);
    descending.finish(&DescendingCount_cls);

    py::dict label_configurations;
    for (auto [constant, cls] : {std::pair{"DEFAULT_LABELS", "Empty"}, std::pair{"RANGE_LABELS", "RangePrecision"},
                                 std::pair{"ASCENDING_COUNT_LABELS", "AscendingCount"},
                                 std::pair{"DESCENDING_COUNT_LABELS", "DescendingCount"}})
        label_configurations[m.attr(constant)] = m.attr(cls);
    m.attr("LABEL_CONFIGURATIONS") = label_configurations;

    zdo::ClassBuilder labels(m, "LabelConfiguration", py::make_tuple(VBox),
                             "The label style of the bin form: a dropdown of LABEL_CONFIGURATIONS and the chosen "
                             "style's section below it.");
    labels.method("__init__", {p("transformation")}, zdo::body<LabelConfiguration_init>);
    labels.method("update_config_option", {zdo::varargs(), zdo::kwonly("focus_after_init", true)},
                  zdo::body<LabelConfiguration_update_config_option>);
    labels.method("get_label_kwargs", {}, zdo::body<LabelConfiguration_get_label_kwargs>);
    labels.finish(&LabelConfiguration_cls);

    // ---- bin providers
    zdo::ClassBuilder provider(m, "BinProvider", py::make_tuple(VBox),
                               "The section of one bin type: get_code() gives the pd.cut or pd.qcut call, "
                               "get_bin_count() the number of bins as text.");
    provider.method("__init__",
                    {p("transformation"), zdo::varargs(), zdo::kwonly("focus_after_init", false), zdo::varkw()},
                    zdo::body<BinProvider_init>);
    provider.method("get_code", {}, zdo::body<BinProvider_abstract>);
    provider.method("get_bin_count", {}, zdo::body<BinProvider_abstract>);
    py::object BinProvider = provider.finish(&BinProvider_cls);

    zdo::ClassBuilder count(m, "NumberOfBinsBinning", py::make_tuple(BinProvider),
                            "Equal-width bins, as many as typed in `number_of_bins`.");
    count.method("__init__", {zdo::varargs(), zdo::varkw()}, zdo::body<NumberOfBinsBinning_init>);
    count.method("get_code", {}, zdo::body<NumberOfBinsBinning_get_code>);
    count.method("get_bin_count", {}, zdo::body<NumberOfBinsBinning_get_bin_count>);
    count.finish(&NumberOfBinsBinning_cls);

    zdo::ClassBuilder fixed(m, "FixedIntervalBinning", py::make_tuple(BinProvider),
                            "Bins of the width typed in `bin_width` from `min_value` to `max_value` (empty: the "
                            "column's minimum and maximum).");
    fixed.method("__init__", {zdo::varargs(), zdo::varkw()}, zdo::body<FixedIntervalBinning_init>);
    fixed.method("_get_range_code", {}, zdo::body<FixedIntervalBinning_get_range_code>);
    fixed.method("get_code", {}, zdo::body<FixedIntervalBinning_get_code>);
    fixed.method("get_bin_count", {}, zdo::body<FixedIntervalBinning_get_bin_count>);
    fixed.finish(&FixedIntervalBinning_cls);

    zdo::ClassBuilder quantiles(m, "QuantileBinning", py::make_tuple(BinProvider),
                                "Bins of equal shares of the rows, as many as typed in `number_of_quantiles`.");
    quantiles.method("__init__", {zdo::varargs(), zdo::varkw()}, zdo::body<QuantileBinning_init>);
    quantiles.method("get_code", {}, zdo::body<QuantileBinning_get_code>);
    quantiles.method("get_bin_count", {}, zdo::body<QuantileBinning_get_bin_count>);
    quantiles.finish(&QuantileBinning_cls);

    zdo::ClassBuilder interval(m, "Interval", py::make_tuple(m.attr("SelectorMixin"), ipywidgets.attr("HBox")),
                               "One custom interval: the fields `from_`, `to_` and `label`.");
    interval.method("__init__",
                    {zdo::varargs(), zdo::kwonly("transformation", py::none()), zdo::kwonly("focus_after_init", false),
                     zdo::varkw()},
                    zdo::body<Interval_init>);
    interval.method("get_interval", {}, zdo::body<Interval_get_interval>);
    interval.method("get_label", {}, zdo::body<Interval_get_label>);
    interval.finish(&Interval_cls);

    zdo::ClassBuilder custom(m, "CustomIntervalBinning", py::make_tuple(m.attr("SelectorGroupMixin"), BinProvider),
                             "Intervals listed row by row, each named by its label; an \"add interval\" button "
                             "appends a row.");
    custom.method("__init__", {zdo::varargs(), zdo::varkw()}, zdo::body<CustomIntervalBinning_init>);
    custom.method("create_selector", {p("show_delete_button", py::none()), p("focus_after_init", true), zdo::varkw()},
                  zdo::body<CustomIntervalBinning_create_selector>);
    custom.method("_ensure_labels_are_valid", {p("labels")}, zdo::body<CustomIntervalBinning_ensure_labels_are_valid>);
    custom.method("get_code", {}, zdo::body<CustomIntervalBinning_get_code>);
    custom.finish(&CustomIntervalBinning_cls);

    py::dict bin_providers;
    for (auto [constant, cls] : {std::pair{"FIXED_NUMBER_OF_BINS", "NumberOfBinsBinning"},
                                 std::pair{"FIXED_INTERVAL_BINS", "FixedIntervalBinning"},
                                 std::pair{"CUSTOM_INTERVAL_BINS", "CustomIntervalBinning"},
                                 std::pair{"QUANTILE_BINS", "QuantileBinning"}})
        bin_providers[m.attr(constant)] = m.attr(cls);
    m.attr("BIN_PROVIDERS") = bin_providers;

    // ---- the cutting style and the form
    zdo::ClassBuilder cut(m, "CutLimitsConfiguration", py::make_tuple(VBox),
                          "The cutting style of the bin form: which bound of a bin is inclusive.");
    cut.method("__init__", {p("transformation")}, zdo::body<CutLimitsConfiguration_init>);
    cut.method("get_bin_cut_kwargs", {p("consider_lowest", true)}, zdo::body<CutLimitsConfiguration_get_bin_cut_kwargs>);
    cut.finish(&CutLimitsConfiguration_cls);

    zdo::ClassBuilder form(m, "BinColumn", py::make_tuple(helper.attr("Transformation")),
                           "The \"Bin column\" form: assigns the binned source column to a new column. The keyword "
                           "`column` presets the source column.");
    form.method("__init__", {zdo::varargs(), zdo::kwonly("column", py::none()), zdo::varkw()},
                zdo::body<BinColumn_init>);
    form.method("get_bin_cut_kwargs", {zdo::varkw()}, zdo::body<BinColumn_get_bin_cut_kwargs>);
    form.method("get_series", {}, zdo::body<BinColumn_get_series>);
    form.method("update_bin_provider", {zdo::varargs(), zdo::kwonly("focus_after_init", true), zdo::varkw()},
                zdo::body<BinColumn_update_bin_provider>);
    form.method("_update_label_outlet", {}, zdo::body<BinColumn_update_label_outlet>);
    form.method("_update_cut_limits_outlet", {}, zdo::body<BinColumn_update_cut_limits_outlet>);
    form.method("render", {}, zdo::body<BinColumn_render>);
    form.method("get_description", {}, zdo::body<BinColumn_get_description>);
    form.method("get_code", {}, zdo::body<BinColumn_get_code>);
    form.method("get_exception_message", {p("exception")}, zdo::body<BinColumn_get_exception_message>);
    form.method("is_valid_transformation", {}, zdo::body<BinColumn_is_valid_transformation>);
    form.finish(&BinColumn_cls);
}
