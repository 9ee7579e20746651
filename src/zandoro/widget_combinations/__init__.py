"""Widgets combined from zandoro's own widgets for the analysis views."""

from zandoro.widget_combinations.scratchpicker import TempColumnsSelector

__all__ = ["TempColumnsSelector"]
