// The scheme server: our pages and files come from the embedded assets over
// the private scheme, and navigation never leaves it.

#include <cstdio>

#include "framework/gtk/gtk_app.hpp"
#include "framework/page_nonce.hpp"

namespace framework::gtk {

void serve_scheme(WebKitURISchemeRequest* request, gpointer data) {
  auto* runtime = static_cast<Runtime*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const Context& context = runtime->context();
  AssetResponse answer;
  if (context.serve_asset) {
    answer = context.serve_asset(uri ? uri : "");
  } else {
    answer = {500, "text/plain; charset=utf-8", "no embedded files", {}};
  }
  // The policy comes from the scheme server, so every page carries it
  // whatever the file: a script injected into a page cannot load or call out.
  std::string policy = context.content_security_policy;
  if (!context.page_nonce_placeholder.empty()) {
    stamp_page_nonce(answer, policy, context.page_nonce_placeholder, draw_page_nonce());
  }
  auto* bytes = g_bytes_new(answer.body.data(), answer.body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(answer.body.size()));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(answer.status), nullptr);
  // The headers replace every header, Content-Type included.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", answer.content_type.c_str());
  for (const auto& [name, value] : answer.headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
  if (!policy.empty()) soup_message_headers_replace(headers, "Content-Security-Policy", policy.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_response_set_content_type(response, answer.content_type.c_str());
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    // Pages never open windows of their own; links go to the link opener.
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  // Nothing else, about:blank and about:srcdoc included: a blank document
  // in the window would have no bridge and no way back, and the page has
  // no frames that would need one.
  if (on_our_scheme(uri)) return FALSE;
  std::fputs("[framework] refused a navigation away from the application's pages\n", stderr);
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

}  // namespace framework::gtk
