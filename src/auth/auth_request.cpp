/*
 * Admits a page's call, builds one transfer from it and turns the reply into a command outcome.
 * auth_request_command upper-cases the method, matches it and the path against the whitelist, and
 * only then joins the base URL with the whitelist's own copy of the path. The scheme and the CA
 * file are checked before the body and headers are added and perform_transfer runs. A failed
 * transfer is rejected with a text naming its stage, while a completed one resolves whatever its
 * HTTP status.
 */
#include "auth/auth_request.hpp"

#include <array>
#include <fstream>

#include <nlohmann/json.hpp>

#include "app_config/builtin_config.hpp"
#include "app_config/settings.hpp"
#include "auth/auth_transfer.hpp"
#include "framework/json_depth.hpp"
#include "market_core/charset.hpp"
#include "text/text.hpp"

namespace auth {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;
using framework::CommandOutcome;

struct WhitelistEntry {
  std::string_view path;
  std::array<std::string_view, 2> methods;  // an empty slot is unused
};

// Paths are compared whole and case-sensitively, so "/auth/me/" and "/auth/me?x=1" are both
// refused. The array size has to grow with a new row, or the table does not compile.
constexpr std::array<WhitelistEntry, 11> kWhitelist{{
    {"/auth/me", {"GET", ""}},
    {"/watchlist", {"GET", "PUT"}},
    {"/auth/login", {"POST", ""}},
    {"/auth/signup", {"POST", ""}},
    {"/auth/signin", {"POST", ""}},
    {"/auth/register", {"POST", ""}},
    {"/auth/sms/send", {"POST", ""}},
    {"/auth/activity", {"POST", ""}},
    {"/auth/login-sms", {"POST", ""}},
    {"/auth/bind-phone", {"POST", ""}},
    {"/auth/reset-password", {"POST", ""}},
}};

ordered_json unreachable_body() {
  ordered_json body;
  body["error"] = "SERVICE_UNREACHABLE";
  body["message"] = "网络繁忙，请稍后重试";
  return body;
}

ordered_json reply_body(const TransferResult& reply) {
  const auto text = market::decode_body(reply.body, reply.content_type, "utf-8");
  // Deeper than any reply the service sends: not usable JSON, like a page.
  auto parsed = framework::parse_json_or_discarded<ordered_json>(text);
  // An HTML error page ends here: the caller still resolves with the real status, for example 502,
  // beside this substitute body.
  if (parsed.is_discarded()) return unreachable_body();
  return parsed;
}

// A missing key and a value of another type both give "". A numeric accessToken therefore counts
// as no token, and a numeric path fails the whitelist.
std::string text_or_empty(const json& args, const char* key) {
  const auto it = args.find(key);
  if (it == args.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

}  // namespace

AuthRequestOptions auth_request_options(const app_config::Settings& settings) {
  AuthRequestOptions options;
  options.base_url = settings.base_url(app_config::kAccountBaseUrlKey, app_config::kAccountBaseUrlDefault);
  options.ca_file = settings.get("tls.ca_file", "");
  return options;
}

NormalizedPath normalize_auth_path(std::string_view path, std::string_view method) {
  for (const auto& entry : kWhitelist) {
    if (entry.path != path) continue;
    for (const auto allowed : entry.methods) {
      // Without the emptiness test, an empty method would match the unused slot of a one-method
      // row.
      if (!allowed.empty() && allowed == method) return {true, std::string(entry.path)};
    }
    break;
  }
  return {false, "unsupported auth request: " + std::string(method) + " " + std::string(path)};
}

CommandOutcome auth_request_command(const json& values, const AuthRequestOptions& options) {
  const json& args = values.at("args");
  const auto method_it = args.find("method");
  // A missing or null method means POST. Upper-casing lets "get" match the table's "GET".
  const std::string method =
      text::ascii_upper(method_it == args.end() || method_it->is_null() ? "POST" : method_it->get<std::string>());
  const auto normalized = normalize_auth_path(text_or_empty(args, "path"), method);
  if (!normalized.ok) return CommandOutcome::rejected(normalized.value);

  const std::string url = options.base_url + normalized.value;
  TransferRequest request;
  request.method = method;
  request.url = url;
  request.user_agent = options.user_agent;
  request.ca_file = options.ca_file;
  request.timeout = options.timeout;
  request.body_cap = options.body_cap;

  // The base URL is checked at start-up too; the proxy refuses plain http to
  // anything but a loopback host whatever it is given.
  const bool https = url.starts_with("https://");
  request.allow_plain_http = !https && app_config::is_loopback_url(url);
  if (!https && !request.allow_plain_http) {
    return CommandOutcome::rejected("auth client build failed: only https is allowed for " + options.base_url);
  }
  // Opened only to see that it can be read, so that the rejection names the file; libcurl opens it
  // again by its path.
  if (!options.ca_file.empty() && !std::ifstream(options.ca_file, std::ios::binary)) {
    return CommandOutcome::rejected("auth client build failed: CA file " + options.ca_file + " cannot be read");
  }

  if (method != "GET") {
    const auto body_it = args.find("body");
    request.has_body = true;
    // A missing body goes out as the JSON text null, and a string body keeps its JSON quotes.
    request.body = body_it == args.end() ? std::string("null") : body_it->dump();
    request.headers.emplace_back("Content-Type", "application/json");
  }
  const std::string token = text_or_empty(args, "accessToken");
  if (!token.empty()) request.headers.emplace_back("Authorization", "Bearer " + token);

  const TransferResult reply = perform_transfer(request);
  switch (reply.outcome) {
    case TransferOutcome::Build:
      return CommandOutcome::rejected("auth client build failed: " + reply.error);
    case TransferOutcome::Send:
      return CommandOutcome::rejected("auth request failed: " + url + ": " + reply.error);
    case TransferOutcome::Read:
      return CommandOutcome::rejected("auth response read failed: " + url + ": " + reply.error);
    case TransferOutcome::Ok:
      break;
  }
  ordered_json result;
  // The header parser stops at four digits, so the status is at most 9999 and fits 16 bits.
  result["status"] = static_cast<std::uint16_t>(reply.status);
  result["body"] = reply_body(reply);
  return CommandOutcome::resolved(std::move(result));
}

}  // namespace auth
