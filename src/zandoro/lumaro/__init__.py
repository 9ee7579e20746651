"""zandoro's data exploration: the analysis base (``base``) and the analysis
module (``corpus``) with its views of frames, columns and column pairs."""

# The figure widget may be loading on a background thread (zandoro._figurewarm):
# the analysis modules load no plotly module, so that a view without figures
# does not wait for it; plotly is imported once it has loaded, with the first
# figure (zandoro.helper.figures, zandoro._figurewarm.graph_objects).
