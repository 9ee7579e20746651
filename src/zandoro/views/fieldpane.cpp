// zandoro.views.fieldpane: a module of the views package without contents of
// its own; importing it defines nothing.

#include "zdo/glue.hpp"

ZDO_MODULE(/*m*/) {}
