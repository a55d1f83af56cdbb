// One instance after the session bus restarts. GApplication registers the
// application's name on its own bus connection once; when the bus goes, that
// connection stays closed, and a later start would find no one holding the
// name and run as a second copy. So when our own connection comes back while
// GApplication's is closed, the name is held on ours, with the two interfaces
// a second start calls (the action list it reads while registering, and
// Activate, which shows the running window); the second start then exits.

#include <cstdio>
#include <string>

#include "framework/gtk/gtk_app.hpp"
#include "framework/session_bus.hpp"

namespace framework::gtk {
namespace {

constexpr const char* kApplicationInterface = R"xml(<node>
  <interface name="org.gtk.Application">
    <method name="Activate"><arg type="a{sv}" name="platform-data" direction="in"/></method>
    <method name="Open">
      <arg type="as" name="uris" direction="in"/>
      <arg type="s" name="hint" direction="in"/>
      <arg type="a{sv}" name="platform-data" direction="in"/>
    </method>
    <method name="CommandLine">
      <arg type="o" name="path" direction="in"/>
      <arg type="aay" name="arguments" direction="in"/>
      <arg type="a{sv}" name="platform-data" direction="in"/>
      <arg type="i" name="exit-status" direction="out"/>
    </method>
  </interface>
</node>)xml";

struct InstanceName {
  GApplication* app = nullptr;
  std::string path;
  GDBusConnection* on = nullptr;
  guint owner = 0, object = 0, actions = 0;
};

void on_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant*,
               GDBusMethodInvocation* invocation, gpointer data) {
  auto* state = static_cast<InstanceName*>(data);
  if (g_strcmp0(method, "Activate") == 0) {
    // As a second launch on the first registration: the reopen event.
    g_application_activate(state->app);
    g_dbus_method_invocation_return_value(invocation, nullptr);
    return;
  }
  // The application opens no files and takes no command lines.
  g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_NOT_SUPPORTED, "%s is not supported",
                                        method);
}

void release(InstanceName& state) {
  if (!state.on) return;
  if (state.owner) g_bus_unown_name(state.owner);
  if (state.object) g_dbus_connection_unregister_object(state.on, state.object);
  if (state.actions) g_dbus_connection_unexport_action_group(state.on, state.actions);
  g_object_unref(state.on);
  state.on = nullptr;
  state.owner = state.object = state.actions = 0;
}

void hold(InstanceName& state, GDBusConnection* connection) {
  GDBusConnection* own = g_application_get_dbus_connection(state.app);
  // The first registration still holds the name.
  if (own != nullptr && !g_dbus_connection_is_closed(own)) return;
  release(state);
  static GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kApplicationInterface, nullptr);
  static const GDBusInterfaceVTable vtable = {on_method, nullptr, nullptr, {}};
  GError* error = nullptr;
  state.on = G_DBUS_CONNECTION(g_object_ref(connection));
  state.actions = g_dbus_connection_export_action_group(connection, state.path.c_str(), G_ACTION_GROUP(state.app),
                                                        &error);
  if (error == nullptr) {
    state.object = g_dbus_connection_register_object(connection, state.path.c_str(), info->interfaces[0], &vtable,
                                                     &state, nullptr, &error);
  }
  if (error != nullptr) {
    std::fprintf(stderr, "[framework] cannot serve the application's name again: %s\n", error->message);
    g_error_free(error);
    return;
  }
  state.owner = g_bus_own_name_on_connection(
      connection, g_application_get_application_id(state.app), G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
      [](GDBusConnection*, const gchar*, gpointer) {
        std::fputs("[framework] holding the application's name on the session bus again\n", stderr);
      },
      [](GDBusConnection* on, const gchar*, gpointer) {
        if (on != nullptr && !g_dbus_connection_is_closed(on)) {
          std::fputs("[framework] another process holds the application's name\n", stderr);
        }
      },
      nullptr, nullptr);
}

}  // namespace

void keep_instance_name(GApplication* app) {
  auto* state = new InstanceName();
  state->app = app;
  const char* path = g_application_get_dbus_object_path(app);
  if (path != nullptr) {
    state->path = path;
  } else {
    // The path GApplication derives from the identifier.
    state->path = "/" + std::string(g_application_get_application_id(app));
    for (char& c : state->path) {
      if (c == '.') c = '/';
      else if (c == '-') c = '_';
    }
  }
  // Lives as long as the process: the bus keeps calling it.
  use_session_bus({[state](GDBusConnection* connection) { hold(*state, connection); },
                   [state](const std::string&) { release(*state); }});
}

}  // namespace framework::gtk
