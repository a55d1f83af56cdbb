#pragma once
// Page text bound for the session bus is cut to a length its reader can use
// before it goes into a message: the bus drops a connection whose message is
// too large, and with it every service of the process on that connection.
// The cut itself, which never splits a character, is text::cut_utf8.

#include <cstddef>

namespace framework {

// A status-item title is one short line beside an icon.
inline constexpr std::size_t kMaxStatusTitleBytes = 256;
// A notification's title and body: a few lines of text each.
inline constexpr std::size_t kMaxNotificationTitleBytes = 1024;
inline constexpr std::size_t kMaxNotificationBodyBytes = 4096;

}  // namespace framework
