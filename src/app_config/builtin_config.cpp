/*
 * Turns the JSON texts built into the program into the records start-up uses. parse_app_config()
 * reads the product, window and updater settings and fills the update host into the endpoints.
 * resolve_authority() expands the capabilities' permission names into a table of commands with the
 * grants that allow them, and gathers scopes by plugin. Both read their texts through parse(),
 * share no state and can be called in either order.
 */
#include "app_config/builtin_config.hpp"

#include <functional>
#include <regex>
#include <set>
#include <stdexcept>

namespace app_config {
namespace {

using nlohmann::json;

// With exceptions off, broken text yields a discarded value, so one test covers both a syntax
// error and a document that is not an object.
json parse(std::string_view text, const char* what) {
  json doc = json::parse(text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) {
    throw std::runtime_error(std::string("built-in ") + what + " is not a JSON object");
  }
  return doc;
}

// Only the label must be present. A string where a number belongs throws a json exception, which
// parse_app_config() rewords.
framework::WindowDescription window_from(const json& w) {
  framework::WindowDescription d;
  d.label = w.at("label").get<std::string>();
  d.url = w.value("url", std::string("index.html"));
  d.title = w.value("title", std::string());
  d.width = w.value("width", 800.0);
  d.height = w.value("height", 600.0);
  // These four have no default here: where the key is missing, the description keeps its own
  // initial value.
  if (w.contains("minWidth")) d.min_width = w["minWidth"].get<double>();
  if (w.contains("minHeight")) d.min_height = w["minHeight"].get<double>();
  if (w.contains("x")) d.x = w["x"].get<double>();
  if (w.contains("y")) d.y = w["y"].get<double>();
  d.resizable = w.value("resizable", true);
  d.decorations = w.value("decorations", true);
  d.visible = w.value("visible", true);
  d.focus = w.value("focus", true);
  d.always_on_top = w.value("alwaysOnTop", false);
  d.skip_taskbar = w.value("skipTaskbar", false);
  d.center = w.value("center", false);
  d.create = w.value("create", true);
  return d;
}

// The search resumes after the inserted text, so a replacement that itself holds `from` cannot
// cause an endless loop. `from` must not be empty.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// "core:window:allow-set-size" -> "plugin:window|set_size";
// "opener:allow-open-url" -> "plugin:opener|open_url".
std::string command_of(const std::string& identifier) {
  const auto allow = identifier.find(":allow-");
  // The empty result tells expand() that the name is no command permission, and it throws.
  if (allow == std::string::npos) return {};
  std::string owner = identifier.substr(0, allow);
  if (owner.rfind("core:", 0) == 0) owner = owner.substr(5);
  std::string command = identifier.substr(allow + 7);
  for (char& c : command) {
    if (c == '-') c = '_';
  }
  return "plugin:" + owner + "|" + command;
}

// MAJOR.MINOR.PATCH with optional pre-release and build parts, no leading zeros.
bool is_semantic_version(const std::string& text) {
  static const std::regex version(
      R"(^(0|[1-9]\d*)\.(0|[1-9]\d*)\.(0|[1-9]\d*))"
      R"((-((0|[1-9]\d*|\d*[A-Za-z-][0-9A-Za-z-]*)(\.(0|[1-9]\d*|\d*[A-Za-z-][0-9A-Za-z-]*))*))?)"
      R"((\+[0-9A-Za-z-]+(\.[0-9A-Za-z-]+)*)?$)");
  return std::regex_match(text, version);
}

// scheme://host[:port][/path]
bool is_url(const std::string& text) {
  static const std::regex url(R"(^[A-Za-z][A-Za-z0-9+.-]*://[^/?#\s:@]+(:\d{1,5})?(/[^\s]*)?$)");
  return std::regex_match(text, url);
}

}  // namespace

AppConfig parse_app_config(std::string_view text, std::string_view update_host) {
  const json doc = parse(text, "application configuration");
  try {
    AppConfig config;
    config.product_name = doc.at("productName").get<std::string>();
    config.version = doc.at("version").get<std::string>();
    config.identifier = doc.at("identifier").get<std::string>();
    config.dev_url = doc.at("build").value("devUrl", std::string());
    config.frontend_dist = doc.at("build").value("frontendDist", std::string());
    // The catch below takes only json exceptions, so this error and the next leave with their own
    // wording.
    if (!is_semantic_version(config.version)) {
      throw std::runtime_error("built-in version " + config.version + " is not a semantic version");
    }
    if (!config.dev_url.empty() && !is_url(config.dev_url)) {
      throw std::runtime_error("built-in development address " + config.dev_url + " is not a URL");
    }
    config.window_declarations = doc.at("app").at("windows");
    for (const auto& w : config.window_declarations) config.windows.push_back(window_from(w));
    config.security = doc.at("app").value("security", json::object());
    config.bundle_icons = doc.at("bundle").value("icon", std::vector<std::string>{});
    config.plugin_settings = doc.value("plugins", json::object());
    // Trailing slashes go, so that an endpoint written as "{updater.host}/latest" does not end up
    // with a double one.
    std::string host(update_host);
    while (!host.empty() && host.back() == '/') host.pop_back();
    if (config.plugin_settings.contains("updater")) {
      // The reference reaches into plugin_settings, so the endpoints are filled in there as well
      // as in config.updater. With no "endpoints" key, indexing adds a null one and the loop makes
      // no pass.
      json& updater = config.plugin_settings["updater"];
      for (auto& endpoint : updater["endpoints"]) {
        endpoint = replace_all(endpoint.get<std::string>(), "{updater.host}", host);
        config.updater.endpoints.push_back(endpoint.get<std::string>());
      }
      config.updater.pubkey = updater.value("pubkey", std::string());
      config.updater.dialog = updater.value("dialog", false);
      config.updater.windows_install_mode = updater.value("windows", json::object()).value("installMode", std::string());
    }
    return config;
  } catch (const json::exception& error) {
    throw std::runtime_error(std::string("built-in application configuration is malformed: ") + error.what());
  }
}

framework::Authority resolve_authority(std::string_view permissions_text,
                                       const std::vector<std::string_view>& capability_texts) {
  const json catalogue = parse(permissions_text, "permission catalogue");
  const json& sets = catalogue.at("sets");
  framework::Authority authority;

  // Expands one permission identifier into commands, collecting set scopes.
  std::function<void(const std::string&, std::set<std::string>&, std::set<std::string>&, int)> expand =
      [&](const std::string& id, std::set<std::string>& commands, std::set<std::string>& scoped_sets, int depth) {
        // A set that names itself, directly or through others, would recurse without end; the
        // limit turns that into an error. Depth 0 is the capability's own entry.
        if (depth > 16) throw std::runtime_error("permission sets nest too deep at " + id);
        // The sets are searched first, so a name found there is expanded as a set even if it has
        // the form of a command.
        if (const auto it = sets.find(id); it != sets.end()) {
          if (it->contains("scope")) scoped_sets.insert(id);
          for (const auto& member : it->value("permissions", json::array())) {
            expand(member.get<std::string>(), commands, scoped_sets, depth + 1);
          }
          return;
        }
        const std::string command = command_of(id);
        if (command.empty()) throw std::runtime_error("unknown permission " + id);
        commands.insert(command);
      };

  for (const auto text : capability_texts) {
    const json capability = parse(text, "capability");
    framework::Grant grant;
    grant.local = capability.value("local", true);
    grant.windows = capability.value("windows", std::vector<std::string>{});
    grant.webviews = capability.value("webviews", std::vector<std::string>{});
    // Sets rather than lists: a command reached through several permissions of one capability gets
    // that capability's grant once. A second capability that reaches it adds a grant of its own.
    std::set<std::string> commands, scoped_sets;
    for (const auto& permission : capability.at("permissions")) {
      expand(permission.get<std::string>(), commands, scoped_sets, 0);
    }
    for (const auto& command : commands) authority.allowed[command].push_back(grant);
    for (const auto& id : scoped_sets) {
      const json& scope = sets.at(id).at("scope");
      // The part before the first colon is the key: a scope on "opener:default" goes to "opener".
      const std::string plugin = id.substr(0, id.find(':'));
      auto& entries = authority.global_scopes[plugin];
      for (const auto& e : scope.value("allow", json::array())) {
        // Several sets may allow the same address, which is listed once; deny entries are added as
        // they come.
        if (std::find(entries.allow.begin(), entries.allow.end(), e.at("url")) == entries.allow.end()) {
          entries.allow.push_back(e.at("url").get<std::string>());
        }
      }
      for (const auto& e : scope.value("deny", json::array())) entries.deny.push_back(e.at("url").get<std::string>());
    }
  }
  return authority;
}

}  // namespace app_config
