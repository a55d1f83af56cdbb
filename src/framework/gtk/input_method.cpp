// The input method of a web view: the user's own GTK input module, fed from
// the view and anchored on the view's top-level window.
//
// The engine's built-in input context hands GTK the view's own GdkWindow as
// its client window. That window is a client-side child of the top-level
// one, and some input modules need an X window id for it: XIM (which GTK
// takes by default for Chinese, Japanese and Korean locales when no input
// method framework is set) asks GDK for one the first time a text field takes
// focus, and GDK turns the view's window into a native X window to give it.
// A view that draws without hardware acceleration, as ours do, never shows
// another frame once its window has become native: the page runs on, but the
// window keeps the frame of that moment.
//
// So every view gets this context instead: one GtkIMMulticontext (which picks
// the same module the built-in one would: GTK_IM_MODULE, the desktop's
// setting or the locale's default) whose client window is the top-level
// window, which is native already. Cursor areas are given to GTK in that
// window's coordinates; everything else passes through unchanged, except:
//
// - GTK's context, and with it the module it loads (which may connect to an
//   input method daemon), is made when a field first takes the focus, not
//   with the view: most starts never type.
// - A password field, and a field for digits or a phone number, takes its
//   keys as typed, whatever the module: GTK's context loses the focus there
//   and never sees a key. XIM knows no field purpose, and pinyin composes in
//   a digits field under every module, so none can be trusted to switch
//   itself off.
// - Modules that place their candidate window themselves turn the cursor
//   area into screen coordinates once, when they are given it; some keep a
//   repeated area to themselves. When the top-level window moves, is resized
//   or shown again, the area is given anew (after a different one), so the
//   candidate window opens at the caret and not where the window was.
// - ibus's panel places an open candidate window only when the candidates
//   change, not when the area does. So under ibus (its module or its XIM
//   server), once the window has settled after a move with a composition
//   open, the composition is made again: GTK's context is reset and given
//   the keys that made it, and the panel shows the same candidates at the
//   new caret.

#include <cstdlib>
#include <cstring>

#include "framework/gtk/gtk_app.hpp"

namespace framework::gtk {
namespace {

struct ToplevelInputMethod {
  WebKitInputMethodContext parent;
  GtkIMContext* gtk = nullptr;  // the user's module; null until a field needs it
  GtkWidget* view = nullptr;    // weak: the view owns this context
  GdkWindow* client = nullptr;
  GtkWidget* toplevel = nullptr;  // weak: the widget of `client`, whose moves are followed
  bool use_preedit;  // set in init: GObject zeroes an instance, it runs no initializers
  bool focused = false;      // an editable element of the view has the focus
  bool gtk_focused = false;  // what GTK's context was last told
  bool has_area = false;
  GdkRectangle area{};  // the caret, in the view's coordinates
  guint area_again = 0;  // idle source giving the area anew after a move
  gchar* surrounding = nullptr;
  int surrounding_cursor = 0;  // byte index into `surrounding`
  // The keys of the open composition: copies of the plain keys GTK's module
  // kept since it last committed or ended a composition.
  GPtrArray* composition_keys = nullptr;
  // The last keys the view gave GTK's module, to tell a key it gives back.
  struct KeyId {
    GdkEventType type;
    guint keyval;
    guint16 keycode;
    guint32 time;
  } seen_keys[64];  // zeroed with the instance
  guint seen_next = 0;
  bool composing = false;  // GTK's module shows a preedit
  bool remaking = false;   // the composition is being made again; its old end is still to come
  guint remake_timer = 0;  // source making the composition again once a move has settled
};

struct ToplevelInputMethodClass {
  WebKitInputMethodContextClass parent_class;
};

G_DEFINE_TYPE(ToplevelInputMethod, toplevel_input_method, WEBKIT_TYPE_INPUT_METHOD_CONTEXT)

ToplevelInputMethod* self_of(WebKitInputMethodContext* context) {
  return G_TYPE_CHECK_INSTANCE_CAST(context, toplevel_input_method_get_type(), ToplevelInputMethod);
}

// A field whose keys must arrive as typed: never composed, never offered as
// candidates. The engine names a password field so (a PIN field is a
// password field to it), and fields for numbers and phone numbers (type
// number and tel; the page's fields for digits are tel fields, since the
// engine tells no inputmode of a text field): pinyin there turns a slipped
// letter into a composition that takes the following keys.
bool takes_keys_as_typed(ToplevelInputMethod* self) {
  switch (webkit_input_method_context_get_input_purpose(WEBKIT_INPUT_METHOD_CONTEXT(self))) {
    case WEBKIT_INPUT_PURPOSE_PASSWORD:
    case WEBKIT_INPUT_PURPOSE_DIGITS:
    case WEBKIT_INPUT_PURPOSE_NUMBER:
    case WEBKIT_INPUT_PURPOSE_PHONE: return true;
    default: return false;
  }
}

// The view's top-level widget while it is realized, else null.
GtkWidget* realized_toplevel_of(GtkWidget* view) {
  if (!view) return nullptr;
  GtkWidget* toplevel = gtk_widget_get_toplevel(view);
  if (!gtk_widget_is_toplevel(toplevel) || !gtk_widget_get_realized(toplevel)) return nullptr;
  return toplevel;
}

// ---- the keys of the open composition ---------------------------------------

// A key that may be given again: no modifier key alone and no shortcut, which
// could switch the input method or its mode instead of typing.
bool is_plain_key(const GdkEventKey* event) {
  constexpr auto kShortcut = GDK_CONTROL_MASK | GDK_MOD1_MASK | GDK_SUPER_MASK | GDK_META_MASK | GDK_HYPER_MASK;
  return !event->is_modifier && !(event->state & kShortcut);
}

bool same_key(const GdkEventKey* a, const GdkEventKey* b) {
  return a->type == b->type && a->keyval == b->keyval && a->hardware_keycode == b->hardware_keycode &&
         a->time == b->time;
}

// Whether the module has been given this very key before (it gives a key
// back as a new event that is the same key); if not, it is noted as given.
bool seen_before(ToplevelInputMethod* self, const GdkEventKey* event) {
  const ToplevelInputMethod::KeyId id{event->type, event->keyval, event->hardware_keycode, event->time};
  for (const auto& seen : self->seen_keys) {
    if (seen.type == id.type && seen.keyval == id.keyval && seen.keycode == id.keycode && seen.time == id.time) {
      return true;
    }
  }
  self->seen_keys[self->seen_next] = id;
  self->seen_next = (self->seen_next + 1) % G_N_ELEMENTS(self->seen_keys);
  return false;
}

void forget_composition_keys(ToplevelInputMethod* self) {
  if (self->composition_keys) g_ptr_array_set_size(self->composition_keys, 0);
}

// A module that answers later (ibus) keeps every key at first and gives
// back, as a new event, one it did not take: that key is no part of the
// composition (whatever the module then does with it).
void forget_given_back(ToplevelInputMethod* self, const GdkEventKey* event) {
  if (!self->composition_keys) return;
  for (guint i = 0; i < self->composition_keys->len; ++i) {
    if (same_key(&static_cast<GdkEvent*>(g_ptr_array_index(self->composition_keys, i))->key, event)) {
      g_ptr_array_remove_index(self->composition_keys, i);
      return;
    }
  }
}

// The key to GTK's module, and a copy of it (as it was before the module
// saw it, which may mark it) among the composition's keys if the module kept it.
gboolean filter_and_remember(ToplevelInputMethod* self, GtkIMContext* gtk, GdkEventKey* event) {
  const bool given_back = seen_before(self, event);
  if (given_back) forget_given_back(self, event);
  GdkEvent* copy = is_plain_key(event) && !given_back ? gdk_event_copy(reinterpret_cast<GdkEvent*>(event)) : nullptr;
  const gboolean kept = gtk_im_context_filter_keypress(gtk, event);
  if (!copy) return kept;
  if (!kept) {
    gdk_event_free(copy);
    return kept;
  }
  if (!self->composition_keys) {
    self->composition_keys = g_ptr_array_new_with_free_func(reinterpret_cast<GDestroyNotify>(gdk_event_free));
  }
  g_ptr_array_add(self->composition_keys, copy);
  return kept;
}

// ---- the cursor area ------------------------------------------------------

// The caret from the view's coordinates to the top-level window's.
void give_area(ToplevelInputMethod* self, int extra_width = 0) {
  if (!self->gtk || !self->client || !self->has_area || !self->view) return;
  int x = self->area.x, y = self->area.y;
  gtk_widget_translate_coordinates(self->view, gtk_widget_get_toplevel(self->view), x, y, &x, &y);
  GdkRectangle area{x, y, self->area.width + extra_width, self->area.height};
  gtk_im_context_set_cursor_location(self->gtk, &area);
}

// Whether the module's candidate window stays where it is when only the
// area changes: ibus's panel moves it with its next candidates, whether ibus
// is reached through its own module or through its XIM server.
bool candidates_stay_behind(ToplevelInputMethod* self) {
  const char* id = gtk_im_multicontext_get_context_id(GTK_IM_MULTICONTEXT(self->gtk));
  if (!id) return false;
  if (std::strcmp(id, "ibus") == 0) return true;
  const char* server = std::getenv("XMODIFIERS");
  return std::strcmp(id, "xim") == 0 && server && std::strstr(server, "@im=ibus") != nullptr;
}

// The open composition made again from its keys, with the area the window
// has now: the module drops it and composes it anew, showing the same
// candidates at the caret.
gboolean remake_composition(gpointer data) {
  auto* self = static_cast<ToplevelInputMethod*>(data);
  self->remake_timer = 0;
  if (!self->gtk_focused || !self->composing || !self->composition_keys || self->composition_keys->len == 0) {
    return G_SOURCE_REMOVE;
  }
  give_area(self);
  self->remaking = true;
  gtk_im_context_reset(self->gtk);
  for (guint i = 0; i < self->composition_keys->len; ++i) {
    // A copy: the module may mark the event it is given.
    GdkEvent* key = gdk_event_copy(static_cast<GdkEvent*>(g_ptr_array_index(self->composition_keys, i)));
    gtk_im_context_filter_keypress(self->gtk, &key->key);
    gdk_event_free(key);
  }
  return G_SOURCE_REMOVE;
}

// Once moves have stopped for this long: a drag moves the window many times
// a second, and each remake redraws the composition.
constexpr guint kRemakeAfterMs = 150;

gboolean give_area_again(gpointer data) {
  auto* self = static_cast<ToplevelInputMethod*>(data);
  self->area_again = 0;
  if (self->gtk_focused) {
    // A module that keeps an area equal to its last one to itself takes this
    // one; it differs in width only, which places nothing differently.
    give_area(self, 1);
    give_area(self);
    if (self->composing && candidates_stay_behind(self)) {
      if (self->remake_timer) g_source_remove(self->remake_timer);
      self->remake_timer = g_timeout_add(kRemakeAfterMs, remake_composition, self);
    }
  }
  return G_SOURCE_REMOVE;
}

// After a move, resize or show of the top-level window; one idle turn for a
// burst of them (a drag moves the window many times a second).
gboolean toplevel_changed(ToplevelInputMethod* self) {
  if (self->gtk_focused && self->has_area && !self->area_again) {
    self->area_again = g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, give_area_again, self, nullptr);
  }
  return FALSE;  // the window's own handlers run on
}

void watch_toplevel(ToplevelInputMethod* self, GtkWidget* toplevel) {
  if (self->toplevel == toplevel) return;
  if (self->toplevel) {
    g_signal_handlers_disconnect_by_data(self->toplevel, self);
    g_object_remove_weak_pointer(G_OBJECT(self->toplevel), reinterpret_cast<gpointer*>(&self->toplevel));
  }
  self->toplevel = toplevel;
  if (!toplevel) return;
  g_object_add_weak_pointer(G_OBJECT(toplevel), reinterpret_cast<gpointer*>(&self->toplevel));
  g_signal_connect_swapped(toplevel, "configure-event", G_CALLBACK(toplevel_changed), self);
  g_signal_connect_swapped(toplevel, "map-event", G_CALLBACK(toplevel_changed), self);
}

// ---- GTK's context ----------------------------------------------------------

void set_client(ToplevelInputMethod* self, GtkWidget* toplevel) {
  GdkWindow* window = toplevel ? gtk_widget_get_window(toplevel) : nullptr;
  if (self->client == window) return;
  watch_toplevel(self, toplevel);
  self->client = window;
  if (self->gtk) gtk_im_context_set_client_window(self->gtk, window);
}

void follow_view_toplevel(ToplevelInputMethod* self) { set_client(self, realized_toplevel_of(self->view)); }

GtkInputPurpose gtk_purpose(WebKitInputPurpose purpose) {
  switch (purpose) {
    case WEBKIT_INPUT_PURPOSE_DIGITS: return GTK_INPUT_PURPOSE_DIGITS;
    case WEBKIT_INPUT_PURPOSE_NUMBER: return GTK_INPUT_PURPOSE_NUMBER;
    case WEBKIT_INPUT_PURPOSE_PHONE: return GTK_INPUT_PURPOSE_PHONE;
    case WEBKIT_INPUT_PURPOSE_URL: return GTK_INPUT_PURPOSE_URL;
    case WEBKIT_INPUT_PURPOSE_EMAIL: return GTK_INPUT_PURPOSE_EMAIL;
    case WEBKIT_INPUT_PURPOSE_PASSWORD: return GTK_INPUT_PURPOSE_PASSWORD;
    case WEBKIT_INPUT_PURPOSE_FREE_FORM: break;
  }
  return GTK_INPUT_PURPOSE_FREE_FORM;
}

GtkInputHints gtk_hints(WebKitInputHints hints) {
  static constexpr std::pair<WebKitInputHints, GtkInputHints> kPairs[] = {
      {WEBKIT_INPUT_HINT_SPELLCHECK, GTK_INPUT_HINT_SPELLCHECK},
      {WEBKIT_INPUT_HINT_LOWERCASE, GTK_INPUT_HINT_LOWERCASE},
      {WEBKIT_INPUT_HINT_UPPERCASE_CHARS, GTK_INPUT_HINT_UPPERCASE_CHARS},
      {WEBKIT_INPUT_HINT_UPPERCASE_WORDS, GTK_INPUT_HINT_UPPERCASE_WORDS},
      {WEBKIT_INPUT_HINT_UPPERCASE_SENTENCES, GTK_INPUT_HINT_UPPERCASE_SENTENCES},
      {WEBKIT_INPUT_HINT_INHIBIT_OSK, GTK_INPUT_HINT_INHIBIT_OSK},
  };
  int out = GTK_INPUT_HINT_NONE;
  for (const auto& [ours, theirs] : kPairs) {
    if (hints & ours) out |= theirs;
  }
  return static_cast<GtkInputHints>(out);
}

void pass_purpose_and_hints(ToplevelInputMethod* self) {
  if (!self->gtk) return;
  auto* context = WEBKIT_INPUT_METHOD_CONTEXT(self);
  g_object_set(self->gtk, "input-purpose", gtk_purpose(webkit_input_method_context_get_input_purpose(context)),
               "input-hints", gtk_hints(webkit_input_method_context_get_input_hints(context)), nullptr);
}

// GTK's signals, told to the engine as its own.
void connect_gtk_signals(ToplevelInputMethod* self) {
  g_signal_connect_swapped(self->gtk, "preedit-start", CALLBACK(+[](ToplevelInputMethod* s) {
                             s->composing = true;
                             s->remaking = false;
                             g_signal_emit_by_name(s, "preedit-started");
                           }),
                           self);
  g_signal_connect_swapped(self->gtk, "preedit-changed", CALLBACK(+[](ToplevelInputMethod* s) {
                             g_signal_emit_by_name(s, "preedit-changed");
                           }),
                           self);
  g_signal_connect_swapped(self->gtk, "preedit-end", CALLBACK(+[](ToplevelInputMethod* s) {
                             s->composing = false;
                             // The end of the composition being made again keeps its keys.
                             if (!s->remaking) forget_composition_keys(s);
                             g_signal_emit_by_name(s, "preedit-finished");
                           }),
                           self);
  g_signal_connect(self->gtk, "commit", CALLBACK(+[](GtkIMContext*, const char* text, ToplevelInputMethod* s) {
                     if (!s->remaking) forget_composition_keys(s);
                     g_signal_emit_by_name(s, "committed", text);
                   }),
                   self);
  g_signal_connect(self->gtk, "retrieve-surrounding", CALLBACK(+[](GtkIMContext* gtk, ToplevelInputMethod* s) -> gboolean {
                     if (!s->surrounding) return FALSE;
                     gtk_im_context_set_surrounding(gtk, s->surrounding, -1, s->surrounding_cursor);
                     return TRUE;
                   }),
                   self);
  g_signal_connect(self->gtk, "delete-surrounding",
                   CALLBACK(+[](GtkIMContext*, int offset, int chars, ToplevelInputMethod* s) -> gboolean {
                     if (chars < 0) return FALSE;
                     g_signal_emit_by_name(s, "delete-surrounding", offset, static_cast<guint>(chars));
                     return TRUE;
                   }),
                   self);
}

// GTK's context, made with everything the engine has told this one so far.
GtkIMContext* gtk_context(ToplevelInputMethod* self) {
  if (self->gtk) return self->gtk;
  follow_view_toplevel(self);
  self->gtk = gtk_im_multicontext_new();
  connect_gtk_signals(self);
  gtk_im_context_set_use_preedit(self->gtk, self->use_preedit);
  pass_purpose_and_hints(self);
  if (self->client) gtk_im_context_set_client_window(self->gtk, self->client);
  if (self->surrounding) gtk_im_context_set_surrounding(self->gtk, self->surrounding, -1, self->surrounding_cursor);
  return self->gtk;
}

// GTK's context has the focus while a field that composes has it.
void pass_focus(ToplevelInputMethod* self) {
  const bool wanted = self->focused && !takes_keys_as_typed(self);
  if (wanted == self->gtk_focused) return;
  self->gtk_focused = wanted;
  forget_composition_keys(self);
  self->remaking = false;
  if (wanted) {
    follow_view_toplevel(self);
    gtk_im_context_focus_in(gtk_context(self));
    give_area(self);
    return;
  }
  // Into a field that takes keys as typed: nothing composed so far may follow the focus there.
  if (self->focused) gtk_im_context_reset(self->gtk);
  gtk_im_context_focus_out(self->gtk);
}

void toplevel_input_method_init(ToplevelInputMethod* self) {
  self->use_preedit = true;
  g_signal_connect(self, "notify::input-purpose", CALLBACK(+[](GObject* o, GParamSpec*, gpointer) {
                     auto* s = self_of(WEBKIT_INPUT_METHOD_CONTEXT(o));
                     pass_purpose_and_hints(s);
                     pass_focus(s);
                   }),
                   nullptr);
  g_signal_connect(self, "notify::input-hints", CALLBACK(+[](GObject* o, GParamSpec*, gpointer) {
                     pass_purpose_and_hints(self_of(WEBKIT_INPUT_METHOD_CONTEXT(o)));
                   }),
                   nullptr);
}

void toplevel_input_method_dispose(GObject* object) {
  auto* self = self_of(WEBKIT_INPUT_METHOD_CONTEXT(object));
  if (self->area_again) {
    g_source_remove(self->area_again);
    self->area_again = 0;
  }
  if (self->remake_timer) {
    g_source_remove(self->remake_timer);
    self->remake_timer = 0;
  }
  g_clear_pointer(&self->composition_keys, g_ptr_array_unref);
  watch_toplevel(self, nullptr);
  if (self->gtk) {
    g_signal_handlers_disconnect_by_data(self->gtk, self);
    gtk_im_context_set_client_window(self->gtk, nullptr);
    g_clear_object(&self->gtk);
  }
  self->client = nullptr;
  if (self->view) {
    g_signal_handlers_disconnect_by_data(self->view, self);
    g_object_remove_weak_pointer(G_OBJECT(self->view), reinterpret_cast<gpointer*>(&self->view));
    self->view = nullptr;
  }
  g_clear_pointer(&self->surrounding, g_free);
  G_OBJECT_CLASS(toplevel_input_method_parent_class)->dispose(object);
}

void get_preedit(WebKitInputMethodContext* c, gchar** text, GList** underlines, guint* cursor_offset) {
  gchar* preedit = nullptr;
  PangoAttrList* attributes = nullptr;
  int cursor = 0;
  if (GtkIMContext* gtk = self_of(c)->gtk) {
    gtk_im_context_get_preedit_string(gtk, &preedit, underlines ? &attributes : nullptr, &cursor);
  } else {
    preedit = g_strdup("");
  }
  if (underlines) {
    *underlines = nullptr;
    if (attributes) {
      // Underlines and their colours, with byte ranges turned into
      // character offsets as the engine counts them.
      const glong length = g_utf8_strlen(preedit, -1);
      PangoAttrIterator* it = pango_attr_list_get_iterator(attributes);
      do {
        if (!pango_attr_iterator_get(it, PANGO_ATTR_UNDERLINE)) continue;
        int start = 0, end = 0;
        pango_attr_iterator_range(it, &start, &end);
        const auto bytes = static_cast<int>(std::strlen(preedit));
        start = CLAMP(start, 0, bytes);
        end = CLAMP(end, start, bytes);
        const auto from = static_cast<guint>(MIN(g_utf8_pointer_to_offset(preedit, preedit + start), length));
        const auto to = static_cast<guint>(MIN(g_utf8_pointer_to_offset(preedit, preedit + end), length));
        WebKitInputMethodUnderline* line = webkit_input_method_underline_new(from, to);
        if (auto* color = reinterpret_cast<PangoAttrColor*>(pango_attr_iterator_get(it, PANGO_ATTR_UNDERLINE_COLOR))) {
          const GdkRGBA rgba{color->color.red / 65535.0, color->color.green / 65535.0, color->color.blue / 65535.0, 1.0};
          webkit_input_method_underline_set_color(line, &rgba);
        }
        *underlines = g_list_prepend(*underlines, line);
      } while (pango_attr_iterator_next(it));
      pango_attr_iterator_destroy(it);
      pango_attr_list_unref(attributes);
      *underlines = g_list_reverse(*underlines);
    }
  }
  if (cursor_offset) *cursor_offset = static_cast<guint>(MAX(cursor, 0));
  if (text) *text = preedit;
  else g_free(preedit);
}

void toplevel_input_method_class_init(ToplevelInputMethodClass* klass) {
  G_OBJECT_CLASS(klass)->dispose = toplevel_input_method_dispose;
  auto* im = WEBKIT_INPUT_METHOD_CONTEXT_CLASS(klass);
  im->set_enable_preedit = [](WebKitInputMethodContext* c, gboolean enabled) {
    auto* self = self_of(c);
    self->use_preedit = enabled;
    if (self->gtk) gtk_im_context_set_use_preedit(self->gtk, enabled);
  };
  im->get_preedit = get_preedit;
  im->filter_key_event = [](WebKitInputMethodContext* c, GdkEventKey* event) -> gboolean {
    auto* self = self_of(c);
    // Not filtered: the engine types the key itself.
    if (takes_keys_as_typed(self)) return FALSE;
    follow_view_toplevel(self);
    return filter_and_remember(self, gtk_context(self), event);
  };
  im->notify_focus_in = [](WebKitInputMethodContext* c) {
    auto* self = self_of(c);
    self->focused = true;
    pass_focus(self);
  };
  im->notify_focus_out = [](WebKitInputMethodContext* c) {
    auto* self = self_of(c);
    self->focused = false;
    pass_focus(self);
  };
  im->notify_cursor_area = [](WebKitInputMethodContext* c, int x, int y, int width, int height) {
    auto* self = self_of(c);
    self->area = {x, y, width, height};
    self->has_area = true;
    follow_view_toplevel(self);
    give_area(self);
  };
  im->notify_surrounding = [](WebKitInputMethodContext* c, const gchar* text, guint length, guint cursor_index,
                              guint selection_index) {
    (void)selection_index;  // GTK 3 has no selection in the surrounding text
    auto* self = self_of(c);
    // A length of -1 (as unsigned) means up to the text's end.
    const gsize bytes = !text ? 0 : static_cast<int>(length) < 0 ? std::strlen(text) : strnlen(text, length);
    g_free(self->surrounding);
    self->surrounding = g_strndup(text ? text : "", bytes);
    self->surrounding_cursor = static_cast<int>(MIN(cursor_index, bytes));
    if (self->gtk) gtk_im_context_set_surrounding(self->gtk, self->surrounding, -1, self->surrounding_cursor);
  };
  im->reset = [](WebKitInputMethodContext* c) {
    auto* self = self_of(c);
    forget_composition_keys(self);
    self->remaking = false;
    if (self->gtk) gtk_im_context_reset(self->gtk);
  };
}

}  // namespace

namespace {

// ibus's GTK module takes every key before any widget sees it (a key
// snooper) unless told not to, as it is for browsers. Keys must pass through
// the view's own context, as under every other module, so that the keys of a
// composition are known when it is made again after a move.
constexpr const char* kIbusSnooperOff = "IBUS_DISABLE_SNOOPER";
bool ibus_snooper_set_here = false;  // the value in our environment is ours, not the user's

}  // namespace

void set_input_module_environment() {
  if (ibus_snooper_set_here || std::getenv(kIbusSnooperOff) != nullptr) return;
  ::setenv(kIbusSnooperOff, "1", /*overwrite=*/1);
  ibus_snooper_set_here = true;
}

void keep_input_module_settings_out(GAppLaunchContext* launch) {
  if (ibus_snooper_set_here) g_app_launch_context_unsetenv(launch, kIbusSnooperOff);
}

void drop_input_module_environment() {
  if (!ibus_snooper_set_here) return;
  ::unsetenv(kIbusSnooperOff);
  ibus_snooper_set_here = false;
}

void use_toplevel_input_method(WebKitWebView* view) {
  auto* self = static_cast<ToplevelInputMethod*>(g_object_new(toplevel_input_method_get_type(), nullptr));
  self->view = GTK_WIDGET(view);
  g_object_add_weak_pointer(G_OBJECT(view), reinterpret_cast<gpointer*>(&self->view));
  // The window GTK's module is anchored on goes with the view's top-level
  // window: set once that is realized, dropped before it is destroyed.
  g_signal_connect_swapped(view, "realize", CALLBACK(+[](ToplevelInputMethod* s) { follow_view_toplevel(s); }), self);
  g_signal_connect_swapped(view, "unrealize", CALLBACK(+[](ToplevelInputMethod* s) { set_client(s, nullptr); }), self);
  g_signal_connect_swapped(view, "hierarchy-changed",
                           CALLBACK(+[](ToplevelInputMethod* s) { follow_view_toplevel(s); }), self);
  webkit_web_view_set_input_method_context(view, WEBKIT_INPUT_METHOD_CONTEXT(self));
  g_object_unref(self);
}

}  // namespace framework::gtk
