"""The widgets of zandoro's forms and views."""

from zandoro.widgets.button import BaseButton, Button
from zandoro.widgets.choicebox import Multiselect, Singleselect
from zandoro.widgets.iconkey import BackButton, CloseButton, SVGButton
from zandoro.widgets.text import Text, TextBaseWidget

__all__ = [
    "BackButton",
    "BaseButton",
    "Button",
    "CloseButton",
    "Multiselect",
    "SVGButton",
    "Singleselect",
    "Text",
    "TextBaseWidget",
]
