"""The widgets of zandoro's forms and views."""

from zandoro.widgets.button import BaseButton, Button
from zandoro.widgets.choicebox import Multiselect, Singleselect
from zandoro.widgets.clickable import ClickableWidget
from zandoro.widgets.clipkey import BaseCopyButton, CopyButton
from zandoro.widgets.glimpse import GlimpseHeader, GlimpseRow
from zandoro.widgets.iconkey import BackButton, CloseButton, SVGButton
from zandoro.widgets.spotframe import FocusBox
from zandoro.widgets.spotlight import FocusPoint
from zandoro.widgets.tabs import Tab
from zandoro.widgets.text import Text, TextBaseWidget

__all__ = [
    "BackButton",
    "BaseButton",
    "BaseCopyButton",
    "Button",
    "ClickableWidget",
    "CloseButton",
    "CopyButton",
    "FocusBox",
    "FocusPoint",
    "GlimpseHeader",
    "GlimpseRow",
    "Multiselect",
    "SVGButton",
    "Singleselect",
    "Tab",
    "Text",
    "TextBaseWidget",
]
