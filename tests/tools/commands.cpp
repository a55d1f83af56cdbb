// The command table of market-cli: the shell's table, then the tool-only
// commands. To add a tool-only command of the form
// `framework::CommandOutcome f(market::MarketState&, const nlohmann::json&)`,
// add one line to `tool_commands`.

#include "tools/commands.hpp"

#include "app_config/settings.hpp"
#include "market_core/state.hpp"
#include "market_core/security_identity.hpp"
#include "quotes/json_values.hpp"
#include "market_core/types.hpp"
#include "notification/navigation_state.hpp"
#include "shell/close_behavior.hpp"
#include "shell/command_table.hpp"
#include "shell/dispatcher.hpp"
#include "quotes/http.hpp"
#include "quotes/provider_settings.hpp"

namespace tavelund::tools {
namespace {

using framework::CommandOutcome;
using nlohmann::json;

// A missing key and a value of another type, null included, both give the fallback without an
// error. Args that are not an object have no keys, so they give it too.
std::string text_arg(const json& args, const char* key, const char* fallback = "") {
  const auto it = args.find(key);
  return it != args.end() && it->is_string() ? it->get<std::string>() : std::string(fallback);
}

// One provider fetch with the quote client: {url, referer?, label?}; the
// referer defaults to the Eastmoney web origin setting.
CommandOutcome raw_fetch(market::MarketState& state, const json& args, quotes::FetchKind kind) {
  const auto url = text_arg(args, "url");
  // An absent, non-text or empty url ends here, before the settings are read or a request is made.
  if (url.empty()) return CommandOutcome::rejected("args need a \"url\" text");
  std::string referer = text_arg(args, "referer");
  if (referer.empty()) referer = quotes::setting_url(state.settings, quotes::kEastmoneyWebOrigin);
  // The size limit follows the kind: structured JSON has its own, the other three kinds share the
  // quote limit.
  quotes::FetchTarget fetch_target{kind, url, referer, text_arg(args, "label", "东财"),
                        kind == quotes::FetchKind::StructuredJson ? quotes::kStructuredFetchLimit
                                                                 : quotes::kQuoteFetchLimit,
                        {}};
  // A failed fetch becomes a rejection carrying the fetch's own message, which already includes
  // the label.
  auto reply = quotes::fetch(state.quote_client, fetch_target);
  if (!reply.ok) return CommandOutcome::rejected(reply.message);
  if (kind == quotes::FetchKind::QuoteText) return CommandOutcome::resolved(reply.text);
  // The JSON goes through text to become an ordered_json, the type used for results here.
  return CommandOutcome::resolved(nlohmann::ordered_json::parse(reply.json.dump()));
}

CommandOutcome quote_code_from_asset(market::MarketState&, const json& args) {
  // The asset may be given under "asset" or as the whole argument. The contains check must come
  // first, since operator[] on a const object needs the key to exist.
  const auto asset = market::read_asset_key(args.contains("asset") ? args["asset"] : args);
  if (!asset) return CommandOutcome::rejected(asset.error());
  // Reading the asset and deriving its code can fail separately, and each failure is passed on in
  // its own words.
  const auto code = market::quote_code_from_asset(*asset);
  if (!code) return CommandOutcome::rejected(code.error());
  nlohmann::ordered_json out;
  out["exchange"] = market::to_string(code->exchange);
  out["code"] = code->code;
  out["asset"] = nlohmann::ordered_json(code->asset);
  return CommandOutcome::resolved(out);
}

CommandOutcome normalize_quote_codes(market::MarketState&, const json& args) {
  std::vector<std::string> texts;
  // Args must be an object, because value() throws on other types; an absent "codes" gives an
  // empty list. A lone text in place of the array is walked as one element.
  for (const auto& v : args.value("codes", json::array())) {
    // Entries that are not text are skipped without an error.
    if (v.is_string()) texts.push_back(v.get<std::string>());
  }
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  // The result can be shorter than the input: "600519.SH" with "abc" gives one asset. Only the
  // asset of each code is returned.
  for (const auto& code : market::normalize_quote_codes(texts)) out.push_back(nlohmann::ordered_json(code.asset));
  return CommandOutcome::resolved(out);
}

using ToolFn = CommandOutcome (*)(market::MarketState&, const json&);

// Adapts a plain function to CliCommand::run. The market state is looked up at the call and not
// when the table is built, so one table serves any app that manages a MarketState.
CliCommand tool(std::string name, std::string argument, ToolFn fn) {
  return {std::move(name), std::move(argument),
          [fn](framework::App& app, const json& args) { return fn(app.state<market::MarketState>(), args); }};
}

// These wrappers fix the fetch kind, because a ToolFn has no parameter for it.
CommandOutcome quote_json(market::MarketState& s, const json& a) { return raw_fetch(s, a, quotes::FetchKind::QuoteJson); }
CommandOutcome quote_text(market::MarketState& s, const json& a) { return raw_fetch(s, a, quotes::FetchKind::QuoteText); }
CommandOutcome kline_json(market::MarketState& s, const json& a) { return raw_fetch(s, a, quotes::FetchKind::KlineJson); }
CommandOutcome structured_json(market::MarketState& s, const json& a) {
  return raw_fetch(s, a, quotes::FetchKind::StructuredJson);
}

// What a bridge command reads, for --list: {"key": type, "optional"?: type}.
std::string describe(const shell::CommandEntry& entry) {
  std::string text = "{";
  for (const auto& rule : entry.args) {
    // The text starts as "{", so a size above 1 means a key has been written and a comma is due. A
    // required code and an optional periods give {"code", "periods"?}; no arguments give {}.
    if (text.size() > 1) text += ", ";
    text += "\"" + std::string(rule.key) + "\"" + (rule.required ? "" : "?");
  }
  return text + "}";
}

std::vector<CliCommand> build_commands() {
  std::vector<CliCommand> commands;
  // Every command of the bridge, through the shell's own reader and handler.
  for (const auto& entry : shell::command_table()) {
    // The closure holds a reference to the table entry, not a copy, so the shell's table must
    // outlive these commands.
    commands.push_back({std::string(entry.name), describe(entry), [&entry](framework::App& app, const json& args) {
                          return shell::call_command(app, entry, {std::string(entry.name), args, "main"});
                        }});
  }
  // Tool-only: the shared rules and one raw provider exchange.
  commands.push_back(tool("codes.normalize", R"({"codes": ["sh600519", ...]})", normalize_quote_codes));
  commands.push_back(tool("codes.from_asset", R"({"asset": AssetKey})", quote_code_from_asset));
  commands.push_back(tool("http.quote_json", R"({"url", "referer"?, "label"?})", quote_json));
  commands.push_back(tool("http.quote_text", R"({"url", "referer"?, "label"?})", quote_text));
  commands.push_back(tool("http.kline_json", R"({"url", "referer"?, "label"?})", kline_json));
  commands.push_back(tool("http.structured_json", R"({"url", "referer"?, "label"?})", structured_json));
  return commands;
}

}  // namespace

// Commands find their state by type in the app, so a state that a command uses must be managed
// here before it runs. The settings given here go into the market state, and the caller owns the
// app.
std::unique_ptr<CliApp> make_cli_app(const app_config::Settings& settings) {
  auto app = std::make_unique<CliApp>();
  app->manage(std::make_shared<notification::NotificationNavigationState>());
  app->manage(std::make_shared<shell::CloseBehaviorState>());
  app->manage(market::make_market_state(settings));
  return app;
}

const std::vector<CliCommand>& cli_commands() {
  // Built on the first call and kept until the program ends, so references and pointers into it
  // stay valid.
  static const std::vector<CliCommand> table = build_commands();
  return table;
}

// Searches in table order and returns the first match; the shell's commands come before the
// tool-only ones.
const CliCommand* find_cli_command(std::string_view name) {
  for (const auto& c : cli_commands()) {
    if (c.name == name) return &c;
  }
  return nullptr;
}

}  // namespace tavelund::tools
