/*
 * Writes the status icon to disk as a small hicolor theme, so that a host can find it by name.
 * write_icon_theme checks the pixel buffer, converts it to a pixbuf, then writes the index and a
 * scaled PNG for each size in kIconThemeSizes. The index and the PNG loop build the same folder
 * names separately, so they must change together. The first failure stops the work and leaves its
 * reason in `error`; files already written stay.
 */
#include "shell/status_icon_theme.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib/gstdio.h>

#include <cerrno>
#include <cstring>

namespace shell {

namespace {

// From the protocol's ARGB (network byte order) back to RGBA for saving.
GdkPixbuf* to_pixbuf(const StatusIcon& icon) {
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, icon.width, icon.height);
  if (pixbuf == nullptr) return nullptr;
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
  for (int y = 0; y < icon.height; ++y) {
    for (int x = 0; x < icon.width; ++x) {
      const std::uint8_t* p = &icon.argb[(static_cast<std::size_t>(y) * icon.width + x) * 4];
      // The source rows are packed, but the pixbuf's stride may exceed width * 4, so its rows are
      // stepped by the stride.
      guchar* q = pixels + static_cast<std::ptrdiff_t>(y) * stride + x * 4;
      // Alpha moves from first to last: bytes 80 10 20 30 become 10 20 30 80.
      q[0] = p[1];
      q[1] = p[2];
      q[2] = p[3];
      q[3] = p[0];
    }
  }
  return pixbuf;
}

bool make_folder(const std::string& path, std::string& error) {
  // A folder that already exists counts as success, so a later start can write into it again.
  if (g_mkdir_with_parents(path.c_str(), 0700) == 0) return true;
  error = "cannot create " + path + ": " + std::strerror(errno);
  return false;
}

// g_file_set_contents writes a new file beside the old one and renames it.
bool write_file(const std::string& path, const char* data, gsize size, std::string& error) {
  GError* err = nullptr;
  if (g_file_set_contents(path.c_str(), data, static_cast<gssize>(size), &err)) return true;
  error = err != nullptr ? err->message : "cannot write " + path;
  g_clear_error(&err);
  return false;
}

std::string index_theme() {
  std::string dirs;
  std::string sections;
  // A size of 22, for example, gives the folder "22x22/apps" and a section of that name with
  // Size=22.
  for (const int size : kIconThemeSizes) {
    const std::string dir = std::to_string(size) + "x" + std::to_string(size) + "/apps";
    dirs += (dirs.empty() ? "" : ",") + dir;
    sections += "\n[" + dir + "]\nSize=" + std::to_string(size) + "\nContext=Applications\nType=Fixed\n";
  }
  return "[Icon Theme]\nName=Hicolor\nComment=Fallback icon theme\nHidden=true\nDirectories=" + dirs + "\n" +
         sections;
}

}  // namespace

std::string icon_theme_path(const std::string& base, const std::string& app_id) {
  return base + "/" + app_id + "/status-icon";
}

std::string icon_theme_base() {
  // GLib answers the cache folder when the session names no runtime folder.
  return g_get_user_runtime_dir();
}

bool write_icon_theme(const StatusIcon& icon, const IconTheme& theme, std::string& error) {
  // to_pixbuf indexes the bytes unchecked, so the length must match exactly: 32 x 32 needs 4096.
  if (icon.width <= 0 || icon.height <= 0 ||
      icon.argb.size() != static_cast<std::size_t>(icon.width) * icon.height * 4) {
    error = "the icon has no pixels";
    return false;
  }
  GdkPixbuf* source = to_pixbuf(icon);
  if (source == nullptr) {
    error = "out of memory";
    return false;
  }
  const std::string hicolor = theme.path + "/hicolor";
  bool ok = make_folder(hicolor, error);
  // Hosts look the sizes up through the theme's index; this one lists ours.
  const std::string index = index_theme();
  ok = ok && write_file(hicolor + "/index.theme", index.data(), index.size(), error);
  for (const int size : kIconThemeSizes) {
    if (!ok) break;
    const std::string dir = hicolor + "/" + std::to_string(size) + "x" + std::to_string(size) + "/apps";
    ok = make_folder(dir, error);
    if (!ok) break;
    GdkPixbuf* scaled = gdk_pixbuf_scale_simple(source, size, size, GDK_INTERP_HYPER);
    // These stay null when scaling fails, which g_free and g_clear_error accept, so success and
    // failure share the clean-up below.
    gchar* png = nullptr;
    gsize length = 0;
    GError* err = nullptr;
    ok = scaled != nullptr && gdk_pixbuf_save_to_buffer(scaled, &png, &length, "png", &err, nullptr);
    if (!ok) error = err != nullptr ? err->message : "cannot scale the icon";
    g_clear_error(&err);
    if (ok) ok = write_file(dir + "/" + theme.name + ".png", png, length, error);
    g_free(png);
    if (scaled != nullptr) g_object_unref(scaled);
  }
  g_object_unref(source);
  return ok;
}

}  // namespace shell
