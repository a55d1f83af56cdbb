#include "app_config/context.hpp"

#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <utility>

#include "app_config/app_home.hpp"
#include "app_config/builtin_config.hpp"
#include "app_config/demo_start.hpp"
#include "app_config/setting_registry.hpp"
#include "app_config/settings.hpp"

namespace app_config {

const std::vector<unsigned char>& default_window_icon() {
  // A drawn mark rather than a decoded file: a rising bar chart in the brand
  // red on a dark rounded square.
  static const std::vector<unsigned char> icon = [] {
    std::vector<unsigned char> rgba(32 * 32 * 4, 0);
    for (int y = 0; y < 32; ++y) {
      for (int x = 0; x < 32; ++x) {
        unsigned char* p = &rgba[(y * 32 + x) * 4];
        const int dx = x < 4 ? 4 - x : x > 27 ? x - 27 : 0;
        const int dy = y < 4 ? 4 - y : y > 27 ? y - 27 : 0;
        if (dx * dx + dy * dy > 16) continue;  // rounded corners
        p[0] = 0x1b, p[1] = 0x1f, p[2] = 0x27, p[3] = 0xff;
        const int bar = (x - 6) / 7;  // three bars
        const int within = (x - 6) % 7;
        if (x >= 6 && bar < 3 && within < 5 && y >= 24 - bar * 6 - 6 && y < 26) {
          p[0] = 0xf2, p[1] = 0x3d, p[2] = 0x4f;
        }
      }
    }
    return rgba;
  }();
  return icon;
}

namespace {

constexpr const char* kTlsCaFileKey = "tls.ca_file";

// "https://127.0.0.1:8443" -> "127.0.0.1", "http://[::1]:80" -> "::1".
std::string host_of_origin(std::string_view origin) {
  auto rest = origin.substr(origin.find("://") + 3);
  if (!rest.empty() && rest.front() == '[') return std::string(rest.substr(1, rest.find(']') - 1));
  return std::string(rest.substr(0, rest.find(':')));
}

}  // namespace

bool is_application_id(std::string_view id) {
  // D-Bus well-known name rules: two or more dot-separated elements of
  // letters, digits, "_" and "-", none empty or starting with a digit.
  if (id.empty() || id.size() > 255) return false;
  std::size_t elements = 0;
  std::size_t start = 0;
  while (start <= id.size()) {
    const auto dot = id.find('.', start);
    const auto element = id.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (element.empty() || (element[0] >= '0' && element[0] <= '9')) return false;
    for (const char c : element) {
      const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                           c == '-';
      if (!allowed) return false;
    }
    ++elements;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return elements >= 2;
}

std::string application_id(const std::string& configured) {
  const char* chosen = std::getenv(kApplicationIdVariable);
  if (!chosen || !*chosen) return configured;
  if (!is_application_id(chosen)) {
    throw std::runtime_error(std::string(kApplicationIdVariable) + " is not an application id: " + quoted_setting_text(chosen));
  }
  return chosen;
}

std::string display_name(const std::string& product_name, std::string_view identifier) {
  return is_demo_identifier(identifier) ? product_name + " 演示" : product_name;
}

framework::Context build_app_context(EmbeddedAssets assets, const Settings& settings) {
  const auto& texts = builtin_config_texts();
  const AppConfig config = parse_app_config(texts.at("app"), settings.get(kUpdateHostKey, kUpdateHostDefault));

  framework::Context context;
  context.identifier = application_id(config.identifier);
  context.package = {config.product_name, config.version, "tavelund"};
  context.display_name = display_name(config.product_name, context.identifier);
  const AppFolders folders = app_folders();
  context.data_home = folders.data.string();
  context.cache_home = folders.cache.string();
  context.windows = config.windows;
  // A window titled with the product's name takes the instance's, so that a
  // task bar tells the demo's window from the usual one.
  for (auto& window : context.windows) {
    if (window.title == config.product_name) window.title = context.display_name;
  }
  context.plugin_settings = config.plugin_settings;
  std::vector<std::string_view> capabilities;
  for (const auto& [name, text] : texts) {
    if (name.rfind("capabilities/", 0) == 0) capabilities.push_back(text);
  }
  context.authority = resolve_authority(texts.at("permissions"), capabilities);
  auto store = std::make_shared<const EmbeddedAssets>(std::move(assets));
  context.serve_asset = [store](const std::string& uri) { return serve_asset(*store, uri); };
  context.default_window_icon_rgba = default_window_icon();
  context.shell_values["accountBaseUrl"] = settings.base_url(kAccountBaseUrlKey, kAccountBaseUrlDefault);
  // As the updater endpoints take it: start-up has already refused a bad value.
  context.shell_values["updateHost"] = settings.get(kUpdateHostKey, kUpdateHostDefault);
  const auto origins = page_service_origins(settings);
  context.content_security_policy = content_security_policy(origins);
  context.page_nonce_placeholder = kPageNoncePlaceholder;
  // The trust named for the market (tls.ca_file) also lets pages load from
  // the loopback services they contact (a local update host's support
  // image); never from any other host.
  context.page_certificates_file = settings.get(kTlsCaFileKey, "");
  if (!context.page_certificates_file.empty()) {
    for (const auto& origin : origins) {
      if (is_loopback_url(origin)) context.page_certificate_hosts.push_back(host_of_origin(origin));
    }
  }
  return context;
}

std::string content_security_policy(const std::vector<std::string>& service_origins) {
  // Scripts, styles and fonts only from our own files, and style elements
  // only with the nonce of this load of the page; connections and images
  // from our files and the services the page itself contacts (the support
  // image lives on the update host). The page has no frames.
  const std::string own = framework::kOrigin;
  std::string services;
  for (const auto& origin : service_origins) services += " " + origin;
  const std::pair<const char*, std::string> directives[] = {
      {"default-src", own},
      {"script-src", own},
      {"style-src", own + " 'nonce-" + kPageNoncePlaceholder + "'"},
      {"font-src", own},
      {"img-src", own + " data: blob:" + services},
      {"connect-src", own + services},
      {"frame-src", "'none'"},
      {"child-src", "'none'"},
      {"object-src", "'none'"},
      {"base-uri", "'none'"},
      {"form-action", "'none'"},
  };
  std::string policy;
  for (const auto& [name, sources] : directives) {
    if (!policy.empty()) policy += "; ";
    policy += std::string(name) + " " + sources;
  }
  return policy;
}

}  // namespace app_config
