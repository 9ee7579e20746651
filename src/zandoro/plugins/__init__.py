"""What zandoro offers to authors of plug-ins: the documented widgets and the
placeholder of the new frame's name in a loader's code."""

from zandoro.helper import DF_NEW
from zandoro.plugins._adapters import Button, CloseButton, Multiselect, Singleselect, Text
