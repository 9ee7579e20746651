"""The widgets of zandoro's forms and views."""

from zandoro.widgets.button import BaseButton, Button
from zandoro.widgets.iconkey import BackButton, CloseButton, SVGButton

__all__ = [
    "BackButton",
    "BaseButton",
    "Button",
    "CloseButton",
    "SVGButton",
]
