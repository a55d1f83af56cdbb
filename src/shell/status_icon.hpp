#pragma once
// The status item's icon: the embedded image, or the application's default
// window icon when that image cannot be decoded.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace shell {

struct StatusIcon {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> argb;  // ARGB32, network byte order, row by row
};

std::span<const unsigned char> embedded_status_icon_png();

std::optional<StatusIcon> decode_status_icon(std::span<const unsigned char> png);

// The application's default window icon: 32 x 32, RGBA, row by row.
std::span<const unsigned char> default_window_icon_rgba();

// `png` decoded, else a copy of the default window icon; nothing when there
// is neither (start-up cannot go on then).
std::optional<StatusIcon> load_status_icon(std::span<const unsigned char> png = embedded_status_icon_png(),
                                           std::span<const unsigned char> window_icon = default_window_icon_rgba());

}  // namespace shell
