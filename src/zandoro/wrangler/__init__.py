"""The main window of zandoro: ``create_ui_for_shellshow(df, symbols=...)`` builds
the interactive window of a displayed frame, ``Wrangler(framekeeper=...,
parent_tabs=...)`` is the main window of one managed frame (see _window.py)."""

from zandoro.wrangler._window import (
    MainGrid,
    MainTabSection,
    Wrangler,
    WranglerSideWindow,
    create_ui_for_shellshow,
    preview_frame,
)

__all__ = ["MainGrid", "MainTabSection", "Wrangler", "WranglerSideWindow", "create_ui_for_shellshow",
           "preview_frame"]
