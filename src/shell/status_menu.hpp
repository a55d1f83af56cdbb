#pragma once
// The status item's menu, served over com.canonical.dbusmenu: one flat list
// of entries under the root (id 0), entry k having id k + 1. A "clicked"
// event on an entry calls `on_click` with the entry's own id. It is served
// on whatever connection it is exported on, and exported again after the
// session bus comes back. Main thread only.

#include <functional>
#include <string>
#include <vector>

#include <gio/gio.h>

namespace shell {

struct StatusMenuEntry {
  std::string id;
  std::string label;
};

class StatusMenu {
 public:
  StatusMenu(std::vector<StatusMenuEntry> entries, std::function<void(const std::string&)> on_click);
  ~StatusMenu();
  StatusMenu(const StatusMenu&) = delete;
  StatusMenu& operator=(const StatusMenu&) = delete;

  // Serves the menu at `path` on `connection`; false, with `error`, when
  // the path is taken.
  bool export_on(GDBusConnection* connection, const char* path, std::string& error);
  // Forgets the export (the connection may already be closed).
  void unexport();

 private:
  static void on_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                        GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self);
  static GVariant* on_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                               GError** error, gpointer self);

  bool known(gint32 id) const { return id >= 0 && id <= static_cast<gint32>(entries_.size()); }
  GVariant* properties(gint32 id, GVariant* wanted) const;
  GVariant* layout(gint32 id, gint32 depth, GVariant* wanted) const;
  void handle(GVariant* parameters, GDBusMethodInvocation* invocation, const std::string& method);

  std::vector<StatusMenuEntry> entries_;
  std::function<void(const std::string&)> on_click_;
  GDBusNodeInfo* node_ = nullptr;
  GDBusConnection* connection_ = nullptr;
  guint object_id_ = 0;
};

}  // namespace shell
