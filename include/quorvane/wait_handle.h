/// \file
/// WaitHandle: what a program's own event loop waits on for a Messenger's or SingleInstance's
/// work, in the form the platform's wait takes it.
#pragma once

namespace quorvane {

#if defined(_WIN32)
/// A HANDLE to pass to WaitForMultipleObjects or MsgWaitForMultipleObjects; null when there
/// is none.
using WaitHandle = void*;
/// The WaitHandle of an object that offers none.
inline constexpr WaitHandle kNoWaitHandle = nullptr;
#else
/// A file descriptor to watch for readability with poll(), select() or an event loop's socket
/// notifier; -1 when there is none.
using WaitHandle = int;
/// The WaitHandle of an object that offers none.
inline constexpr WaitHandle kNoWaitHandle = -1;
#endif

}  // namespace quorvane
