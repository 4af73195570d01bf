// Marks the few functions that vistrel.node exports to other native code of
// the app's process; everything else of the module stays local to it.
#pragma once

#define VISTREL_EXPORT __attribute__((visibility("default")))
