/*
 * Turns a SendStatus into fixed text; the switch has no default, so compilers can warn about an
 * unhandled enumerator, and a value outside the list yields "Unknown".
 */
#include <quorvane/send_status.h>

namespace quorvane {

const char* to_string(SendStatus status) {
  switch (status) {
    case SendStatus::Delivered:
      return "Delivered";
    case SendStatus::Accepted:
      return "Accepted";
    case SendStatus::NoSuchPeer:
      return "NoSuchPeer";
    case SendStatus::TimedOut:
      return "TimedOut";
    case SendStatus::Refused:
      return "Refused";
    case SendStatus::Disconnected:
      return "Disconnected";
  }
  return "Unknown";
}

}  // namespace quorvane
