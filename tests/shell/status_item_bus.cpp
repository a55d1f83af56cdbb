// The status item as a panel sees it: registered with the watcher, its
// tooltip, icon and menu read over the bus, a primary click, menu clicks and
// the title label. Runs on a private bus (with_status_watcher.sh).

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gio/gio.h>
#include <gtk/gtk.h>
#include <pango/pangocairo.h>

#include "framework/session_bus.hpp"
#include "shell/bus_test_support.hpp"
#include "shell/fake_app.hpp"
#include "shell/setup.hpp"
#include "shell/status_item.hpp"
#include "shell/main_status_item.hpp"
#include "shell/status_icon_theme.hpp"
#include "shell/window_commands.hpp"

namespace {

using namespace std::chrono_literals;
using testing_support::spin_until;
using testing_support::StderrTap;

// A second connection, as a panel would have: its calls are asynchronous so
// the item, served on this thread's main context, can answer them.
class Host {
 public:
  Host() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    conn_ = g_dbus_connection_new_for_address_sync(
        address, static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                   G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
  }
  ~Host() {
    if (conn_ != nullptr) g_object_unref(conn_);
  }
  bool ok() const { return conn_ != nullptr; }

  GVariant* call(const std::string& dest, const std::string& path, const char* iface, const char* method,
                 GVariant* params) {
    struct Slot {
      bool done = false;
      GVariant* reply = nullptr;
    } slot;
    g_dbus_connection_call(
        conn_, dest.c_str(), path.c_str(), iface, method, params, nullptr, G_DBUS_CALL_FLAGS_NONE, 3000, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          auto* s = static_cast<Slot*>(data);
          GError* error = nullptr;
          s->reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
          if (error != nullptr) {
            ADD_FAILURE() << "bus call failed: " << error->message;
            g_error_free(error);
          }
          s->done = true;
        },
        &slot);
    spin_until([&] { return slot.done; });
    return slot.reply;
  }

  // The value of one property (caller unrefs), or nullptr.
  GVariant* property(const std::string& dest, const std::string& path, const char* iface, const char* name) {
    GVariant* reply =
        call(dest, path, "org.freedesktop.DBus.Properties", "Get", g_variant_new("(ss)", iface, name));
    if (reply == nullptr) return nullptr;
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    g_variant_unref(reply);
    return value;
  }

  // Keeps the arguments of every `signal` of the item interface on `path`.
  void record_signals(const char* path, const char* signal, std::vector<std::vector<std::string>>& seen) {
    g_dbus_connection_signal_subscribe(
        conn_, nullptr, "org.kde.StatusNotifierItem", signal, path, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* args, gpointer data) {
          std::vector<std::string> strings;
          for (gsize i = 0; i < g_variant_n_children(args); ++i) {
            GVariant* child = g_variant_get_child_value(args, i);
            strings.emplace_back(g_variant_get_string(child, nullptr));
            g_variant_unref(child);
          }
          static_cast<std::vector<std::vector<std::string>>*>(data)->push_back(std::move(strings));
        },
        &seen, nullptr);
  }

  std::vector<std::string> registered_items() {
    std::vector<std::string> out;
    GVariant* items = property("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                               "org.kde.StatusNotifierWatcher", "RegisteredStatusNotifierItems");
    if (items == nullptr) return out;
    GVariantIter iter;
    g_variant_iter_init(&iter, items);
    const gchar* item = nullptr;
    while (g_variant_iter_next(&iter, "&s", &item)) out.emplace_back(item);
    g_variant_unref(items);
    return out;
  }

 private:
  GDBusConnection* conn_ = nullptr;
};

std::string string_property(Host& host, const std::string& name, const char* property) {
  GVariant* value = host.property(name, shell::kStatusItemObjectPath, "org.kde.StatusNotifierItem", property);
  if (value == nullptr) return "<none>";
  std::string text = g_variant_get_string(value, nullptr);
  g_variant_unref(value);
  return text;
}

std::string tooltip_title(Host& host, const std::string& name) {
  GVariant* tooltip = host.property(name, shell::kStatusItemObjectPath, "org.kde.StatusNotifierItem", "ToolTip");
  if (tooltip == nullptr) return "<none>";
  const gchar* title = nullptr;
  g_variant_get_child(tooltip, 2, "&s", &title);
  std::string text = title;
  g_variant_unref(tooltip);
  return text;
}

// The bus name of an item once the watcher lists it ("" when it never does).
std::string registered_name(Host& host, shell::StatusItem& item) {
  std::string name;
  spin_until([&] {
    name = shell::status_item_bus_name(item);
    if (name.empty()) return false;
    for (const auto& registered : host.registered_items()) {
      if (registered.find(name) != std::string::npos) return true;
    }
    return false;
  });
  return name;
}

// What a host that draws icons by name does: look the IconName up in a
// theme whose search path has the IconThemePath added, at each size asked.
void expect_icon_by_name(Host& host, const std::string& name, const std::string& app_id) {
  const std::string icon_name = string_property(host, name, "IconName");
  const std::string theme_path = string_property(host, name, "IconThemePath");
  EXPECT_EQ(icon_name, app_id);
  ASSERT_FALSE(theme_path.empty());
  EXPECT_NE(theme_path.find(app_id), std::string::npos) << theme_path;
  GtkIconTheme* theme = gtk_icon_theme_new();
  gtk_icon_theme_append_search_path(theme, theme_path.c_str());
  for (const int size : shell::kIconThemeSizes) {
    GtkIconInfo* info = gtk_icon_theme_lookup_icon(theme, icon_name.c_str(), size, GTK_ICON_LOOKUP_FORCE_SIZE);
    ASSERT_NE(info, nullptr) << icon_name << " at " << size << " under " << theme_path;
    const std::string file = gtk_icon_info_get_filename(info);
    EXPECT_EQ(file.rfind(theme_path + "/hicolor/", 0), 0u) << file;
    GError* error = nullptr;
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(file.c_str(), &error);
    ASSERT_NE(pixbuf, nullptr) << (error != nullptr ? error->message : file);
    // Drawn at the size asked, with the icon's see-through ground.
    EXPECT_EQ(gdk_pixbuf_get_width(pixbuf), size);
    EXPECT_EQ(gdk_pixbuf_get_height(pixbuf), size);
    EXPECT_TRUE(gdk_pixbuf_get_has_alpha(pixbuf));
    EXPECT_EQ(gdk_pixbuf_get_pixels(pixbuf)[3], 0) << "the corner is transparent";
    g_object_unref(pixbuf);
    g_object_unref(info);
  }
  g_object_unref(theme);
}

// The width of `text` as a host lays it out in the desktop's font.
int text_width(const std::string& text) {
  PangoFontMap* fonts = pango_cairo_font_map_get_default();
  PangoContext* context = pango_font_map_create_context(fonts);
  PangoLayout* layout = pango_layout_new(context);
  pango_layout_set_text(layout, text.c_str(), -1);
  int width = 0;
  pango_layout_get_pixel_size(layout, &width, nullptr);
  g_object_unref(layout);
  g_object_unref(context);
  return width;
}

// A host keeps the guide's width for the title, so no title the rotation
// shows ("示 -1.50%", "示 --") may be wider: the widest first characters
// (ideographs, also beyond the Basic Multilingual Plane, full-width and
// wide Latin letters) with the falls and the rises of stocks without a limit.
void expect_no_title_wider_than(const std::string& guide) {
  const int room = text_width(guide);
  for (const char* first : {"國", "龘", "㐀", "𠀀", "𪚥", "Ｗ", "W", "M", "@", "*"}) {
    for (const char* change : {"-100.00%", "-99.99%", "-30.00%", "44.00%", "999.99%", "1000.00%", "9999.99%", "--"}) {
      const std::string title = std::string(first) + " " + change;
      EXPECT_LE(text_width(title), room) << "\"" << title << "\" is wider than the guide \"" << guide << "\"";
    }
  }
}

// The whole set-up hook on a recording application: the status item comes
// up, "--hidden" keeps the window hidden, dragging by the background is on,
// and a close request is refused and hides.
TEST(SetupShell, HiddenStartStatusItemDragAndCloseHides) {
  testing_support::FakeApp app;
  app.process_args = {"tavelund", "--automation", "--hidden"};
  testing_support::FakeWindow& main = app.add_window("main");
  shell::setup_shell(app);
  ASSERT_NE(shell::find_status_item("main"), nullptr);
  EXPECT_FALSE(main.visible);
  EXPECT_TRUE(main.background_drag);
  ASSERT_TRUE(main.close_handler);

  main.visible = true;
  main.calls.clear();
  EXPECT_TRUE(main.request_close());
  EXPECT_FALSE(main.visible);
  EXPECT_EQ(main.calls, (std::vector<std::string>{"hide"}));
  EXPECT_FALSE(app.exit_code);
}

TEST(SetupShell, ShownAndFocusedWithoutTheExactArgument) {
  testing_support::FakeApp app;
  app.process_args = {"tavelund", "--hidden=1", "-hidden"};
  testing_support::FakeWindow& main = app.add_window("main");
  main.visible = false;
  shell::setup_shell(app);
  EXPECT_TRUE(main.visible);
  EXPECT_EQ(main.calls, (std::vector<std::string>{"show", "focus"}));
}

// Without anything to show the item the application still runs; one line
// says so, however long it runs.
TEST(StatusItemOnTheBus, WithoutAWatcherItSaysSoOnce) {
  testing_support::FakeApp app;
  const StderrTap tap;
  shell::StatusItem& item = shell::create_main_status_item(app);
  ASSERT_TRUE(spin_until([&] { return !tap.text().empty(); }, 20s)) << "no line about the missing host";
  std::string error;
  EXPECT_TRUE(shell::set_status_item_title(item, "x", error));
  // A reader's round trip to the item comes after everything the bus had
  // sent the item before it, so a second line would be written by then.
  Host reader;
  ASSERT_TRUE(reader.ok());
  GVariant* label = reader.property(shell::status_item_bus_name(item), shell::kStatusItemObjectPath,
                                    "org.kde.StatusNotifierItem", "XAyatanaLabel");
  ASSERT_NE(label, nullptr);
  EXPECT_STREQ(g_variant_get_string(label, nullptr), "x");
  g_variant_unref(label);
  EXPECT_EQ(tap.text(), "[tray] no status-item host on the session bus; running without a visible status item\n");
  EXPECT_EQ(shell::status_item_title(item), "x");
}

// A watcher of the test's own that has taken its name but answers its first
// registration as a watcher does whose object is not up yet (UnknownObject,
// as status-notifier-watcher does just after it starts).
class WatcherNotReadyAtFirst {
 public:
  WatcherNotReadyAtFirst() {
    conn_ = g_dbus_connection_new_for_address_sync(
        std::getenv("DBUS_SESSION_BUS_ADDRESS"),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    if (conn_ == nullptr) return;
    node_ = g_dbus_node_info_new_for_xml(R"(<node><interface name="org.kde.StatusNotifierWatcher">
        <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
        <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
      </interface></node>)",
                                         nullptr);
    static const GDBusInterfaceVTable vtable = {
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* args,
           GDBusMethodInvocation* invocation, gpointer data) {
          auto* self = static_cast<WatcherNotReadyAtFirst*>(data);
          if (self->asked_++ == 0) {
            g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownObject",
                                                       "not up yet");
            return;
          }
          const gchar* name = nullptr;
          g_variant_get(args, "(&s)", &name);
          self->registered_ = name;
          g_dbus_method_invocation_return_value(invocation, nullptr);
        },
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GError**, gpointer) {
          return g_variant_new_boolean(TRUE);
        },
        nullptr,
        {}};
    g_dbus_connection_register_object(conn_, "/StatusNotifierWatcher", node_->interfaces[0], &vtable, this, nullptr,
                                      nullptr);
    own_id_ = g_bus_own_name_on_connection(conn_, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
                                           nullptr, nullptr, nullptr, nullptr);
  }
  ~WatcherNotReadyAtFirst() {
    if (own_id_ != 0) g_bus_unown_name(own_id_);
    if (node_ != nullptr) g_dbus_node_info_unref(node_);
    if (conn_ != nullptr) g_object_unref(conn_);
  }
  bool ok() const { return conn_ != nullptr; }
  int asked() const { return asked_; }
  const std::string& registered() const { return registered_; }

 private:
  GDBusConnection* conn_ = nullptr;
  GDBusNodeInfo* node_ = nullptr;
  guint own_id_ = 0;
  int asked_ = 0;
  std::string registered_;
};

// A panel that restarts, or a session bus that comes back, has a watcher
// whose name is there a moment before its object: the item asks again.
TEST(StatusItemOnTheBus, AWatcherNotReadyAtFirstIsAskedAgain) {
  testing_support::FakeApp app;
  shell::StatusItem& item = shell::create_main_status_item(app);
  ASSERT_TRUE(spin_until([&] { return !shell::status_item_bus_name(item).empty(); }, 20s));
  WatcherNotReadyAtFirst watcher;
  ASSERT_TRUE(watcher.ok());
  ASSERT_TRUE(spin_until([&] { return !watcher.registered().empty(); }, 20s))
      << "asked " << watcher.asked() << " time(s)";
  EXPECT_EQ(watcher.registered(), shell::status_item_bus_name(item));
  EXPECT_EQ(watcher.asked(), 2);
}

TEST(StatusItemOnTheBus, APanelSeesTooltipIconMenuAndTitle) {

  Host host;
  ASSERT_TRUE(host.ok());

  auto icon = shell::load_status_icon();
  ASSERT_TRUE(icon);
  EXPECT_EQ(icon->width, 44);
  EXPECT_EQ(icon->height, 44);

  testing_support::FakeApp app;
  testing_support::FakeWindow& main = app.add_window("main");
  main.visible = false;
  shell::StatusItem& item = shell::create_main_status_item(app);
  EXPECT_EQ(shell::find_status_item("main"), &item);
  // The item goes on the bus without holding up its creator.
  ASSERT_TRUE(spin_until([&] { return !shell::status_item_bus_name(item).empty(); }));
  const std::string name = shell::status_item_bus_name(item);

  ASSERT_TRUE(spin_until([&] {
    for (const auto& registered : host.registered_items()) {
      if (registered.find(name) != std::string::npos) return true;
    }
    return false;
  })) << "the watcher never listed " << name;

  const char* sni = "org.kde.StatusNotifierItem";
  const std::string path = shell::kStatusItemObjectPath;

  EXPECT_EQ(tooltip_title(host, name), "Tavelund - 股票小浮窗");
  EXPECT_EQ(string_property(host, name, "Id"), "cn.vantrelo.tavelund");
  EXPECT_EQ(string_property(host, name, "Title"), "Tavelund");
  expect_icon_by_name(host, name, "cn.vantrelo.tavelund");

  GVariant* is_menu = host.property(name, path, sni, "ItemIsMenu");
  ASSERT_NE(is_menu, nullptr);
  EXPECT_FALSE(g_variant_get_boolean(is_menu));
  g_variant_unref(is_menu);

  GVariant* pixmaps = host.property(name, path, sni, "IconPixmap");
  ASSERT_NE(pixmaps, nullptr);
  ASSERT_EQ(g_variant_n_children(pixmaps), 1u);
  gint32 w = 0, h = 0;
  GVariant* bytes = nullptr;
  g_variant_get_child(pixmaps, 0, "(ii@ay)", &w, &h, &bytes);
  EXPECT_EQ(w, 44);
  EXPECT_EQ(h, 44);
  EXPECT_EQ(g_variant_n_children(bytes), 44u * 44u * 4u);
  g_variant_unref(bytes);
  g_variant_unref(pixmaps);

  // The menu as a host lays it out: two entries, in order.
  GVariant* menu_path = host.property(name, path, sni, "Menu");
  ASSERT_NE(menu_path, nullptr);
  const std::string menu = g_variant_get_string(menu_path, nullptr);
  g_variant_unref(menu_path);
  GVariant* layout = host.call(name, menu, "com.canonical.dbusmenu", "GetLayout",
                               g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
  ASSERT_NE(layout, nullptr);
  GVariant* root = g_variant_get_child_value(layout, 1);
  GVariant* children = g_variant_get_child_value(root, 2);
  std::vector<std::pair<gint32, std::string>> entries;
  for (gsize i = 0; i < g_variant_n_children(children); ++i) {
    GVariant* boxed = g_variant_get_child_value(children, i);
    GVariant* child = g_variant_get_variant(boxed);
    gint32 id = 0;
    GVariant* props = nullptr;
    g_variant_get_child(child, 0, "i", &id);
    props = g_variant_get_child_value(child, 1);
    const gchar* label = "";
    g_variant_lookup(props, "label", "&s", &label);
    entries.emplace_back(id, label);
    g_variant_unref(props);
    g_variant_unref(child);
    g_variant_unref(boxed);
  }
  g_variant_unref(children);
  g_variant_unref(root);
  g_variant_unref(layout);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].second, "显示窗口");
  EXPECT_EQ(entries[1].second, "退出");

  // A primary click activates the item; nothing else does.
  for (const char* method : {"SecondaryActivate", "ContextMenu", "Activate"}) {
    GVariant* r = host.call(name, path, sni, method, g_variant_new("(ii)", 10, 10));
    if (r != nullptr) g_variant_unref(r);
  }
  EXPECT_TRUE(spin_until([&] { return main.visible; }));
  EXPECT_EQ(main.calls, (std::vector<std::string>{"show", "focus"}));
  main.visible = false;

  auto click = [&](gint32 id) {
    GVariant* r = host.call(name, menu, "com.canonical.dbusmenu", "Event",
                            g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u));
    if (r != nullptr) g_variant_unref(r);
  };
  click(entries[0].first);
  EXPECT_TRUE(spin_until([&] { return main.visible; }));
  EXPECT_FALSE(app.exit_code);
  click(entries[1].first);
  EXPECT_TRUE(spin_until([&] { return app.exit_code.has_value(); }));
  EXPECT_EQ(app.exit_code, 0);

  // The room a host keeps for the title, read at registration and sent with
  // each title (the read's round trip also puts the signals' match rule in
  // place before the first title).
  std::vector<std::vector<std::string>> new_labels;
  host.record_signals(path.c_str(), "XAyatanaNewLabel", new_labels);
  const std::string guide = string_property(host, name, "XAyatanaLabelGuide");
  EXPECT_FALSE(guide.empty());
  expect_no_title_wider_than(guide);

  // The title label, written exactly as given and readable by the host; a
  // title past 256 bytes is cut back to the start of the character there.
  const std::string x254(254, 'x');
  const struct {
    std::string title;
    std::string shown;
  } titles[] = {{"茅 +1.20%", "茅 +1.20%"}, {x254 + "茅 +1.20%", x254}, {x254 + "é" + "茅", x254 + "é"}, {"", ""}};
  for (const auto& t : titles) {
    std::string error;
    ASSERT_TRUE(shell::set_status_item_title(item, t.title, error)) << error;
    EXPECT_EQ(shell::status_item_title(item), t.shown);
    GVariant* label = host.property(name, path, sni, "XAyatanaLabel");
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(g_variant_get_string(label, nullptr), t.shown);
    g_variant_unref(label);
  }
  ASSERT_TRUE(spin_until([&] { return new_labels.size() == std::size(titles); }));
  for (std::size_t i = 0; i < std::size(titles); ++i) {
    EXPECT_EQ(new_labels[i], (std::vector<std::string>{titles[i].shown, guide}));
  }
}

// Beside the usual instance the demo's item is its own: its id, a name and
// tooltip that say it is the demo, and its own icon folder.
TEST(StatusItemOnTheBus, TheDemosItemIsToldApart) {
  Host host;
  ASSERT_TRUE(host.ok());
  testing_support::FakeApp app;
  app.app_id = "cn.vantrelo.tavelund.demo";
  app.name = "Tavelund 演示";
  shell::StatusItem& item = shell::create_main_status_item(app);
  const std::string name = registered_name(host, item);
  ASSERT_FALSE(name.empty()) << "the watcher never listed the item";
  EXPECT_EQ(string_property(host, name, "Id"), "cn.vantrelo.tavelund.demo");
  EXPECT_EQ(string_property(host, name, "Title"), "Tavelund 演示");
  EXPECT_EQ(tooltip_title(host, name), "Tavelund 演示 - 股票小浮窗");
  expect_icon_by_name(host, name, "cn.vantrelo.tavelund.demo");
  EXPECT_NE(string_property(host, name, "IconThemePath"),
            shell::icon_theme_path(shell::icon_theme_base(), "cn.vantrelo.tavelund"));
}

// While the main window's page does not answer its last title is not shown,
// and what it sends meanwhile neither; once it answers again, its next title
// shows.
TEST(SetupShell, ASilentPageTakesItsTitleAway) {
  Host host;
  ASSERT_TRUE(host.ok());
  testing_support::FakeApp app;
  testing_support::FakeWindow& main = app.add_window("main");
  shell::setup_shell(app);
  ASSERT_TRUE(main.answering_handler);
  shell::StatusItem& item = *shell::find_status_item("main");
  const std::string name = registered_name(host, item);
  ASSERT_FALSE(name.empty());
  const auto label = [&] { return string_property(host, name, "XAyatanaLabel"); };
  shell::set_tray_title(app, "茅 +1.20%");
  EXPECT_EQ(label(), "茅 +1.20%");
  main.answering_handler(main, false);
  EXPECT_EQ(label(), "");
  shell::set_tray_title(app, "茅 +1.30%");
  EXPECT_EQ(label(), "");
  main.answering_handler(main, true);
  EXPECT_EQ(label(), "");
  shell::set_tray_title(app, "茅 +1.40%");
  EXPECT_EQ(label(), "茅 +1.40%");
}

// The watcher's entry for `name`, or "" (the watcher lists "name/path").
std::string registered_as(Host& host, const std::string& name) {
  for (const auto& registered : host.registered_items()) {
    if (registered.rfind(name + "/", 0) == 0 || registered == name) return registered;
  }
  return "";
}

// Page text is cut before it goes on the bus, and a connection the bus
// drops (as it does for a message past its size limit) ends nothing: the
// item says so, keeps the title set meanwhile, and is exported and
// registered again on a new connection, menu and all.
TEST(StatusItemOnTheBus, LongTitlesAreCutAndADroppedConnectionComesBack) {
  Host host;
  ASSERT_TRUE(host.ok());
  testing_support::FakeApp app;
  testing_support::FakeWindow& main = app.add_window("main");
  main.visible = false;
  shell::StatusItem& item = shell::create_main_status_item(app);
  std::string error;
  const std::string title = "茅" + std::string(40u << 20, 'x');
  ASSERT_TRUE(shell::set_status_item_title(item, title, error)) << error;
  EXPECT_EQ(shell::status_item_title(item), title.substr(0, 256));
  ASSERT_TRUE(spin_until([&] {
    const std::string name = shell::status_item_bus_name(item);
    return !name.empty() && !registered_as(host, name).empty();
  })) << "the item never registered";
  const std::string first_name = shell::status_item_bus_name(item);

  const StderrTap tap;
  GDBusConnection* bus = framework::session_bus();
  ASSERT_NE(bus, nullptr);
  g_object_ref(bus);
  g_dbus_connection_emit_signal(bus, nullptr, "/x", "org.example.X", "Big", g_variant_new("(s)", title.c_str()),
                                nullptr);
  ASSERT_TRUE(spin_until([&] { return g_dbus_connection_is_closed(bus); }, 20000ms));
  g_object_unref(bus);
  ASSERT_TRUE(spin_until(
      [&] { return tap.text().find("[tray] the session bus connection closed: ") != std::string::npos; }, 20000ms))
      << tap.text();
  // Set while the item is away: kept for its return.
  EXPECT_TRUE(shell::set_status_item_title(item, "茅 +1.20%", error));

  std::string entry;
  ASSERT_TRUE(spin_until([&] {
    const std::string name = shell::status_item_bus_name(item);
    if (name.empty() || name == first_name) return false;
    entry = registered_as(host, name);
    return !entry.empty();
  }, 20000ms)) << "the item never came back: " << tap.text();
  EXPECT_NE(tap.text().find("[tray] back on the session bus\n"), std::string::npos) << tap.text();
  const std::string name = shell::status_item_bus_name(item);
  GVariant* label = host.property(name, shell::kStatusItemObjectPath, "org.kde.StatusNotifierItem", "XAyatanaLabel");
  ASSERT_NE(label, nullptr);
  EXPECT_STREQ(g_variant_get_string(label, nullptr), "茅 +1.20%");
  g_variant_unref(label);
  GVariant* r = host.call(name, shell::kStatusMenuObjectPath, "com.canonical.dbusmenu", "Event",
                          g_variant_new("(isvu)", 1, "clicked", g_variant_new_int32(0), 0u));
  if (r != nullptr) g_variant_unref(r);
  EXPECT_TRUE(spin_until([&] { return main.visible; }));
}

}  // namespace
