/// \file
/// The export macro of the public API.
#pragma once

/// Marks what the Quorvane libraries offer to programs. The libraries are built with hidden
/// symbols, so only what carries this macro can be linked against.
#if defined(__GNUC__) || defined(__clang__)
#define QUORVANE_EXPORT __attribute__((visibility("default")))
#else
#define QUORVANE_EXPORT
#endif
