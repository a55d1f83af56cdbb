/*
 * Puts tray items on the session bus and brings them back when a closed connection is replaced.
 * create_status_item stores an item in the registry and starts it; on_connected exports the item
 * and its menu and asks for a bus name, on_name_acquired starts watching for the watcher, and the
 * watcher's appearance leads to register_with_watcher. The order matters because the later steps
 * use bus_, bus_name_ or an id set by the earlier ones. on_lost undoes the steps and clears bus_,
 * so callbacks that compare their connection with bus_ can drop late news from an old one. The
 * title is kept in title_ with or without a bus.
 */
#include "shell/status_item.hpp"

#include <unistd.h>

#include <cstdio>
#include <map>
#include <memory>

#include <gio/gio.h>

#include "framework/dbus_text.hpp"
#include "framework/session_bus.hpp"
#include "text/utf8.hpp"

namespace shell {

namespace {

// The same string names both the bus name and the interface, so the calls below pass it in both
// places.
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";

// The title beside the icon travels as the Ayatana label, which the common
// Linux hosts show next to a StatusNotifierItem.
constexpr const char* kItemXml = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <property name="XAyatanaLabel" type="s" access="read"/>
    <property name="XAyatanaLabelGuide" type="s" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
    <signal name="XAyatanaNewLabel"><arg name="label" type="s"/><arg name="guide" type="s"/></signal>
  </interface>
</node>)xml";

// One flag for the whole process, shared by all items and never reset, so a watcher that comes and
// goes does not fill stderr.
bool g_no_host_reported = false;

// Called from several failure paths (export, name, registration, host check, lost bus), more than
// one of which can hit for the same cause; the flag keeps the first line and drops the rest.
void report_no_host() {
  if (g_no_host_reported) return;
  g_no_host_reported = true;
  std::fputs("[tray] no status-item host on the session bus; running without a visible status item\n",
             stderr);
}

}  // namespace

// One tray item with its bus state. GLib callbacks receive the raw `this` as user data, with no
// reference counting, so the object must stay at one address and outlive them; the registry holds
// it by pointer and never frees it.
class StatusItem {
 public:
  // config_ is declared before menu_ and so is built first, which lets menu_ copy its entries from
  // it. The lambda captures `this` and looks at config_.on_menu at the time of the click, so an
  // empty callback is simply skipped.
  explicit StatusItem(StatusItemConfig config)
      : config_(std::move(config)), menu_(config_.menu, [this](const std::string& id) {
          if (config_.on_menu) config_.on_menu(id);
        }) {}

  void start();
  bool set_title(const std::string& title, std::string& error);
  void withhold_title(bool withheld);

  const StatusItemConfig& config() const { return config_; }
  const std::string& title() const { return title_; }
  const std::string& bus_name() const { return bus_name_; }

 private:
  static void on_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                        GVariant*, GDBusMethodInvocation* invocation, gpointer self);
  static GVariant* on_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                               GError** error, gpointer self);
  static void on_name_acquired(GDBusConnection* bus, const gchar*, gpointer self);
  static void on_name_lost(GDBusConnection*, const gchar*, gpointer);
  static void on_watcher_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer self);
  static void on_watcher_vanished(GDBusConnection*, const gchar*, gpointer self);
  static void on_registered(GObject* source, GAsyncResult* result, gpointer self);
  static gboolean on_register_retry(gpointer self);

  void register_with_watcher();
  void cancel_register_retry();

  bool show_title(std::string& error);
  void on_connected(GDBusConnection* bus);
  void on_lost(const std::string& reason);
  GVariant* pixmaps() const;

  StatusItemConfig config_;
  StatusMenu menu_;
  std::string title_;
  // While true, set_title returns without touching title_.
  bool title_withheld_ = false;
  // Set in on_connected and cleared in on_lost; it is also the argument the watcher gets when the
  // item registers.
  std::string bus_name_;
  // Holds a reference of its own from a successful on_connected until on_lost; null means the item
  // is not exported.
  GDBusConnection* bus_ = nullptr;
  // Parsed once in start and used again for each new connection.
  GDBusNodeInfo* node_ = nullptr;
  guint object_id_ = 0;
  guint own_id_ = 0;
  // Nonzero from the name being acquired until on_lost; it also stands for "registering still
  // makes sense" in the retry code.
  guint watch_id_ = 0;
  // The pending timer's source id, or 0. It must be 0 once the timer has fired, because removing a
  // source that is gone makes GLib complain.
  guint register_retry_ = 0;
  // Calls made since the watcher last appeared, counted before each call, so it is 1 when the
  // first reply arrives.
  int register_tries_ = 0;
  // Tells a return from a first connection, so that the "back on the session bus" line is not
  // printed at the first one.
  bool was_on_bus_ = false;
};

namespace {

// A watcher that has just taken its name may not have put up its object yet
// (status-notifier-watcher answers UnknownObject then, as when a panel
// restarts or the session bus comes back): it is asked again, a little later
// each time, while it stays.
constexpr int kRegisterTries = 10;
// Multiplied by the tries made: 100 ms after the first failure, 200 ms after the second, up to 900
// ms after the ninth. That is 4.5 seconds of waiting in total before the tenth failure is reported
// as having no host.
constexpr guint kRegisterRetryStepMs = 100;

// These errors say that the name has an owner but the object or its interface does not answer yet.
// Other failures, a timeout among them, are not worth asking again for and go straight to the
// report.
bool watcher_not_ready(const GError* error) {
  return g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_OBJECT) ||
         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_INTERFACE) ||
         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD);
}

}  // namespace

namespace {

// Allocated once and never deleted, so no item is destroyed by static destructors at exit while
// GLib may still hold its pointer. std::less<> lets find take a string_view without building a
// string.
std::map<std::string, std::unique_ptr<StatusItem>, std::less<>>& registry() {
  static auto* items = new std::map<std::string, std::unique_ptr<StatusItem>, std::less<>>();
  return *items;
}

}  // namespace

// The result is a floating reference, which GDBus takes over when on_property returns it. An icon
// without a size or pixels gives an empty array of the right type instead of an entry of zero
// size.
GVariant* StatusItem::pixmaps() const {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a(iiay)"));
  const auto& icon = config_.icon;
  if (icon.width > 0 && icon.height > 0 && !icon.argb.empty()) {
    // The pixel data is copied into the variant, and the "@ay" in the next call takes the floating
    // array over, so nothing is left to free here.
    GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, icon.argb.data(), icon.argb.size(), 1);
    g_variant_builder_add(&builder, "(ii@ay)", icon.width, icon.height, bytes);
  }
  return g_variant_builder_end(&builder);
}

// Values are read at the time of the request, which is how a host that arrives late gets the
// current title. GDBus needs either a value or a set `error`, hence the error before the null at
// the end.
GVariant* StatusItem::on_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                                  GError** error, gpointer data) {
  auto* self = static_cast<StatusItem*>(data);
  const std::string_view p(name);
  // An empty array has no element to take its type from, so the element type is given explicitly.
  const auto empty_pixmaps = [] { return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0); };
  if (p == "Category") return g_variant_new_string("ApplicationStatus");
  if (p == "Id") return g_variant_new_string(self->config_.app_id.c_str());
  if (p == "Title") return g_variant_new_string(self->config_.name.c_str());
  if (p == "Status") return g_variant_new_string("Active");
  if (p == "WindowId") return g_variant_new_int32(0);
  if (p == "IconThemePath") return g_variant_new_string(self->config_.icon_theme_path.c_str());
  if (p == "IconName") return g_variant_new_string(self->config_.icon_name.c_str());
  if (p == "OverlayIconName" || p == "AttentionIconName" || p == "AttentionMovieName") {
    return g_variant_new_string("");
  }
  if (p == "IconPixmap") return self->pixmaps();
  if (p == "OverlayIconPixmap" || p == "AttentionIconPixmap") return empty_pixmaps();
  if (p == "ToolTip") {
    return g_variant_new("(s@a(iiay)ss)", "", empty_pixmaps(), self->config_.tooltip.c_str(), "");
  }
  // False tells the host that a primary click should arrive as Activate instead of opening the
  // menu.
  if (p == "ItemIsMenu") return g_variant_new_boolean(FALSE);
  if (p == "Menu") return g_variant_new_object_path(kStatusMenuObjectPath);
  if (p == "XAyatanaLabel") return g_variant_new_string(self->title_.c_str());
  if (p == "XAyatanaLabelGuide") return g_variant_new_string(self->config_.title_guide.c_str());
  g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
  return nullptr;
}

void StatusItem::on_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                           GVariant*, GDBusMethodInvocation* invocation, gpointer data) {
  auto* self = static_cast<StatusItem*>(data);
  // Answer first: the activation may take a while (showing a window) and
  // the host should not wait on it.
  g_dbus_method_invocation_return_value(invocation, nullptr);
  // A primary click activates; the secondary click is the host's menu, and
  // middle clicks, scrolling and ContextMenu do nothing here.
  if (std::string_view(method) == "Activate" && self->config_.on_activate) self->config_.on_activate();
}

// A watcher without a host (a panel that shows items) still leaves the item
// unseen.
void on_host_checked(GObject* source, GAsyncResult* result, gpointer) {
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
  // Without an answer it is unknown whether a host is there, so nothing is reported; only a
  // definite false counts.
  if (reply == nullptr) return;
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  if (value != nullptr && g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && !g_variant_get_boolean(value)) {
    report_no_host();
  }
  if (value != nullptr) g_variant_unref(value);
  g_variant_unref(reply);
}

// Handles the reply to RegisterStatusNotifierItem: success leads on to the host check, a watcher
// that is not ready leads to a timer, and anything else on the current connection is reported.
void StatusItem::on_registered(GObject* source, GAsyncResult* result, gpointer data) {
  auto* self = static_cast<StatusItem*>(data);
  GError* error = nullptr;
  auto* bus = G_DBUS_CONNECTION(source);
  GVariant* reply = g_dbus_connection_call_finish(bus, result, &error);
  if (reply == nullptr) {
    // Worked out before the error is freed, as the decision below still needs it.
    const bool not_ready = watcher_not_ready(error);
    g_error_free(error);
    // A connection that closed meanwhile has its own line.
    if (g_dbus_connection_is_closed(bus) || bus != self->bus_) return;
    // The check on register_retry_ keeps a single timer pending; a second would overwrite the id
    // of the first and put it out of reach of cancel_register_retry.
    if (not_ready && self->watch_id_ != 0 && self->register_tries_ < kRegisterTries && self->register_retry_ == 0) {
      self->register_retry_ = g_timeout_add(kRegisterRetryStepMs * static_cast<guint>(self->register_tries_),
                                            on_register_retry, self);
      return;
    }
    report_no_host();
    return;
  }
  g_variant_unref(reply);
  g_dbus_connection_call(bus, kWatcherName, kWatcherPath, "org.freedesktop.DBus.Properties", "Get",
                         g_variant_new("(ss)", kWatcherName, "IsStatusNotifierHostRegistered"), nullptr,
                         G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, on_host_checked, nullptr);
}

// Runs for a watcher that is there when the watch starts and for each later one. The new watcher
// knows nothing of the item, so the count starts again and a timer left from the previous one is
// dropped.
void StatusItem::on_watcher_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer data) {
  auto* self = static_cast<StatusItem*>(data);
  self->cancel_register_retry();
  self->register_tries_ = 0;
  self->register_with_watcher();
}

// Counts the try before sending, since on_registered uses the count both as the limit and as the
// factor for the delay.
void StatusItem::register_with_watcher() {
  if (bus_ == nullptr) return;
  ++register_tries_;
  g_dbus_connection_call(bus_, kWatcherName, kWatcherPath, kWatcherName, "RegisterStatusNotifierItem",
                         g_variant_new("(s)", bus_name_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
                         on_registered, this);
}

gboolean StatusItem::on_register_retry(gpointer data) {
  auto* self = static_cast<StatusItem*>(data);
  // Cleared first because returning G_SOURCE_REMOVE destroys this source, and because the next
  // failed reply may only set a timer when this is 0.
  self->register_retry_ = 0;
  if (self->watch_id_ != 0) self->register_with_watcher();
  return G_SOURCE_REMOVE;
}

void StatusItem::cancel_register_retry() {
  if (register_retry_ != 0) g_source_remove(register_retry_);
  register_retry_ = 0;
}

void StatusItem::on_name_acquired(GDBusConnection* bus, const gchar*, gpointer data) {
  auto* self = static_cast<StatusItem*>(data);
  // A second call for the same name must not start another watch, and a name acquired on a
  // connection already given up is of no use.
  if (self->watch_id_ != 0 || bus != self->bus_) return;
  // The watcher is told about the item only once the item's name is ours,
  // and again whenever a watcher (re)appears.
  self->watch_id_ = g_bus_watch_name_on_connection(bus, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                                   on_watcher_appeared, on_watcher_vanished, self, nullptr);
}

// Also called when the connection closes under the name; the item's own
// line about that comes from on_lost.
void StatusItem::on_name_lost(GDBusConnection* bus, const gchar*, gpointer data) {
  auto* self = static_cast<StatusItem*>(data);
  // The name is asked for without queueing, so losing it on an open connection means another owner
  // has it and the watcher step may never be reached.
  if (bus == self->bus_ && !g_dbus_connection_is_closed(bus)) report_no_host();
}

void StatusItem::on_watcher_vanished(GDBusConnection* bus, const gchar*, gpointer data) {
  auto* self = static_cast<StatusItem*>(data);
  self->cancel_register_retry();
  if (bus == self->bus_ && !g_dbus_connection_is_closed(bus)) report_no_host();
}

void StatusItem::start() {
  node_ = g_dbus_node_info_new_for_xml(kItemXml, nullptr);
  // The two callbacks drive everything else; on_connected can run again after on_lost, so it must
  // find the ids cleared.
  framework::use_session_bus({[this](GDBusConnection* bus) { on_connected(bus); },
                              [this](const std::string& reason) { on_lost(reason); }});
}

void StatusItem::on_connected(GDBusConnection* bus) {
  static const GDBusInterfaceVTable vtable = {on_method, on_property, nullptr, {}};
  GError* error = nullptr;
  object_id_ = g_dbus_connection_register_object(bus, kStatusItemObjectPath, node_->interfaces[0], &vtable, this,
                                                 nullptr, &error);
  std::string menu_error;
  // The menu is exported only after the item has succeeded. If the menu fails, the item's object
  // is withdrawn again so that the item is not left pointing at a missing menu.
  if (object_id_ == 0 || !menu_.export_on(bus, kStatusMenuObjectPath, menu_error)) {
    std::fprintf(stderr, "[tray] cannot export the status item: %s\n",
                 error != nullptr ? error->message : menu_error.c_str());
    g_clear_error(&error);
    if (object_id_ != 0) g_dbus_connection_unregister_object(bus, object_id_);
    object_id_ = 0;
    report_no_host();
    return;
  }
  if (was_on_bus_) std::fputs("[tray] back on the session bus\n", stderr);
  was_on_bus_ = true;
  // Set only once both exports have worked, so on_lost and show_title can take a non-null bus_ to
  // mean that there is something to undo or update.
  bus_ = G_DBUS_CONNECTION(g_object_ref(bus));
  static int serial = 0;
  // The counter is shared by all items and goes up with each connection, so names never repeat
  // within the process: for process 4321 the first is org.kde.StatusNotifierItem-4321-1, and after
  // a reconnect -2.
  bus_name_ = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-" + std::to_string(++serial);
  // Owning the name and registering with the watcher are asynchronous, so
  // nothing waits on the bus.
  own_id_ = g_bus_own_name_on_connection(bus, bus_name_.c_str(), G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
                                         on_name_acquired, on_name_lost, this, nullptr);
}

void StatusItem::on_lost(const std::string& reason) {
  if (bus_ == nullptr) {
    // Never on a bus: the same as having no host to show the item.
    report_no_host();
    return;
  }
  std::fprintf(stderr, "[tray] the session bus connection closed: %s\n", reason.c_str());
  // What was registered went with the connection; the ids are let go so
  // that the next connection starts clean.
  cancel_register_retry();
  // Unwatching and unowning come before the ids are zeroed, since they need them, and bus_ is
  // released last because the unregistering uses it.
  if (watch_id_ != 0) g_bus_unwatch_name(watch_id_);
  if (own_id_ != 0) g_bus_unown_name(own_id_);
  g_dbus_connection_unregister_object(bus_, object_id_);
  menu_.unexport();
  watch_id_ = own_id_ = object_id_ = 0;
  g_object_unref(bus_);
  bus_ = nullptr;
  bus_name_.clear();
}

bool StatusItem::set_title(const std::string& title, std::string& error) {
  if (title_withheld_) return true;
  // Cut before it is stored, so the signal, the property and status_item_title all give the same
  // text.
  title_ = text::cut_utf8(title, framework::kMaxStatusTitleBytes);
  return show_title(error);
}

void StatusItem::withhold_title(bool withheld) {
  if (withheld == title_withheld_) return;
  // Lifted for a moment so that the set_title call below is not swallowed by its own check. On
  // release nothing is sent: the title stays empty until the next set_title.
  title_withheld_ = false;
  if (withheld) {
    std::string error;
    if (!set_title("", error)) std::fprintf(stderr, "[tray] set_title failed: %s\n", error.c_str());
  }
  title_withheld_ = withheld;
}

bool StatusItem::show_title(std::string& error) {
  // Not a failure: title_ already has the text, and a host reads it as XAyatanaLabel once the item
  // is back.
  if (bus_ == nullptr || object_id_ == 0) return true;
  GError* err = nullptr;
  // The signal carries the guide with the label, so a host gets both without reading the
  // properties again.
  bool ok = g_dbus_connection_emit_signal(bus_, nullptr, kStatusItemObjectPath, kItemInterface, "XAyatanaNewLabel",
                                          g_variant_new("(ss)", title_.c_str(), config_.title_guide.c_str()), &err);
  if (!ok) {
    error = err != nullptr ? err->message : "unknown error";
    g_clear_error(&err);
  }
  return ok;
}

StatusItem& create_status_item(StatusItemConfig config) {
  // Created once per id: the exported object keeps pointing at the first.
  if (StatusItem* existing = find_status_item(config.id)) return *existing;
  // Copied out before config is moved away, as the map still needs it as a key.
  auto id = config.id;
  auto item = std::make_unique<StatusItem>(std::move(config));
  StatusItem& ref = *item;
  // Stored before start, so a lookup made from anything start sets off already finds the item.
  registry()[id] = std::move(item);
  ref.start();
  return ref;
}

StatusItem* find_status_item(std::string_view id) {
  auto it = registry().find(id);
  return it == registry().end() ? nullptr : it->second.get();
}

bool set_status_item_title(StatusItem& item, const std::string& title, std::string& error) {
  return item.set_title(title, error);
}

const std::string& status_item_title(const StatusItem& item) { return item.title(); }

void withhold_status_item_title(StatusItem& item, bool withheld) { item.withhold_title(withheld); }

const std::string& status_item_bus_name(const StatusItem& item) { return item.bus_name(); }

}  // namespace shell
