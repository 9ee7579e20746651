"""zandoro's data exploration: the analysis base (``base``) and the analysis
module (``corpus``) with its views of frames, columns and column pairs."""

# The figure widget may be loading on a background thread (zandoro._figurewarm):
# the analysis modules import plotly once it has loaded, never beside it.
from zandoro import _figurewarm

_figurewarm.wait()
