/*
 * Answers the two K-line commands by reading their JSON arguments, turning them into a validated
 * code and passing it with the period to one shared fetch step. One command takes a full asset
 * key, the other a code and a market. The overloads without an http argument supply the quote
 * client's, while the others let the caller choose the transport.
 */
#include "stock/kline/kline_commands.hpp"

#include "market/types.hpp"
#include "stock/json_values.hpp"

namespace stock {
namespace {

using framework::CommandOutcome;
using nlohmann::json;

// For "code" of fetch_kline the text reads: invalid args `code` for command `fetch_kline`: command
// fetch_kline missing required key code.
CommandOutcome missing(const char* command, const char* key) {
  return CommandOutcome::rejected(std::string("invalid args `") + key + "` for command `" + command +
                                  "`: command " + command + " missing required key " + key);
}

CommandOutcome run_chain(market::MarketState& state, const QuoteCode& code, const std::string& period_text,
                         const KlineHttp& http) {
  // Parsed before the fetch, so a bad period is refused without any request; the original text
  // goes along with the parsed value.
  const auto period = parse_kline_period(period_text);
  if (!period) return CommandOutcome::rejected(period.error());
  const auto bars = fetch_kline_for_requested(state, code, *period, period_text, http);
  if (!bars) return CommandOutcome::rejected(bars.error());
  return CommandOutcome::resolved(kline_bars_json(*bars));
}

}  // namespace

CommandOutcome fetch_asset_kline_command(market::MarketState& state, const json& args, const KlineHttp& http) {
  // A present but null "asset" is not missing: it goes on to read_asset_key, whose error is
  // wrapped below.
  if (!args.is_object() || !args.contains("asset")) return missing("fetch_asset_kline", "asset");
  const auto asset = market::read_asset_key(args["asset"]);
  if (!asset) {
    return CommandOutcome::rejected("invalid args `asset` for command `fetch_asset_kline`: " + asset.error());
  }
  // Checked before the asset's consistency, so an absent period is reported ahead of a mismatched
  // identity.
  const std::string* period = text_arg(args, "period");
  if (!period) return missing("fetch_asset_kline", "period");
  const auto code = quote_code_from_asset(*asset);
  if (!code) return CommandOutcome::rejected(code.error());
  return run_chain(state, *code, *period, http);
}

CommandOutcome fetch_kline_command(market::MarketState& state, const json& args, const KlineHttp& http) {
  // Arguments are read in the order code, market, period, and the first one absent is the one
  // named.
  const std::string* code_text = text_arg(args, "code");
  if (!code_text) return missing("fetch_kline", "code");
  const std::string* market_text = text_arg(args, "market");
  if (!market_text) return missing("fetch_kline", "market");
  const std::string* period = text_arg(args, "period");
  if (!period) return missing("fetch_kline", "period");
  const auto code = normalize_kline_code(*code_text, *market_text);
  if (!code) return CommandOutcome::rejected(code.error());
  return run_chain(state, *code, *period, http);
}

CommandOutcome fetch_asset_kline_command(market::MarketState& state, const json& args) {
  return fetch_asset_kline_command(state, args, quote_client_kline_http(state));
}

CommandOutcome fetch_kline_command(market::MarketState& state, const json& args) {
  return fetch_kline_command(state, args, quote_client_kline_http(state));
}

}  // namespace stock
