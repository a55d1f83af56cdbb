// The framework's own modules: app (identity queries), event (events between
// pages), window (the calling or a named window).

#include <atomic>
#include <cmath>

#include "framework/plugins.hpp"
#include "framework/runtime.hpp"

namespace framework {
namespace {

using ojson = nlohmann::ordered_json;

void not_found(const PluginCall& call, CommandResponder& responder) {
  responder.reject("Command " + call.full_name + " not found");
}

// Answers from the runtime's context or with a constant and keeps no state of its own.
Plugin app_plugin() {
  return {"app",
          [](Runtime& runtime, const PluginCall& call, CommandResponder responder) {
            const auto& ctx = runtime.context();
            if (call.command == "version") return responder.resolve(ctx.package.version);
            if (call.command == "name") return responder.resolve(ctx.package.name);
            if (call.command == "identifier") return responder.resolve(ctx.identifier);
            if (call.command == "framework_version") return responder.resolve("1.0.0");
            if (call.command == "bundle_type") return responder.resolve(nullptr);
            // Accepted so that the page's call succeeds, but nothing is recorded.
            if (call.command == "register_listener" || call.command == "remove_listener") {
              return responder.resolve(nullptr);
            }
            not_found(call, responder);
          },
          {}};
}

// Event names: letters, digits, '-', '/', ':' and '_'.
bool valid_event_name(const nlohmann::json& name) {
  if (!name.is_string()) return false;
  const auto& text = name.get_ref<const std::string&>();
  if (text.empty()) return false;
  // Bytes are read as unsigned because std::isalnum is undefined for negative values. As an
  // example, "tray/open" passes and "tray.open" fails at the dot.
  for (unsigned char c : text) {
    if (!(std::isalnum(c) || c == '-' || c == '/' || c == ':' || c == '_')) return false;
  }
  return true;
}

// Takes a target either as plain text, "main", or as an object, {"label": "main"}. Any other shape
// gives an empty string, which emit_to treats as invalid.
std::string target_label(const nlohmann::json& target) {
  if (target.is_string()) return target.get<std::string>();
  if (target.is_object() && target.contains("label") && target["label"].is_string()) {
    return target["label"].get<std::string>();
  }
  return {};
}

Plugin event_plugin() {
  // Held through a shared pointer because an atomic cannot be copied while the handler, a
  // std::function, must be: copies of the handler then draw from one counter and no id is given
  // twice.
  auto next_id = std::make_shared<std::atomic<long long>>(1);
  return {"event",
          [next_id](Runtime& runtime, const PluginCall& call, CommandResponder responder) {
            const auto& args = call.args;
            const nlohmann::json event = args.value("event", nlohmann::json());
            // The name is checked before the command, so listen and unlisten need a valid one too,
            // and an unknown command with a bad name gets this message rather than "not found". A
            // missing name arrives here as null and fails.
            if (!valid_event_name(event)) {
              return responder.reject(
                  "invalid event name: only letters, digits, '-', '/', ':' and '_' are allowed");
            }
            // A missing payload is sent as null. The contains test must come first, since indexing
            // a const object with an absent key is undefined.
            const ojson payload = args.contains("payload") ? ojson(args["payload"]) : ojson(nullptr);
            if (call.command == "emit") {
              runtime.emit_all(event.get<std::string>(), payload);
              return responder.resolve(nullptr);
            }
            if (call.command == "emit_to") {
              const std::string label = target_label(args.value("target", nlohmann::json()));
              if (label.empty()) return responder.reject("invalid event target: expected a window label");
              runtime.emit_to(label, event.get<std::string>(), payload);
              return responder.resolve(nullptr);
            }
            // Every event reaches every page; the page keeps its own listeners,
            // so listening needs no record here beyond an id.
            if (call.command == "listen") return responder.resolve(next_id->fetch_add(1));
            if (call.command == "unlisten") return responder.resolve(nullptr);
            not_found(call, responder);
          },
          {}};
}

// The type test runs first because get would throw on a string.
bool finite_number(const nlohmann::json& j) { return j.is_number() && std::isfinite(j.get<double>()); }

ojson monitor_json(const MonitorInfo& m) {
  ojson out = ojson::object();
  out["name"] = m.name;
  out["position"] = {{"x", m.x}, {"y", m.y}};
  out["size"] = {{"width", m.width}, {"height", m.height}};
  out["scaleFactor"] = m.scale;
  return out;
}

// Works in three stages: commands that need no window, then the lookup of the target window, then
// one chain of actions and queries. An action falls out of the chain to the shared null answer at
// the end, while a query returns its own value from the last branch.
Plugin window_plugin() {
  return {"window", [](Runtime& runtime, const PluginCall& call, CommandResponder responder) {
            const auto& args = call.args;
            if (call.command == "get_all_windows") {
              ojson labels = ojson::array();
              for (const auto& label : runtime.window_labels()) labels.push_back(label);
              return responder.resolve(labels);
            }
            if (call.command == "available_monitors" || call.command == "primary_monitor") {
              auto& b = runtime.backend();
              // The backend may offer no monitor hook; the list is then empty, and primary_monitor
              // answers null.
              const auto monitors = b.monitors ? b.monitors() : std::vector<MonitorInfo>{};
              if (call.command == "primary_monitor") {
                // The first monitor in the backend's list counts as the primary one.
                return responder.resolve(monitors.empty() ? ojson(nullptr) : monitor_json(monitors.front()));
              }
              ojson list = ojson::array();
              for (const auto& m : monitors) list.push_back(monitor_json(m));
              return responder.resolve(list);
            }
            // A command acts on the calling window unless its arguments name another by label.
            std::string label = call.window_label;
            if (args.contains("label") && args["label"].is_string()) label = args["label"].get<std::string>();
            Window* window = runtime.window(label);
            // This comes before the command name is looked at, so below here window is never null,
            // and an unknown command for an absent window reports the window.
            if (!window) return responder.reject("window not found: " + label);
            auto& b = runtime.backend();
            // Asks the backend anew at each call, so actions that need no geometry cost no query.
            // Without the hook the default WindowGeometry stands in.
            const auto geometry = [&] { return b.geometry ? b.geometry(label) : WindowGeometry{}; };
            // Returns false and leaves out untouched when value is missing or not a boolean, so
            // the number 1 or the text "true" is refused.
            const auto boolean_arg = [&](bool& out) {
              if (!args.contains("value") || !args["value"].is_boolean()) return false;
              out = args["value"].get<bool>();
              return true;
            };
            const std::string& c = call.command;
            // Each action branch only acts and does not answer. Dragging and toggling go straight
            // to the backend, and when that hook is absent the command does nothing and still
            // answers null.
            if (c == "show") window->show();
            else if (c == "hide") window->hide();
            else if (c == "close") window->close();
            else if (c == "minimize") window->minimize();
            else if (c == "unminimize") window->unminimize();
            else if (c == "center") window->center();
            else if (c == "set_focus") window->focus();
            else if (c == "start_dragging") { if (b.start_dragging) b.start_dragging(label); }
            else if (c == "internal_toggle_maximize") { if (b.toggle_maximize) b.toggle_maximize(label); }
            else if (c == "set_always_on_top" || c == "set_decorations") {
              bool on = false;
              if (!boolean_arg(on)) return responder.reject("invalid args for " + call.full_name + ": value must be a boolean");
              if (c == "set_always_on_top") window->set_always_on_top(on);
              else window->set_decorations(on);
            } else if (c == "set_size" || c == "set_position") {
              // {width, height} or {x, y}, in logical points unless unit is "physical".
              const char* k1 = c == "set_size" ? "width" : "x";
              const char* k2 = c == "set_size" ? "height" : "y";
              // Presence is tested before the values are read, for the same reason as with the
              // event payload; both numbers must pass before the window is touched.
              if (!args.contains(k1) || !args.contains(k2) || !finite_number(args[k1]) || !finite_number(args[k2])) {
                return responder.reject("invalid args for " + call.full_name + ": expected numbers " + k1 + " and " + k2);
              }
              double v1 = args[k1].get<double>(), v2 = args[k2].get<double>();
              if (args.value("unit", std::string("logical")) == "physical") {
                // Physical pixels become logical points: a width of 1600 at scale 2 gives 800. A
                // scale of zero or less counts as 1, which avoids dividing by zero.
                const double scale = geometry().scale > 0 ? geometry().scale : 1;
                v1 /= scale;
                v2 /= scale;
              }
              if (c == "set_size") {
                // Only sizes must be positive. A position may be negative, as it can be for a
                // window on a monitor left of the origin.
                if (v1 <= 0 || v2 <= 0) return responder.reject("invalid args for " + call.full_name + ": size must be positive");
                window->set_size({v1, v2});
              } else {
                window->set_position(v1, v2);
              }
            } else {
              // One snapshot serves the query below, so paired values such as width and height
              // belong to the same moment.
              const auto g = geometry();
              if (c == "scale_factor") return responder.resolve(g.scale);
              if (c == "inner_size") return responder.resolve({{"width", g.width}, {"height", g.height}});
              if (c == "outer_size") return responder.resolve({{"width", g.outer_width}, {"height", g.outer_height}});
              // Both names give the same point, as the geometry holds a single position.
              if (c == "inner_position" || c == "outer_position") return responder.resolve({{"x", g.x}, {"y", g.y}});
              if (c == "is_visible") return responder.resolve(g.visible);
              if (c == "is_focused") return responder.resolve(g.focused);
              if (c == "is_minimized") return responder.resolve(g.minimized);
              if (c == "is_maximized") return responder.resolve(g.maximized);
              if (c == "is_fullscreen") return responder.resolve(false);
              if (c == "is_always_on_top") return responder.resolve(g.always_on_top);
              if (c == "is_decorated") return responder.resolve(g.decorated);
              // Fixed answers, given without asking the backend.
              if (c == "is_resizable" || c == "is_maximizable" || c == "is_minimizable" ||
                  c == "is_closable" || c == "is_enabled") {
                return responder.resolve(true);
              }
              if (c == "title") {
                const auto* d = runtime.window_description(label);
                // A window without a description has an empty title rather than an error.
                return responder.resolve(d ? d->title : std::string());
              }
              if (c == "theme") return responder.resolve("dark");
              if (c == "current_monitor") {
                // Null covers both a missing hook and a window for which the backend names no
                // monitor.
                const auto m = b.current_monitor ? b.current_monitor(label) : std::nullopt;
                return responder.resolve(m ? monitor_json(*m) : ojson(nullptr));
              }
              // The return matters: falling through would answer the same call a second time with
              // null.
              return not_found(call, responder);
            }
            responder.resolve(nullptr);
          },
          {}};
}

}  // namespace

// Each call builds new plugins, so a second event plugin would count its listener ids from 1
// again.
std::vector<Plugin> core_plugins() { return {app_plugin(), event_plugin(), window_plugin()}; }

}  // namespace framework
