/*
 * Serves a flat, fixed list of entries as a com.canonical.dbusmenu object and turns the clicks a
 * host reports into calls of on_click_. Id 0 is the root and id n stands for entries_[n - 1], so
 * ids from the bus go through known() before they serve as an index. export_on registers the
 * object, handle answers its methods by name with the help of layout and properties, and unexport
 * takes the object down so that it can go up again on another connection. Replies to click events
 * are sent before on_click_ runs.
 */
#include "shell/status_menu.hpp"

#include <string_view>
#include <utility>

namespace shell {

namespace {

// The menu never changes once made: one layout revision for good.
constexpr guint32 kRevision = 1;

// GDBus checks incoming arguments against these signatures before handle sees them, so the format
// strings there must match the types given here.
constexpr const char* kMenuXml = R"xml(<node>
  <interface name="com.canonical.dbusmenu">
    <property name="Version" type="u" access="read"/>
    <property name="TextDirection" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="IconThemePath" type="as" access="read"/>
    <method name="GetLayout">
      <arg type="i" name="parentId" direction="in"/>
      <arg type="i" name="recursionDepth" direction="in"/>
      <arg type="as" name="propertyNames" direction="in"/>
      <arg type="u" name="revision" direction="out"/>
      <arg type="(ia{sv}av)" name="layout" direction="out"/>
    </method>
    <method name="GetGroupProperties">
      <arg type="ai" name="ids" direction="in"/>
      <arg type="as" name="propertyNames" direction="in"/>
      <arg type="a(ia{sv})" name="properties" direction="out"/>
    </method>
    <method name="GetProperty">
      <arg type="i" name="id" direction="in"/>
      <arg type="s" name="name" direction="in"/>
      <arg type="v" name="value" direction="out"/>
    </method>
    <method name="Event">
      <arg type="i" name="id" direction="in"/>
      <arg type="s" name="eventId" direction="in"/>
      <arg type="v" name="data" direction="in"/>
      <arg type="u" name="timestamp" direction="in"/>
    </method>
    <method name="EventGroup">
      <arg type="a(isvu)" name="events" direction="in"/>
      <arg type="ai" name="idErrors" direction="out"/>
    </method>
    <method name="AboutToShow">
      <arg type="i" name="id" direction="in"/>
      <arg type="b" name="needUpdate" direction="out"/>
    </method>
    <method name="AboutToShowGroup">
      <arg type="ai" name="ids" direction="in"/>
      <arg type="ai" name="updatesNeeded" direction="out"/>
      <arg type="ai" name="idErrors" direction="out"/>
    </method>
    <signal name="ItemsPropertiesUpdated">
      <arg type="a(ia{sv})" name="updatedProps"/>
      <arg type="a(ias)" name="removedProps"/>
    </signal>
    <signal name="LayoutUpdated">
      <arg type="u" name="revision"/>
      <arg type="i" name="parent"/>
    </signal>
    <signal name="ItemActivationRequested">
      <arg type="i" name="id"/>
      <arg type="u" name="timestamp"/>
    </signal>
  </interface>
</node>)xml";

// An empty list of names asks for every property.
bool wanted_property(GVariant* wanted, const char* name) {
  // GetProperty passes null to get the full set and then picks one value from it.
  if (wanted == nullptr || g_variant_n_children(wanted) == 0) return true;
  GVariantIter iter;
  g_variant_iter_init(&iter, wanted);
  const gchar* each = nullptr;
  // "&s" borrows each string from the variant instead of copying it, so leaving the loop early
  // leaks nothing.
  while (g_variant_iter_next(&iter, "&s", &each)) {
    if (std::string_view(each) == name) return true;
  }
  return false;
}

// The reply takes over the invocation, so a caller must not answer the same request again after
// this.
void return_no_entry(GDBusMethodInvocation* invocation, gint32 id) {
  g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                        "there is no menu entry %d", id);
}

}  // namespace

// The interface description is parsed once here and stays for the object's life, as each export
// uses it.
StatusMenu::StatusMenu(std::vector<StatusMenuEntry> entries, std::function<void(const std::string&)> on_click)
    : entries_(std::move(entries)), on_click_(std::move(on_click)),
      node_(g_dbus_node_info_new_for_xml(kMenuXml, nullptr)) {}

// Taken off the bus first, because the registered object holds a raw pointer to this menu and was
// registered from node_.
StatusMenu::~StatusMenu() {
  unexport();
  g_dbus_node_info_unref(node_);
}

// Can be called again for a new connection: whatever was exported before is taken down first. On
// failure connection_ stays null and object_id_ 0, so a later unexport does nothing.
bool StatusMenu::export_on(GDBusConnection* connection, const char* path, std::string& error) {
  unexport();
  static const GDBusInterfaceVTable vtable = {on_method, on_property, nullptr, {}};
  GError* err = nullptr;
  object_id_ = g_dbus_connection_register_object(connection, path, node_->interfaces[0], &vtable, this, nullptr,
                                                 &err);
  if (object_id_ == 0) {
    error = err != nullptr ? err->message : "cannot export the menu";
    g_clear_error(&err);
    return false;
  }
  // The reference keeps the connection object alive until unexport, even if it has closed by then,
  // so that unregistering has a valid object to work on.
  connection_ = G_DBUS_CONNECTION(g_object_ref(connection));
  return true;
}

// Does nothing when the menu is not exported, so the destructor, export_on and the owner can all
// call it without checking.
void StatusMenu::unexport() {
  if (connection_ == nullptr) return;
  g_dbus_connection_unregister_object(connection_, object_id_);
  g_object_unref(connection_);
  connection_ = nullptr;
  object_id_ = 0;
}

// Gives a floating dictionary with just the properties asked for. The caller must have checked the
// id, as any id other than 0 is used as an index: id 1 reads entries_[0].
GVariant* StatusMenu::properties(gint32 id, GVariant* wanted) const {
  GVariantBuilder props;
  g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
  if (id == 0) {
    // Marks the root as having children; a host asks for this to know that there is a submenu to
    // lay out.
    if (wanted_property(wanted, "children-display")) {
      g_variant_builder_add(&props, "{sv}", "children-display", g_variant_new_string("submenu"));
    }
  } else {
    const auto& entry = entries_[static_cast<std::size_t>(id - 1)];
    if (wanted_property(wanted, "label")) {
      g_variant_builder_add(&props, "{sv}", "label", g_variant_new_string(entry.label.c_str()));
    }
    if (wanted_property(wanted, "enabled")) {
      g_variant_builder_add(&props, "{sv}", "enabled", g_variant_new_boolean(TRUE));
    }
    if (wanted_property(wanted, "visible")) {
      g_variant_builder_add(&props, "{sv}", "visible", g_variant_new_boolean(TRUE));
    }
  }
  return g_variant_builder_end(&props);
}

// Builds the (id, properties, children) triple for one item. With three entries, layout(0, -1)
// gives the root with children 1, 2 and 3, while layout(0, 0) gives the root with an empty list.
// Entries have no children, so a depth of 1 gives the same as -1.
GVariant* StatusMenu::layout(gint32 id, gint32 depth, GVariant* wanted) const {
  GVariantBuilder children;
  g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
  // A depth of -1 is the whole tree; 0 is the item alone.
  if (id == 0 && depth != 0) {
    for (gint32 child = 1; child <= static_cast<gint32>(entries_.size()); ++child) {
      // Each child is wrapped in a variant because the protocol's child list is "av"; the builder
      // takes over the floating result of the inner call.
      g_variant_builder_add(&children, "v", layout(child, 0, wanted));
    }
  }
  // Passing the builder ends it here, so an empty list needs no case of its own.
  return g_variant_new("(i@a{sv}av)", id, properties(id, wanted), &children);
}

// Each branch must answer the invocation exactly once, unknown ids and methods included, or the
// host waits until its call times out.
void StatusMenu::handle(GVariant* parameters, GDBusMethodInvocation* invocation, const std::string& method) {
  if (method == "GetLayout") {
    gint32 parent = 0, depth = 0;
    GVariant* wanted = nullptr;
    g_variant_get(parameters, "(ii@as)", &parent, &depth, &wanted);
    if (known(parent)) {
      g_dbus_method_invocation_return_value(invocation,
                                            g_variant_new("(u@(ia{sv}av))", kRevision, layout(parent, depth, wanted)));
    } else {
      return_no_entry(invocation, parent);
    }
    g_variant_unref(wanted);
  } else if (method == "GetGroupProperties") {
    GVariant* ids = nullptr;
    GVariant* wanted = nullptr;
    g_variant_get(parameters, "(@ai@as)", &ids, &wanted);
    GVariantBuilder found;
    g_variant_builder_init(&found, G_VARIANT_TYPE("a(ia{sv})"));
    GVariantIter iter;
    g_variant_iter_init(&iter, ids);
    gint32 id = 0;
    while (g_variant_iter_next(&iter, "i", &id)) {
      // Unknown ids are left out of the list without an error, so one stale id does not cost the
      // host the others.
      if (known(id)) g_variant_builder_add(&found, "(i@a{sv})", id, properties(id, wanted));
    }
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(a(ia{sv}))", &found));
    g_variant_unref(ids);
    g_variant_unref(wanted);
  } else if (method == "GetProperty") {
    gint32 id = 0;
    const gchar* name = nullptr;
    g_variant_get(parameters, "(i&s)", &id, &name);
    GVariant* value = nullptr;
    if (known(id)) {
      // The floating result is not handed to a container here, so it is sunk and later released by
      // hand. The lookup returns a reference of its own, which outlives the dictionary.
      GVariant* all = g_variant_ref_sink(properties(id, nullptr));
      value = g_variant_lookup_value(all, name, nullptr);
      g_variant_unref(all);
    }
    // An unknown id and an unknown property both leave `value` null and share one error.
    if (value != nullptr) {
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
      g_variant_unref(value);
    } else {
      g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                            "menu entry %d has no property %s", id, name);
    }
  } else if (method == "Event") {
    gint32 id = 0;
    const gchar* event = nullptr;
    g_variant_get(parameters, "(i&svu)", &id, &event, nullptr, nullptr);
    if (!known(id)) {
      return_no_entry(invocation, id);
      return;
    }
    // Other events, such as "opened" or "closed", and a click on the root are accepted and
    // answered but lead to nothing.
    const bool clicked = id > 0 && std::string_view(event) == "clicked";
    // Copied before the reply so that the callback is given a string of its own.
    const std::string entry = clicked ? entries_[static_cast<std::size_t>(id - 1)].id : "";
    // Answered first: a click may end the process or show a window.
    g_dbus_method_invocation_return_value(invocation, nullptr);
    if (clicked && on_click_) on_click_(entry);
  } else if (method == "EventGroup") {
    GVariantIter* events = nullptr;
    g_variant_get(parameters, "(a(isvu))", &events);
    GVariantBuilder errors;
    g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
    // Clicks are collected first and run after the single reply for the whole group. For a click
    // on id 2 and an event on an id that known() rejects, the reply lists the rejected id and
    // on_click_ then gets the id of entries_[1].
    std::vector<std::string> clicks;
    gint32 id = 0;
    const gchar* event = nullptr;
    while (g_variant_iter_next(events, "(i&svu)", &id, &event, nullptr, nullptr)) {
      if (!known(id)) {
        g_variant_builder_add(&errors, "i", id);
      } else if (id > 0 && std::string_view(event) == "clicked") {
        clicks.push_back(entries_[static_cast<std::size_t>(id - 1)].id);
      }
    }
    g_variant_iter_free(events);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(ai)", &errors));
    for (const auto& entry : clicks) {
      if (on_click_) on_click_(entry);
    }
  } else if (method == "AboutToShow") {
    gint32 id = 0;
    g_variant_get(parameters, "(i)", &id);
    if (known(id)) {
      // The entries never change, so the host has no need to fetch the layout again before showing
      // the menu.
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
    } else {
      return_no_entry(invocation, id);
    }
  } else if (method == "AboutToShowGroup") {
    GVariantIter* ids = nullptr;
    g_variant_get(parameters, "(ai)", &ids);
    GVariantBuilder updates, errors;
    g_variant_builder_init(&updates, G_VARIANT_TYPE("ai"));
    g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
    gint32 id = 0;
    while (g_variant_iter_next(ids, "i", &id)) {
      // Only errors are gathered; the list of updates stays empty for the same reason as in
      // AboutToShow.
      if (!known(id)) g_variant_builder_add(&errors, "i", id);
    }
    g_variant_iter_free(ids);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(aiai)", &updates, &errors));
  } else {
    g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD, "no method %s",
                                          method.c_str());
  }
}

void StatusMenu::on_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                           GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
  static_cast<StatusMenu*>(self)->handle(parameters, invocation, method);
}

// These values are the same for any menu, so the user data is not used. An unknown name must set
// `error`, as GDBus expects one with a null result.
GVariant* StatusMenu::on_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                                  GError** error, gpointer) {
  const std::string_view p(name);
  if (p == "Version") return g_variant_new_uint32(3);
  if (p == "TextDirection") return g_variant_new_string("ltr");
  if (p == "Status") return g_variant_new_string("normal");
  if (p == "IconThemePath") return g_variant_new_strv(nullptr, 0);
  g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
  return nullptr;
}

}  // namespace shell
