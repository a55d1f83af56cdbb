/*
 * Writes a search candidate as one flat JSON object. Keys appear in assignment order because the
 * type is ordered_json, and optional fields go through or_null instead of being skipped.
 */
#include "search/search_candidate.hpp"

#include "market_core/json_record.hpp"

namespace market {

void to_json(nlohmann::ordered_json& out, const StockCandidate& c) {
  out["code"] = c.code;
  out["name"] = c.name;
  out["market"] = c.asset.market;
  out["symbol"] = c.asset.symbol;
  out["instrumentType"] = c.asset.instrument_type;
  out["venue"] = or_null(c.asset.venue);
  out["currency"] = c.asset.currency;
  out["providerIds"] = c.asset.provider_ids;
  out["pinyin"] = or_null(c.pinyin);
  out["initials"] = or_null(c.initials);
}

}  // namespace market
