/// \file
/// The export macro of the public API.
#pragma once

/// Marks what the Quorvane libraries offer to programs. The libraries are built with hidden
/// symbols, so only what carries this macro can be linked against. On Windows the library
/// exports what carries it, and a program links it through the linker's import library.
#if defined(_WIN32)
#if defined(QUORVANE_BUILDING_API)
#define QUORVANE_EXPORT __declspec(dllexport)
#else
#define QUORVANE_EXPORT
#endif
#elif defined(__GNUC__) || defined(__clang__)
#define QUORVANE_EXPORT __attribute__((visibility("default")))
#else
#define QUORVANE_EXPORT
#endif
