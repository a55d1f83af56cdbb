/*
 * Checks that the built-in status icon decodes to 44 by 44, that undecodable bytes give the
 * default window icon in ARGB order, and that an empty fallback gives no icon.
 */
#include <gtest/gtest.h>

#include <array>

#include "app_config/context.hpp"
#include "shell/status_icon.hpp"

namespace {

TEST(StatusIcon, TheEmbeddedImageDecodesTo44By44) {
  auto icon = shell::load_status_icon();
  ASSERT_TRUE(icon);
  EXPECT_EQ(icon->width, 44);
  EXPECT_EQ(icon->height, 44);
  EXPECT_EQ(icon->argb.size(), 44u * 44u * 4u);
}

TEST(StatusIcon, AnUndecodableImageFallsBackToTheDefaultWindowIcon) {
  // Starts like a PNG but ends before any image data, so decoding fails.
  const std::array<unsigned char, 12> broken = {0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a, 0, 0, 0, 0};
  auto icon = shell::load_status_icon(broken);
  ASSERT_TRUE(icon);
  EXPECT_EQ(icon->width, 32);
  EXPECT_EQ(icon->height, 32);
  // The same pixels, as ARGB.
  const auto& rgba = app_config::default_window_icon();
  // Must stop the test on a mismatch, since the loop indexes both buffers up to this size.
  ASSERT_EQ(icon->argb.size(), rgba.size());
  for (std::size_t i = 0; i < rgba.size(); i += 4) {
    // Alpha moves from last to first: RGBA 10, 20, 30, 255 becomes 255, 10, 20, 30.
    ASSERT_EQ(icon->argb[i], rgba[i + 3]) << i;
    ASSERT_EQ(icon->argb[i + 1], rgba[i]) << i;
    ASSERT_EQ(icon->argb[i + 2], rgba[i + 1]) << i;
    ASSERT_EQ(icon->argb[i + 3], rgba[i + 2]) << i;
  }

  // With no window icon either there is nothing to show.
  EXPECT_FALSE(shell::load_status_icon(broken, {}));
}

}  // namespace
