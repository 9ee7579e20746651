// zandoro.loaders.sqlshowcase: the example-data loader once more, built from
// the source of zandoro.loaders.mocksource under this module's name.

#include "mocksource.cpp"
