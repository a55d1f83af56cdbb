#pragma once
// Page text bound for the session bus is cut to a length its reader can use
// before it goes into a message: the bus drops a connection whose message is
// too large, and with it every service of the process on that connection.

#include <cstddef>
#include <string>
#include <string_view>

namespace framework {

// A status-item title is one short line beside an icon.
inline constexpr std::size_t kMaxStatusTitleBytes = 256;
// A notification's title and body: a few lines of text each.
inline constexpr std::size_t kMaxNotificationTitleBytes = 1024;
inline constexpr std::size_t kMaxNotificationBodyBytes = 4096;

// The longest start of `text` of at most `max_bytes` bytes that does not
// split a UTF-8 sequence.
inline std::string cut_utf8(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return std::string(text);
  std::size_t end = max_bytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return std::string(text.substr(0, end));
}

}  // namespace framework
