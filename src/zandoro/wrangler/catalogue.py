"""The transformations the main window offers, one row each.

Each row is (display name, synonyms, dotted path of the transformation class,
keyword arguments the form is opened with). The main window's search finds a
row by its name or any synonym; a row whose module cannot be imported is not
listed. Every transformation adds its row here.
"""

from __future__ import annotations

TRANSFORMATIONS: list[tuple[str, tuple[str, ...], str, dict]] = [
    ("Filter rows", ("filter", "where", "drop rows", "keep rows", "query", "subset", "select rows"),
     "zandoro.transformations.sievework.FilterTransformer", {}),
    ("Sort rows", ("sort", "order by", "arrange", "rank"),
     "zandoro.transformations.rankorder.SortTransformer", {}),
    ("Set values", ("set values", "assign", "replace values where", "conditional assignment", "if else"),
     "zandoro.transformations.cellwriter.SetValuesTransformation", {}),
    ("String manipulations",
     ("split string", "find and replace", "replace text", "substring", "slice", "strip", "trim whitespace",
      "lowercase", "uppercase", "string length", "text"),
     "zandoro.transformations.textsmith.StringTransformer", {}),
    ("Rename column", ("rename", "column name"),
     "zandoro.transformations.relabeler.RenameColumnTransformation", {}),
    ("Rename multiple columns", ("rename columns", "rename column(s)", "column names"),
     "zandoro.transformations.relabeler.RenameMultipleColumnsTransformation", {}),
    ("Clean column names", ("snake case", "clean headers", "tidy column names", "lowercase column names"),
     "zandoro.transformations.headerscrub.CleanColumnNames", {}),
    # Data type conversion: the form and its presets with a fixed target type.
    (
        "Change column type",
        (
            "change data type", "data type", "dtype", "type", "convert", "conversion", "cast", "astype",
            "to datetime", "to numeric", "to string", "to text", "to integer", "to float", "to boolean",
            "to category", "to timedelta", "to_datetime", "to_numeric", "to_timedelta", "parse dates",
            "strftime", "format dates",
        ),
        "zandoro.transformations.kindshift.DtypeTransformer",
        {},
    ),
    (
        "To Integer",
        ("convert to integer", "int", "int64", "integer", "to int", "to numeric"),
        "zandoro.transformations.kindshift.ToIntegerTransformer",
        {},
    ),
    (
        "To Integer (32-bit)",
        ("int32", "convert to int32"),
        "zandoro.transformations.kindshift.ToInteger32Transformer",
        {},
    ),
    (
        "To Integer (16-bit)",
        ("int16", "convert to int16"),
        "zandoro.transformations.kindshift.ToInteger16Transformer",
        {},
    ),
    (
        "To Integer (8-bit)",
        ("int8", "convert to int8"),
        "zandoro.transformations.kindshift.ToInteger8Transformer",
        {},
    ),
    (
        "To Unsigned Integer",
        ("uint64", "unsigned", "convert to unsigned integer"),
        "zandoro.transformations.kindshift.ToUnsignedIntegerTransformer",
        {},
    ),
    (
        "To Unsigned Integer (32-bit)",
        ("uint32", "unsigned"),
        "zandoro.transformations.kindshift.ToUnsignedInteger32Transformer",
        {},
    ),
    (
        "To Unsigned Integer (16-bit)",
        ("uint16", "unsigned"),
        "zandoro.transformations.kindshift.ToUnsignedInteger16Transformer",
        {},
    ),
    (
        "To Unsigned Integer (8-bit)",
        ("uint8", "unsigned", "byte"),
        "zandoro.transformations.kindshift.ToUnsignedInteger8Transformer",
        {},
    ),
    (
        "To Float",
        ("convert to float", "float", "float64", "decimal", "double", "to numeric", "to_numeric"),
        "zandoro.transformations.kindshift.ToFloatTransformer",
        {},
    ),
    (
        "To Float (32-bit)",
        ("float32", "single precision"),
        "zandoro.transformations.kindshift.ToFloat32Transformer",
        {},
    ),
    (
        "To Float (16-bit)",
        ("float16", "half precision"),
        "zandoro.transformations.kindshift.ToFloat16Transformer",
        {},
    ),
    (
        "To Boolean",
        ("convert to boolean", "bool", "boolean", "true false"),
        "zandoro.transformations.kindshift.ToBoolTransformer",
        {},
    ),
    (
        "To Category",
        ("convert to category", "categorical", "factor", "category"),
        "zandoro.transformations.kindshift.ToCategoryTransformer",
        {},
    ),
    (
        "To String",
        ("convert to string", "string", "text", "str", "strftime", "format dates"),
        "zandoro.transformations.kindshift.ToStringTransformer",
        {},
    ),
    (
        "To Object",
        ("convert to object", "object"),
        "zandoro.transformations.kindshift.ToObjectTransformer",
        {},
    ),
    (
        "To Datetime",
        ("convert to datetime", "datetime", "date", "timestamp", "to_datetime", "parse dates"),
        "zandoro.transformations.kindshift.ToDatetimeTransformer",
        {},
    ),
    (
        "To Timedelta",
        ("convert to timedelta", "timedelta", "duration", "to_timedelta"),
        "zandoro.transformations.kindshift.ToTimedeltaTransformer",
        {},
    ),
    (
        "Aggregate/Group by",
        ("groupby", "group by", "aggregate", "aggregation", "summarize", "summarise", "summary", "pivot table",
         "count", "sum", "mean", "average"),
        "zandoro.transformations.clusterfold.GroupbyWithMultiselect",
        {},
    ),
    (
        "Group by with column rename",
        ("groupby", "group by", "aggregate", "named aggregation", "rename", "result column name", "summarize"),
        "zandoro.transformations.clusterlabel.GroupbyWithRename",
        {},
    ),
    # Reshaping and clean-up.  Melt and move take the keyword `column` when
    # opened on one column; the others accept and ignore it.
    ("Select or drop columns", ("keep", "delete columns"), "zandoro.transformations.keepfields.SelectColumns", {}),
    ("Drop duplicates", ("dedupe", "distinct"), "zandoro.transformations.twinpurge.DropDuplicatesTransformer", {}),
    ("Drop missing values", ("dropna", "remove NaN"), "zandoro.transformations.gappurge.DropNaTransformation", {}),
    ("Unpivot / Melt wide to long format", ("melt", "unpivot"),
     "zandoro.transformations.longifier.MeltTransformation", {}),
    ("Pivot long to wide format", ("pivot", "unstack", "long to wide"),
     "zandoro.transformations.widener.PivotTransformation", {}),
    ("Change column order", ("move", "reorder"), "zandoro.transformations.reorderer.MoveColumns", {}),
    # Datetime forms; both take the keyword `column` when opened on one column.
    ("Extract datetime attributes",
     ("year", "month", "weekday", "day of week", "hour", "date parts"),
     "zandoro.transformations.dateparts.DatetimeAttributesTransformer", {}),
    ("Change datetime frequency",
     ("resample", "aggregate by time", "downsample", "upsample", "asfreq"),
     "zandoro.transformations.resampler.ChangeDatetimeFrequency", {}),
    (
        "Bin column",
        ("bins", "binning", "bucket", "buckets", "bucketize", "discretize", "cut", "qcut", "quantiles",
         "intervals", "groups of numbers", "histogram bins"),
        "zandoro.transformations.bucketeer.BinColumn",
        {},
    ),
    (
        "Label encoding",
        ("label encoder", "factorize", "codes", "integer codes", "ordinal", "ordinal encoding", "encode",
         "categorical to numbers"),
        "zandoro.transformations.ordinalizer.LabelEncoder",
        {},
    ),
    (
        "One-hot encoding",
        ("one hot", "onehot", "dummies", "dummy variables", "get_dummies", "indicator columns", "encode"),
        "zandoro.transformations.dummifier.OneHotEncoderTransformation",
        {},
    ),
]
