/*
 * Adapts the two live-quote commands to the shared fetch. Each one turns its arguments into
 * normalized quote codes, passes them on with the optional source name, and lets answer() turn the
 * result into a resolved list or a rejection. They differ in the input: structured assets can be
 * refused while being read or normalized, plain texts have no such failure path here.
 */
#include "quotes/quote_commands.hpp"

#include "market_core/types.hpp"
#include "market_core/security_identity.hpp"
#include "quotes/quote_fetch.hpp"

namespace quotes {
namespace {

using framework::CommandOutcome;

// The optional "source": absent means "auto" (the shell's reader leaves out
// an absent or null one and has checked its type).
std::optional<std::string> read_source(const nlohmann::json& args) {
  const auto it = args.find("source");
  if (it == args.end()) return std::nullopt;
  return it->get<std::string>();
}

CommandOutcome answer(base::Result<std::vector<StockQuote>> result) {
  if (!result) return CommandOutcome::rejected(result.error());
  return CommandOutcome::resolved(nlohmann::ordered_json(result.value()));
}

}  // namespace

CommandOutcome fetch_asset_quotes_command(market::MarketState& state, const nlohmann::json& args) {
  auto assets = market::read_asset_keys(args.at("assets"));
  if (!assets) return CommandOutcome::rejected(assets.error());
  auto requested = normalize_asset_quote_codes(assets.value());
  if (!requested) return CommandOutcome::rejected(requested.error());
  // The last argument counts the assets as sent, not the normalized codes. It serves the log only.
  return answer(fetch_quotes_for_requested(state, requested.value(), read_source(args), assets.value().size()));
}

CommandOutcome fetch_quotes_command(market::MarketState& state, const nlohmann::json& args) {
  const auto texts = args.at("codes").get<std::vector<std::string>>();
  const auto requested = market::normalize_quote_codes(texts);
  return answer(fetch_quotes_for_requested(state, requested, read_source(args), texts.size()));
}

}  // namespace quotes
