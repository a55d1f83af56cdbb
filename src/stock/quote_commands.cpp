/*
 * Answers the two quote commands by checking their JSON arguments, normalising the securities and
 * handing them to one shared fetch with the optional source and the number of items sent. Argument
 * errors are rejected before any fetch starts. Asset keys are strict, one bad or repeated key
 * failing the call, while plain codes that are invalid or repeated are just left out.
 */
#include "stock/quote_commands.hpp"

#include "market/types.hpp"
#include "stock/codes.hpp"
#include "stock/quotes/quote_fetch.hpp"

namespace stock {
namespace {

using framework::CommandOutcome;

// The optional "source": absent or null means "auto".
market::Result<std::optional<std::string>> read_source(const nlohmann::json& args) {
  using R = market::Result<std::optional<std::string>>;
  // Both commands have already refused a non-object; this keeps the find below valid on its own.
  if (!args.is_object()) return R::ok(std::nullopt);
  const auto it = args.find("source");
  if (it == args.end() || it->is_null()) return R::ok(std::nullopt);
  if (!it->is_string()) {
    return R::fail("invalid type: " + market::describe_json_value(*it) + ", expected a string");
  }
  // Passed on as written; the name of the source is not checked here.
  return R::ok(it->get<std::string>());
}

CommandOutcome answer(market::Result<std::vector<StockQuote>> result) {
  if (!result) return CommandOutcome::rejected(result.error());
  return CommandOutcome::resolved(to_json(result.value()));
}

}  // namespace

CommandOutcome fetch_asset_quotes_command(market::MarketState& state, const nlohmann::json& args) {
  if (!args.is_object() || !args.contains("assets")) return CommandOutcome::rejected("missing field `assets`");
  auto assets = market::read_asset_keys(args["assets"]);
  if (!assets) return CommandOutcome::rejected(assets.error());
  auto source = read_source(args);
  if (!source) return CommandOutcome::rejected(source.error());
  // The source is read before this, so a wrongly typed source is reported ahead of an inconsistent
  // asset.
  auto requested = normalize_asset_quote_codes(assets.value());
  if (!requested) return CommandOutcome::rejected(requested.error());
  return answer(fetch_quotes_for_requested(state, requested.value(), source.value(), assets.value().size()));
}

CommandOutcome fetch_quotes_command(market::MarketState& state, const nlohmann::json& args) {
  if (!args.is_object() || !args.contains("codes")) return CommandOutcome::rejected("missing field `codes`");
  const nlohmann::json& codes = args["codes"];
  if (!codes.is_array()) {
    return CommandOutcome::rejected("invalid type: " + market::describe_json_value(codes) + ", expected a sequence");
  }
  std::vector<std::string> texts;
  texts.reserve(codes.size());
  for (const auto& c : codes) {
    // A non-string element fails the call, whereas a string that is no code, such as "abc", is
    // dropped later.
    if (!c.is_string()) {
      return CommandOutcome::rejected("invalid type: " + market::describe_json_value(c) + ", expected a string");
    }
    texts.push_back(c.get<std::string>());
  }
  auto source = read_source(args);
  if (!source) return CommandOutcome::rejected(source.error());
  const auto requested = normalize_quote_codes(texts);
  // The count is of texts as sent: "600519", "sh600519" and "abc" leave one requested security but
  // pass 3.
  return answer(fetch_quotes_for_requested(state, requested, source.value(), texts.size()));
}

}  // namespace stock
