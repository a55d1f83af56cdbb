// Link opener: hands web, mail and phone links to the system's default
// handler, never through a shell, and only within the plugin's URL scope.

#include <cctype>
#include <string>
#include <string_view>

#include "framework/plugins.hpp"
#include "framework/runtime.hpp"

namespace framework {
namespace {

char lower_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The name of one query field, percent-decoded and in ASCII lower case.
std::string field_name(std::string_view field) {
  const std::string_view raw = field.substr(0, field.find('='));
  std::string name;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '%' && i + 2 < raw.size() && std::isxdigit(static_cast<unsigned char>(raw[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(raw[i + 2]))) {
      name += lower_ascii(static_cast<char>(std::stoi(std::string(raw.substr(i + 1, 2)), nullptr, 16)));
      i += 2;
    } else {
      name += lower_ascii(raw[i]);
    }
  }
  return name;
}

// Some mail clients attach the local file a mailto link names in its
// "attach" or "attachment" field: such a link is never opened.
bool mail_link_attaches_files(std::string_view url) {
  if (url.rfind("mailto:", 0) != 0) return false;
  const auto query = url.find('?');
  if (query == std::string_view::npos) return false;
  std::string_view rest = url.substr(query + 1);
  while (!rest.empty()) {
    const auto amp = rest.find('&');
    const std::string name = field_name(rest.substr(0, amp));
    if (name == "attach" || name == "attachment") return true;
    if (amp == std::string_view::npos) break;
    rest.remove_prefix(amp + 1);
  }
  return false;
}

// A primary-button click on a link to a web, mail or phone address that asks
// for a new browsing context (target _blank, or Ctrl or Shift held; not with
// Meta or Alt, not when the page cancelled it) goes to the system's handler.
// Listens on window in the bubble phase so the page's own handlers run first.
constexpr const char* kLinkScript = R"js((() => {
  const external = /^(https?:|mailto:|tel:)/i;
  window.addEventListener("click", (event) => {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
    const start = event.target;
    const link = start && typeof start.closest === "function" ? start.closest("a[href]") : null;
    if (!link) return;
    const url = link.href;
    if (!external.test(url)) return;
    if (!(link.target === "_blank" || event.ctrlKey || event.shiftKey)) return;
    event.preventDefault();
    const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.tavelund;
    if (handler) handler.postMessage({ cmd: "plugin:opener|open_url", args: { url } }).catch(() => {});
  });
})();)js";

}  // namespace

Plugin opener_plugin(bool intercept_links) {
  Plugin plugin{"opener",
                [](Runtime& runtime, const PluginCall& call, CommandResponder responder) {
                  if (call.command == "open_url") {
                    const auto url = call.args.value("url", nlohmann::json());
                    if (!url.is_string()) return responder.reject("invalid args for open_url: url must be a text");
                    const std::string& text = url.get_ref<const std::string&>();
                    if (!runtime.context().authority.in_scope("opener", text)) {
                      return responder.reject("Not allowed to open url " + text);
                    }
                    if (mail_link_attaches_files(text)) {
                      return responder.reject("Not allowed to open url " + text + ": a mail link may not attach files");
                    }
                    auto& b = runtime.backend();
                    const auto launched =
                        b.launch_uri ? b.launch_uri(text) : base::Result<void>::fail("no opener available");
                    if (!launched) return responder.reject("Failed to open url " + text + ": " + launched.error());
                    return responder.resolve(nullptr);
                  }
                  if (call.command == "reveal_item_in_dir") {
                    // The scope holds no path entry, so no path may be revealed.
                    return responder.reject("Not allowed to reveal path");
                  }
                  if (call.command == "open_path") return responder.reject("Not allowed to open path");
                  responder.reject("Command " + call.full_name + " not found");
                },
                {}};
  if (intercept_links) plugin.page_scripts.push_back(kLinkScript);
  return plugin;
}

}  // namespace framework
