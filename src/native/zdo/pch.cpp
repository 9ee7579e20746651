// Carries the precompiled header that the extension modules reuse.
#include "zdo/glue.hpp"
