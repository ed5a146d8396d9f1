/*
 * Reads the launch time out of a startup id, and builds the message that ends a launch.
 * removeMessage makes the whole text with its NUL, and messagePieces then cuts such a text into
 * pieces of equal size.
 */
#include "platform/qt/api/window/startup_notification.h"

namespace quorvane::qt::window {
namespace {

constexpr std::string_view kTimeMark = "_TIME";
constexpr std::size_t kPiece = 20;

}  // namespace

std::uint32_t launchTime(std::string_view startupId) {
  // The last mark counts, so an earlier one in the id does no harm: "a_TIME_TIME42" gives 42.
  const std::size_t at = startupId.rfind(kTimeMark);
  if (at == std::string_view::npos) {
    return 0;
  }
  const std::string_view digits = startupId.substr(at + kTimeMark.size());
  // A 32-bit time has at most ten digits.
  if (digits.empty() || digits.size() > 10) {
    return 0;
  }
  std::uint64_t time = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') {
      return 0;
    }
    time = time * 10 + static_cast<std::uint64_t>(c - '0');
  }
  // Ten digits can still exceed 32 bits: 4294967295 is returned, 4294967296 becomes 0.
  return time <= UINT32_MAX ? static_cast<std::uint32_t>(time) : 0;
}

std::string removeMessage(std::string_view startupId) {
  // A value with a space, a quote or a backslash is quoted, and those two escaped inside.
  const bool quoted = startupId.find_first_of(" \"\\") != std::string_view::npos;
  std::string message = "remove: ID=";
  if (quoted) {
    message += '"';
  }
  for (const char c : startupId) {
    if (c == '"' || c == '\\') {
      message += '\\';
    }
    message += c;
  }
  if (quoted) {
    message += '"';
  }
  // The NUL counts in size(): a plain nine-character id makes 11 + 9 + 1 = 21 bytes, so
  // messagePieces adds a second piece, all NULs.
  message += '\0';
  return message;
}

std::vector<std::string> messagePieces(std::string_view message) {
  std::vector<std::string> pieces;
  for (std::size_t at = 0; at < message.size(); at += kPiece) {
    std::string piece(message.substr(at, kPiece));
    piece.resize(kPiece, '\0');
    pieces.push_back(std::move(piece));
  }
  return pieces;
}

}  // namespace quorvane::qt::window
