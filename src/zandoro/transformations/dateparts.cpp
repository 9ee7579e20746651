// zandoro.transformations.dateparts: calendar and clock attributes of one
// datetime column as new columns of the current frame.
//
//   DATETIME_ATTRIBUTES            the 22 attributes the form offers, in the order
//                                  it shows them: key -> {"name", "suffix",
//                                  "description", "code"}
//   DatetimeAttributesTransformer  the form: "From <column> extract <attributes>";
//                                  one line of code per chosen attribute, in the
//                                  order of the selection, each assigning a new
//                                  column "<column>_<suffix>" into DF_OLD
//
// A "code" template is DF_OLD['%s'] = DF_OLD['%s']<accessor>; its first '%s'
// slot (quotes included) takes the new column's name and every later slot the
// source column's name, each written as the Python literal of that text, so any
// name stays text in the code.  Names shown in HTML (header, description) are
// escaped.
//
// On pandas 3 the week number comes from isocalendar(), and the timestamp is
// counted in nanoseconds whatever the column's unit and time zone (UTC epoch
// seconds, floored); a missing time gives a missing timestamp, since astype
// would turn NaT into the smallest int64.  Day of year and day of week use the
// accessors that are not deprecated.  An Arrow column of dates or timestamps is
// read as pandas' own datetimes, so that every attribute is what it is of the
// same column without Arrow.

#include "zdo/glue.hpp"
#include "zdo/html.hpp"
#include "zdo/widgets.hpp"

#include <string>

namespace {

namespace py = pybind11;
using zdo::p;

constexpr const char* kModule = "zandoro.transformations.dateparts";

constexpr const char* kNoDatetimeColumns =
    "<b>Error:</b> Currently, the dataframe contains no columns with data type datetime";
constexpr const char* kNoAttribute =
    "You did not select an attribute that you want to extract.<br>Please choose at least one attribute";
constexpr const char* kSlot = "'%s'";

zdo::ClassRef DatetimeAttributesTransformer_cls;

using zdo::module_attr;
using zdo::text_of;
using zdo::html_of;

// ------------------------------------------------------------------ the form

void update_column(py::handle form, py::handle /*selector*/) {
    form.attr("column") = form.attr("column_selector").attr("value");
}

void DatetimeAttributesTransformer_init(py::handle self, py::tuple args, py::handle column, py::dict kwargs) {
    zdo::super(DatetimeAttributesTransformer_cls, self).attr("__init__")(*args, **kwargs);
    zdo::lookup("zandoro.helper.transformation", "refuse_frame_without_columns")(
        self.attr("get_df")(), "to take date parts from");
    self.attr("column") = column;
    bool preset = zdo::truthy(column);
    self.attr("focus_selected_attributes") = py::bool_(preset);

    py::object df = self.attr("get_df")();
    py::object is_datetime = module_attr("is_datetime64_any_dtype");
    py::list datetime_columns;
    // Labels and dtypes side by side: one test per column, even for repeated labels.
    py::object labels = df.attr("columns");
    py::object dtypes = df.attr("dtypes");
    py::ssize_t n = py::len(labels);
    for (py::ssize_t i = 0; i < n; ++i) {
        py::object dtype = dtypes.attr("iloc")[py::int_(i)];
        if (zdo::truthy(is_datetime(dtype))) datetime_columns.append(labels[py::int_(i)]);
    }
    self.attr("datetime_columns") = datetime_columns;

    self.attr("_maybe_setup_column_header")();

    py::list options;
    for (auto item : py::dict(module_attr("DATETIME_ATTRIBUTES"))) {
        py::dict option;
        option["label"] = item.second["description"];
        option["value"] = item.first;
        options.append(option);
    }
    self.attr("selected_attributes") =
        module_attr("Multiselect")(py::arg("options") = options, py::arg("placeholder") = "Choose attribute(s)",
                                   py::arg("focus_after_init") = preset, py::arg("width") = "lg");
}

void DatetimeAttributesTransformer_maybe_setup_column_header(py::handle self) {
    py::handle widgets = zdo::import("ipywidgets");
    py::object column = self.attr("column");
    if (zdo::truthy(column)) {
        self.attr("header") = widgets.attr("HTML")(py::str("From '" + html_of(column) + "' extract"));
        return;
    }
    py::list datetime_columns(self.attr("datetime_columns"));
    if (py::len(datetime_columns) == 0) return;

    self.attr("column") = datetime_columns[0];
    py::object selector = module_attr("Singleselect")(
        py::arg("options") = datetime_columns, py::arg("focus_after_init") = true,
        py::arg("placeholder") = "Choose column", py::arg("set_soft_value") = true, py::arg("width") = "lg");
    self.attr("column_selector") = selector;
    selector.attr("on_change")(zdo::closure(kModule,
                                            "DatetimeAttributesTransformer._maybe_setup_column_header.<locals>."
                                            "update_column",
                                            {p("selector")}, zdo::body<update_column>, py::make_tuple(self)));
    py::list children;
    children.append(widgets.attr("HTML")("From column"));
    children.append(selector);
    children.append(widgets.attr("HTML")("extract"));
    self.attr("header") = widgets.attr("VBox")(children);
}

void DatetimeAttributesTransformer_render(py::handle self) {
    self.attr("set_title")("Datetime attributes");
    if (zdo::truthy(self.attr("has_datetime_columns")())) {
        py::list children;
        children.append(self.attr("header"));
        children.append(self.attr("selected_attributes"));
        // The form has no text field whose Enter would execute it: it shows its own execute button.
        self.attr("set_content")(zdo::lookup("ipywidgets", "VBox")(children), self.attr("_new_execute_button")());
        return;
    }
    py::object message = module_attr("notification")(kNoDatetimeColumns, py::arg("type") = "error");
    py::object outlet = self.attr("outlet");
    // Made for this showing: the outlet closes it when the next view replaces it.
    if (!outlet.is_none()) outlet.attr("set_content")(zdo::widgets::disposable(message));
}

// A preset column counts, whatever its type; a label that tests false does
// not, as for the header, so that a form without a header never renders one.
py::object DatetimeAttributesTransformer_has_datetime_columns(py::handle self) {
    if (zdo::truthy(self.attr("column"))) return py::bool_(true);
    return py::bool_(py::len(self.attr("datetime_columns")) > 0);
}

// What the code puts after the source column: an Arrow column of dates or
// timestamps is read as pandas' own datetimes (dates as their midnights), as
// the column is without Arrow: pyarrow has no hour of a date, no timestamp of
// it, and gives week 0 for a missing value.  Empty for any other column.
std::string source_conversion(py::handle self) {
    py::object df = self.attr("get_df")();
    py::object column = self.attr("column");
    if (!zdo::contains(df.attr("columns"), column)) return "";
    py::object series = zdo::get_item(df, column);
    if (!py::isinstance(series, zdo::lookup("pandas", "Series"))) return "";
    py::object kind = zdo::lookup("zandoro.arrow.kinds", "arrow_kind")(series.attr("dtype"));
    if (kind.is_none() || (text_of(kind) != "date" && text_of(kind) != "timestamp")) return "";
    py::object plain = zdo::lookup("zandoro.arrow.counterparts", "counterpart")(series.attr("iloc")[py::slice(0, 0, 1)]);
    return ".astype(" + zdo::code_literal(py::str(plain.attr("dtype"))) + ")";
}

py::object DatetimeAttributesTransformer_transformation_code(py::handle self, py::handle attribute) {
    std::string column = text_of(self.attr("column"));
    std::string suffix = text_of(attribute["suffix"]);
    std::string new_literal = zdo::code_literal(py::str(column + "_" + suffix));
    std::string source_literal = zdo::code_literal(py::str(column));
    const std::string conversion = source_conversion(self);

    std::string code = text_of(attribute["code"]);
    std::string out;
    std::size_t from = 0;
    bool first = true;
    for (std::size_t at = code.find(kSlot); at != std::string::npos; at = code.find(kSlot, from)) {
        out.append(code, from, at - from);
        out += first ? new_literal : source_literal;
        from = at + std::char_traits<char>::length(kSlot);
        // The source column's access, read as its conversion says.
        if (!first && !conversion.empty() && from < code.size() && code[from] == ']') {
            out += "]" + conversion;
            ++from;
        }
        first = false;
    }
    out.append(code, from, std::string::npos);
    return py::str(out);
}

py::object DatetimeAttributesTransformer_is_valid_transformation(py::handle self) {
    py::object selected = self.attr("selected_attributes").attr("value");
    if (py::len(selected) == 0) zdo::raise_zandoro_error(kNoAttribute);
    // Each attribute becomes the column <column>_<suffix>, which the assignment
    // would write over a column of that name.
    py::dict catalogue(module_attr("DATETIME_ATTRIBUTES"));
    std::string column = text_of(self.attr("column"));
    py::list new_columns;
    for (py::handle key : py::iter(selected))
        new_columns.append(py::str(column + "_" + text_of(catalogue[key]["suffix"])));
    zdo::lookup("zandoro.helper.names", "check_new_columns")(
        new_columns, self.attr("get_df")().attr("columns"),
        py::arg("advice") = "The attributes are named after the column and the attribute. Please rename or drop the "
                            "existing column first.");
    return py::bool_(true);
}

py::object DatetimeAttributesTransformer_get_description(py::handle self) {
    py::dict catalogue(module_attr("DATETIME_ATTRIBUTES"));
    py::list names;
    for (py::handle key : py::iter(self.attr("selected_attributes").attr("value")))
        names.append(catalogue[key]["name"]);
    std::string listed = text_of(module_attr("list_to_string")(names, py::arg("quoted") = false));
    return py::str("<b>Extract datetime attribute(s)</b> " + listed + " from '" + html_of(self.attr("column")) + "'");
}

py::object DatetimeAttributesTransformer_get_code(py::handle self) {
    py::dict catalogue(module_attr("DATETIME_ATTRIBUTES"));
    py::list lines;
    for (py::handle key : py::iter(self.attr("selected_attributes").attr("value")))
        lines.append(self.attr("_transformation_code")(catalogue[key]));
    return py::str("\n").attr("join")(lines);
}

// ------------------------------------------------------------------ the catalogue

struct Attribute {
    const char* key;          // also the suffix of the new column
    const char* name;         // in the step's description
    const char* description;  // the chooser's label
    const char* tail;         // after DF_OLD['%s'] = DF_OLD; a "{df}" stands for DF_OLD
};

const Attribute kAttributes[] = {
    {"year", "year", "Year, e.g. 2012", "['%s'].dt.year"},
    {"quarter", "quarter", "Quarter, e.g. 4", "['%s'].dt.quarter"},
    {"month_number", "month number", "Month number, e.g. 1 (January)", "['%s'].dt.month"},
    {"month_name", "month name", "Month name, e.g. January", "['%s'].dt.month_name()"},
    {"week", "week", "Week number, e.g. 50", "['%s'].dt.isocalendar().week"},
    {"dayofyear", "day of year number", "Day of year, e.g. 351", "['%s'].dt.day_of_year"},
    {"dayofmonth", "day of month number", "Day of month, e.g. 30", "['%s'].dt.day"},
    {"dayofweek", "day of week number", "Day of week, e.g. 0 (Monday)", "['%s'].dt.day_of_week"},
    {"weekday_name", "weekday name", "Weekday name, e.g. Thursday", "['%s'].dt.day_name()"},
    {"hour", "hour", "Hour, e.g. 21", "['%s'].dt.hour"},
    {"minute", "minute", "Minute, e.g. 58", "['%s'].dt.minute"},
    {"second", "second", "Second, e.g. 57", "['%s'].dt.second"},
    {"microsecond", "microsecond", "Microsecond", "['%s'].dt.microsecond"},
    {"nanosecond", "nanosecond", "Nanosecond", "['%s'].dt.nanosecond"},
    {"is_leap_year", "is leap year", "is leap year, e.g. True", "['%s'].dt.is_leap_year"},
    {"is_year_start", "is year start", "is year start, e.g. True", "['%s'].dt.is_year_start"},
    {"is_year_end", "is year end", "is year end, e.g. True", "['%s'].dt.is_year_end"},
    {"is_quarter_start", "is quarter start", "is quarter start, e.g. True", "['%s'].dt.is_quarter_start"},
    {"is_quarter_end", "is quarter end", "is quarter end, e.g. True", "['%s'].dt.is_quarter_end"},
    {"is_month_start", "is month start", "is month start, e.g. True", "['%s'].dt.is_month_start"},
    {"is_month_end", "is month end", "is month end, e.g. True", "['%s'].dt.is_month_end"},
    {"timestamp", "timestamp", "Timestamp, e.g. 1451606401",
     "['%s'].dt.as_unit('ns').astype('int64').floordiv(10 ** 9).where({df}['%s'].notna())"},
};

std::string with_frame(std::string text, const std::string& frame) {
    const std::string marker = "{df}";
    for (std::size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at + frame.size()))
        text.replace(at, marker.size(), frame);
    return text;
}

py::dict build_catalogue(const std::string& frame) {
    py::dict catalogue;
    for (const Attribute& a : kAttributes) {
        py::dict entry;
        entry["name"] = a.name;
        entry["suffix"] = a.key;
        entry["description"] = a.description;
        entry["code"] = py::str(frame + "['%s'] = " + frame + with_frame(a.tail, frame));
        catalogue[a.key] = entry;
    }
    return catalogue;
}

}  // namespace

ZDO_MODULE(m) {
    m.attr("widgets") = zdo::import("ipywidgets");
    m.attr("is_datetime64_any_dtype") = zdo::import("pandas.api.types").attr("is_datetime64_any_dtype");
    zdo::import_names(m, "zandoro.helper",
                      {"Transformation", "list_to_string", "DF_OLD", "notification", "ZandoroError"});
    zdo::import_names(m, "zandoro.widgets.choicebox", {"Multiselect", "Singleselect"});

    m.attr("DATETIME_ATTRIBUTES") = build_catalogue(text_of(m.attr("DF_OLD")));

    zdo::ClassBuilder cls(m, "DatetimeAttributesTransformer", py::make_tuple(m.attr("Transformation")),
                          "Extracts calendar and clock attributes of one datetime column into new columns of the "
                          "current frame. Takes the keyword `column` to preset the source column; the other "
                          "arguments go to the transformation base.");
    cls.method("__init__", {zdo::varargs(), zdo::kwonly("column", py::none()), zdo::varkw()},
               zdo::body<DatetimeAttributesTransformer_init>);
    cls.method("_maybe_setup_column_header", {}, zdo::body<DatetimeAttributesTransformer_maybe_setup_column_header>);
    cls.method("render", {}, zdo::body<DatetimeAttributesTransformer_render>);
    cls.method("has_datetime_columns", {}, zdo::body<DatetimeAttributesTransformer_has_datetime_columns>);
    cls.method("_transformation_code", {p("attribute")}, zdo::body<DatetimeAttributesTransformer_transformation_code>);
    cls.method("is_valid_transformation", {}, zdo::body<DatetimeAttributesTransformer_is_valid_transformation>);
    cls.method("get_description", {}, zdo::body<DatetimeAttributesTransformer_get_description>);
    cls.method("get_code", {}, zdo::body<DatetimeAttributesTransformer_get_code>);
    cls.finish(&DatetimeAttributesTransformer_cls);
}
