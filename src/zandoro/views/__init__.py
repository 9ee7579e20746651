"""zandoro's views that open in tabs and side windows."""
