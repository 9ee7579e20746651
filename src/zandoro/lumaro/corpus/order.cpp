// The binding order of the analysis module: every module-level definition,
// in the order in which the module body binds them (its source order).
//
// The subsystem files register their definitions by name (corpus.hpp); the
// body walks this list and binds each name that has a definition.  A name
// whose subsystem is not built yet is skipped.  A name used as a decorator,
// base or default by a later definition must come before it here.

#include "corpus.hpp"

namespace corpus {

const std::vector<const char*>& binding_order() {
    static const std::vector<const char*> order = {
        // utilities: links, decorators, the cancellable calculation, predicates, binning rules,
        // heat-map data helpers, lazy tabs and the function hint
        "_link", "catch_any_errors", "has_any_datetime_columns", "number_of_datetime_columns",
        "get_datetime_column_names", "features_list_to_string", "vstack_embeddables", "high_level_function",
        "create_abortable", "has_missing_values", "has_no_missing_values", "series_has_valid_values", "_ordered_values", "iqr",
        "_freedman_diaconis_bins", "_get_bins_within_range", "_histogram_bin_count", "optimal_number_of_bins", "get_bin_width",
        "_lower_bound", "get_lower_bounds_of_bins", "_upper_bound", "get_upper_bounds_of_bins", "get_range_of_bins",
        "get_heatmap_data", "compute_numeric_to_cat_heatmap_data", "compute_numeric_to_numeric_heatmap_data",
        "heatmap_hovertext", "set_zero_to_nan", "_update_count_figure_data", "_update_heatmap_figure_data",
        "create_numeric_heatmap_layout_with_marginal_densities", "create_marginal_density_bar_chart",
        "get_background_loading_widget", "extract_single_df_argument", "maybe_sample_for_scores", "tabs",
        "lazy_collection", "lazy_accordion", "lazy_tabs", "get_function_hint",
        // overview, glimpse, grid preview, row sampler, column reducer; parts of the column summary
        "overview_with_target", "overview_with_preview", "overview", "missing_values_count", "percent_of_max",
        "fill_background", "get_semantic_type", "open_univariate_summary_callback", "GlimpseTable", "RowsSampler",
        "ColumnsReducer", "glimpse", "preview", "qgrid_widget", "missing_values", "decimals", "percent_string",
        "missing_values_rows", "unique_values", "column_numeric_distribution", "numeric_value_counts",
        "column_object_distribution", "selectable_qwidget", "show_embeddable_on_subset",
        "generic_column_summary_tabbed", "column_small_summary", "column_boolean_distribution",
        "unsupported_dtype_distribution", "generic_summary",
        // column summary: statistics, value tables, dtype predicates, summary chain, columns list, over time
        "numeric_stats", "numeric_stats_dense", "numeric_dist_stats_df", "numeric_pos_neg_stats_df",
        "title_columns_widget", "numeric_dist_stats", "numeric_pos_neg_stats", "unique_values_base",
        "numeric_extreme", "numeric_smallest", "numeric_largest", "category_count", "is_dtype_object",
        "is_dtype_float", "is_dtype_integer", "is_dtype_datetime", "is_dtype_timedelta", "is_binary", "is_numeric",
        "is_object", "column_summary", "_column_summary", "df_column_summary", "series_column_summary",
        "columns_do_not_exist", "columns_missing_error", "column_summary_with_tabs", "datetime_column_distribution",
        "columns", "ColumnsList", "over_time",
        // relation entry points (found by name: "relation_" + class + "_to_" + class), special workers, hexbin
        "relation_id_to_id", "relation_id_to_any", "relation_any_to_id", "relation_constant_to_any",
        "relation_constant_to_id", "relation_any_to_constant", "relation_empty_to_any", "relation_any_to_empty",
        "relation_only_nans_to_any", "relation_any_to_only_nans", "relation_numeric_to_numeric",
        "relation_numeric_to_cat2", "relation_numeric_to_cat10", "relation_numeric_to_cat300",
        "relation_numeric_to_datetime", "relation_cat2_to_numeric", "relation_cat2_to_cat2",
        "relation_cat2_to_cat10", "relation_cat2_to_cat300", "relation_cat2_to_datetime",
        "relation_cat10_to_numeric", "relation_cat10_to_cat2", "relation_cat10_to_cat10",
        "relation_cat10_to_cat300", "relation_cat10_to_datetime", "relation_cat300_to_numeric",
        "relation_cat300_to_cat2", "relation_cat300_to_cat10", "relation_cat300_to_cat300",
        "relation_cat300_to_datetime", "relation_datetime_to_numeric", "relation_datetime_to_cat2",
        "relation_datetime_to_cat10", "relation_datetime_to_cat300", "relation_datetime_to_datetime",
        "_relation_id_to_any", "_relation_any_to_id", "_relation_constant_to_any", "_relation_empty_to_any",
        "_relation_only_nans_to_any", "_relation_numeric_to_numeric", "hexbin",
        // plot workers and tab builders of numeric, two-class and small categorical columns
        "create_bin_slider", "numeric_to_numeric_ovplot", "scatter", "_get_bin_settings",
        "_relation_has_no_visualization_yet", "_relation_cat2_to_numeric", "cat2_to_numeric_ovplot",
        "compare_numeric_split_by_cat2", "stacked_histogram", "_relation_numeric_to_cat2_bar_chart",
        "_relation_numeric_to_cat2", "numeric_to_cat2_ovplot", "_relation_cat10_to_numeric",
        "cat300_downsample_cat10_plot", "box_or_violin_plot", "violin_plot", "boxplot", "_relation_cat10_numeric",
        "compare_numeric_split_by_cat10", "_relation_numeric_to_cat10", "numeric_to_cat10_ovplot",
        "_relation_numeric_cat10", "mosaic_plot", "_relation_cat2_to_cat2", "cat2_to_cat2_ovplot",
        "cat2_to_cat2_facet_bar_plot", "_relation_cat2_to_cat10", "cat2_to_cat10_ovplot", "_relation_cat10_to_cat2",
        "value_counts", "maybe_expand_value_counts", "stacked_bar_chart_sorted_by_x", "cat10_to_cat2_ovplot",
        "_stacked_bar_cat10_to_cat10", "_relation_cat10_to_cat10", "_relation_cat10_to_cat10_ovplot",
        // views of high-cardinality columns and their drill-down tables
        "change_df_column_order", "_dropdown_comparison_cat300_to_numeric", "_relation_numeric_to_cat300",
        "numeric_to_cat_drilldown", "_relation_cat300_to_numeric", "_table_preview_any_to_cat300",
        "_table_preview_cat300_to_any", "_relation_cat300_numeric", "_relation_numeric_cat300",
        "_relation_cat2_to_cat300", "_relation_cat300_to_cat2", "_relation_cat300_to_cat10",
        "cat_to_cat_uniques_table", "cat_to_any_drilldown_table", "_relation_cat300_to_cat300",
        "_relation_cat300_cat2", "_relation_cat2_cat300", "_relation_cat10_to_cat300", "_relation_cat300_cat10",
        "_relation_cat10_cat300",
        // column classes, dispatch (plot, compare), correlations, scores and patterns
        "_relation_cat300_cat300", "is_numeric_for_plot", "is_cat2_for_plot", "is_cat10_for_plot",
        "is_cat300_for_plot", "is_id_for_plot", "is_datetime_for_plot", "semantic_column_class", "plot",
        "get_compare_functions", "compare", "_datetime_bivariate_plot", "correlation_heatmap", "correlations",
        "ov_score_features", "model_score_sentence", "_model_score_html_statement", "PredictorsList", "predictors",
        "_scores_for_ov_scores_heatmap_", "_coordinates_for_ov_scores_heatmap_", "bivariate_scores_heatmap",
        "create_toggle_output", "create_dt_score_focus_row", "bivariate_plot", "NivolaHeatmap", "patterns",
    };
    return order;
}

}  // namespace corpus
