"""The main window of zandoro (built up by the main-window work)."""
