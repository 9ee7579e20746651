"""Views of zandoro: the forms and panes that open in a window, a side window or a tab."""
