// zandoro.plugins.addonboot: an empty module.  Importing it runs no code of
// its own and defines nothing beyond the attributes every module has.

#include "zdo/glue.hpp"

ZDO_MODULE(m) { (void)m; }
