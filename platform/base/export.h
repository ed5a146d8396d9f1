// What the run time offers other binaries: the module, the programs and the public API link
// against what carries QV_EXPORT, and against nothing else of it (the rest is hidden, so it
// can change without breaking them).
#pragma once

#if defined(_WIN32)
// The run time is a DLL there too. Its own objects export what carries the mark; the binaries
// that link it import through the linker's auto-import, which, unlike dllimport, also lets
// the command link the same objects into itself.
#if defined(QUORVANE_BUILDING_RUNTIME)
#define QV_EXPORT __declspec(dllexport)
#else
#define QV_EXPORT
#endif
#else
#define QV_EXPORT __attribute__((visibility("default")))
#endif
