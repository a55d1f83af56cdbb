// The page's title is cut in the page, before the web engine copies it: each
// title change travels whole to the window's process and is kept there twice
// (the engine's copy and the view's), so a page that sets a title of a
// gigabyte would cost the window's process gigabytes.

#include <string>

#include "framework/gtk/gtk_app.hpp"

namespace framework::gtk {
namespace {

// Runs in the page's world of the top frame before any page script: the
// ways a script sets the title text take a cut text (the limit is UTF-16
// code units; a cut never splits a surrogate pair).
constexpr const char* kTitleLimitScript = R"js((() => {
  const limit = __LIMIT__;
  const apply = Reflect.apply;
  const describe = Object.getOwnPropertyDescriptor;
  const define = Object.defineProperty;
  const toText = String;
  const slice = String.prototype.slice;
  const codeAt = String.prototype.charCodeAt;
  const TitleElement = HTMLTitleElement;
  const cut = (value) => {
    const text = toText(value);
    if (text.length <= limit) return text;
    const last = apply(codeAt, text, [limit - 1]);
    return apply(slice, text, [0, last >= 0xd800 && last <= 0xdbff ? limit - 1 : limit]);
  };
  const guard = (proto, key, onlyTitles) => {
    const own = describe(proto, key);
    if (!own || !own.set) return;
    define(proto, key, {
      get: own.get,
      set(value) {
        apply(own.set, this, [!onlyTitles || this instanceof TitleElement ? cut(value) : value]);
      },
      enumerable: own.enumerable,
      configurable: false,
    });
  };
  guard(Document.prototype, "title", false);
  guard(TitleElement.prototype, "text", false);
  guard(Node.prototype, "textContent", true);
  guard(HTMLElement.prototype, "innerText", true);
  guard(Element.prototype, "innerHTML", true);
})();)js";

}  // namespace

std::string page_title_limit_script() {
  std::string script = kTitleLimitScript;
  const std::string key = "__LIMIT__";
  script.replace(script.find(key), key.size(), std::to_string(kMaxPageTitleLength));
  return script;
}

}  // namespace framework::gtk
