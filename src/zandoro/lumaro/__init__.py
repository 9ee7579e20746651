"""zandoro's data exploration: the analysis base (``base``) and the analysis
module (``corpus``) with its views of frames, columns and column pairs."""
