/*
 * Runs the two K-line commands, which differ only in how they name the security: one reads an
 * asset object, the other a code with its market. Both arrive at a QuoteCode and continue in
 * run_chain, which parses the period, fetches the bars and turns them into JSON. An error result
 * at any step ends the command as a rejection carrying that step's message.
 */
#include "quotes/kline/kline_commands.hpp"

#include "market_core/types.hpp"

namespace quotes {
namespace {

using framework::CommandOutcome;
using nlohmann::json;

// The shell's argument reader has checked every key and type already.
const std::string& text(const json& args, const char* key) { return args.at(key).get_ref<const std::string&>(); }

// The period is parsed before anything is fetched, so a bad name costs no request. The original
// text travels along beside the parsed value for the log.
CommandOutcome run_chain(market::MarketState& state, const market::QuoteCode& code, const std::string& period_text,
                         const KlineHttp& http) {
  const auto period = parse_kline_period(period_text);
  if (!period) return CommandOutcome::rejected(period.error());
  const auto bars = fetch_kline_for_requested(state, code, *period, period_text, http);
  if (!bars) return CommandOutcome::rejected(bars.error());
  // The conversion finds to_json for KlineBar, so its key order is the order in the output.
  return CommandOutcome::resolved(nlohmann::ordered_json(*bars));
}

}  // namespace

CommandOutcome fetch_asset_kline_command(market::MarketState& state, const json& args, const KlineHttp& http) {
  const auto asset = market::read_asset_key(args.at("asset"));
  if (!asset) return CommandOutcome::rejected(asset.error());
  const auto code = quote_code_from_asset(*asset);
  if (!code) return CommandOutcome::rejected(code.error());
  return run_chain(state, *code, text(args, "period"), http);
}

CommandOutcome fetch_kline_command(market::MarketState& state, const json& args, const KlineHttp& http) {
  const auto code = market::normalize_kline_code(text(args, "code"), text(args, "market"));
  if (!code) return CommandOutcome::rejected(code.error());
  return run_chain(state, *code, text(args, "period"), http);
}

// The request function made here refers to state and is used only during this call.
CommandOutcome fetch_asset_kline_command(market::MarketState& state, const json& args) {
  return fetch_asset_kline_command(state, args, quote_client_kline_http(state));
}

CommandOutcome fetch_kline_command(market::MarketState& state, const json& args) {
  return fetch_kline_command(state, args, quote_client_kline_http(state));
}

}  // namespace quotes
