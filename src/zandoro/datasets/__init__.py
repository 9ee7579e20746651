"""The example datasets shipped with zandoro and the functions that read them."""
