"""The error that zandoro raises for invalid user input."""


class ZandoroError(Exception):
    """Invalid user input; the message is HTML and is shown as an error notification."""
