// The command table of market-cli. To add a command handler of the form
// `framework::CommandOutcome f(market::MarketState&, const nlohmann::json&)`,
// include its header and add one line to the table.

#include "tools/commands.hpp"

#include "market/etf_fundamentals.hpp"
#include "market/financials.hpp"
#include "market/search_commands.hpp"
#include "market/state.hpp"
#include "market/symbols.hpp"
#include "market/types.hpp"
#include "stock/codes.hpp"
#include "stock/http.hpp"
#include "stock/kline/kline_commands.hpp"
#include "stock/news/news_commands.hpp"
#include "stock/provider_settings.hpp"
#include "stock/quote_commands.hpp"
#include "stock/structured/structured_commands.hpp"

namespace tavelund::tools {
namespace {

using framework::CommandOutcome;
using nlohmann::json;

std::string text_arg(const json& args, const char* key, const char* fallback = "") {
  const auto it = args.find(key);
  return it != args.end() && it->is_string() ? it->get<std::string>() : std::string(fallback);
}

// One provider fetch with the quote client: {url, referer?, label?}; the
// referer defaults to the Eastmoney web origin setting.
CommandOutcome raw_fetch(market::MarketState& state, const json& args, stock::FetchKind kind) {
  const auto url = text_arg(args, "url");
  if (url.empty()) return CommandOutcome::rejected("args need a \"url\" text");
  std::string referer = text_arg(args, "referer");
  if (referer.empty()) referer = stock::setting_url(state.settings, stock::kEastmoneyWebOrigin);
  stock::FetchSpec fetch_spec{kind, url, referer, text_arg(args, "label", "东财"),
                        kind == stock::FetchKind::StructuredJson ? stock::kStructuredFetchLimit
                                                                 : stock::kQuoteFetchLimit,
                        {}};
  auto reply = stock::fetch(state.quote_client, fetch_spec);
  if (!reply.ok) return CommandOutcome::rejected(reply.message);
  if (kind == stock::FetchKind::QuoteText) return CommandOutcome::resolved(reply.text);
  return CommandOutcome::resolved(nlohmann::ordered_json::parse(reply.json.dump()));
}

CommandOutcome quote_code_from_asset(market::MarketState&, const json& args) {
  const auto asset = market::read_asset_key(args.contains("asset") ? args["asset"] : args);
  if (!asset) return CommandOutcome::rejected(asset.error());
  const auto code = stock::quote_code_from_asset(*asset);
  if (!code) return CommandOutcome::rejected(code.error());
  nlohmann::ordered_json out;
  out["exchange"] = stock::to_string(code->exchange);
  out["code"] = code->code;
  out["asset"] = market::to_json(code->asset);
  return CommandOutcome::resolved(out);
}

CommandOutcome normalize_quote_codes(market::MarketState&, const json& args) {
  std::vector<std::string> texts;
  for (const auto& v : args.value("codes", json::array())) {
    if (v.is_string()) texts.push_back(v.get<std::string>());
  }
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const auto& code : stock::normalize_quote_codes(texts)) out.push_back(market::to_json(code.asset));
  return CommandOutcome::resolved(out);
}

}  // namespace

const std::vector<CliCommand>& cli_commands() {
  static const std::vector<CliCommand> table = {
      // Command handlers of the bridge.
      {"fetch_quotes", R"({"codes": ["600519"], "source"?: "eastmoney"})", stock::fetch_quotes_command},
      {"fetch_asset_quotes", R"({"assets": [AssetKey], "source"?: "auto"})", stock::fetch_asset_quotes_command},
      {"fetch_asset_kline", R"({"asset": AssetKey, "period": "day"})",
       [](auto& s, const auto& a) { return stock::fetch_asset_kline_command(s, a); }},
      {"fetch_kline", R"({"code": "600519", "market": "sh", "period": "day"})",
       [](auto& s, const auto& a) { return stock::fetch_kline_command(s, a); }},
      {"fetch_stock_news", R"({"code": "600519", "startDate": "2024-01-01", "endDate": "2024-01-15"})",
       [](auto& s, const auto& a) { return stock::fetch_stock_news_command(s, a); }},
      {"fetch_dragon_tiger", R"({"code": "600519", "market": "sh"})",
       [](auto& s, const auto& a) { return stock::fetch_dragon_tiger_command(s, a); }},
      {"fetch_fund_flow", R"({"code": "600519", "market": "sh"})",
       [](auto& s, const auto& a) { return stock::fetch_fund_flow_command(s, a); }},
      {"fetch_financials", R"({"code": "600519", "market": "sh"})",
       [](auto& s, const auto& a) { return stock::fetch_financials_command(s, a); }},
      {"search_stocks", R"({"args": {"q": "茅台", "limit"?: 10, "markets"?: ["sh"], "traceId"?: "t"}})",
       market::search_stocks_command},
      {"fetch_etf_fundamentals", R"({"asset": AssetKey})", market::fetch_etf_fundamentals_command},
      {"fetch_financial_reports", R"({"code": "600519", "market": "sh", "periods"?: 12})",
       market::fetch_financial_reports_command},
      // Tool-only: the shared rules and one raw provider exchange.
      {"codes.normalize", R"({"codes": ["sh600519", ...]})", normalize_quote_codes},
      {"codes.from_asset", R"({"asset": AssetKey})", quote_code_from_asset},
      {"http.quote_json", R"({"url", "referer"?, "label"?})",
       [](auto& s, const auto& a) { return raw_fetch(s, a, stock::FetchKind::QuoteJson); }},
      {"http.quote_text", R"({"url", "referer"?, "label"?})",
       [](auto& s, const auto& a) { return raw_fetch(s, a, stock::FetchKind::QuoteText); }},
      {"http.kline_json", R"({"url", "referer"?, "label"?})",
       [](auto& s, const auto& a) { return raw_fetch(s, a, stock::FetchKind::KlineJson); }},
      {"http.structured_json", R"({"url", "referer"?, "label"?})",
       [](auto& s, const auto& a) { return raw_fetch(s, a, stock::FetchKind::StructuredJson); }},
  };
  return table;
}

}  // namespace tavelund::tools
