// What the run time offers other binaries: the module, the programs and the public API link
// against what carries QV_EXPORT, and against nothing else of it (the rest is hidden, so it
// can change without breaking them).
#pragma once

#define QV_EXPORT __attribute__((visibility("default")))
