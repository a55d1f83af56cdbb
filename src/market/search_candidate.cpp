/*
 * Turns search candidates into JSON for output. candidate_json lifts the fields of the nested
 * asset to the same level as code and name, and candidates_json collects such objects in the order
 * given.
 */
#include "market/search_candidate.hpp"

namespace market {

nlohmann::ordered_json candidate_json(const StockCandidate& c) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["code"] = c.code;
  j["name"] = c.name;
  j["market"] = c.asset.market;
  j["symbol"] = c.asset.symbol;
  j["instrumentType"] = c.asset.instrument_type;
  // An unset venue is written as null, so the key is present for each candidate.
  j["venue"] = c.asset.venue ? nlohmann::ordered_json(*c.asset.venue) : nlohmann::ordered_json(nullptr);
  j["currency"] = c.asset.currency;
  j["providerIds"] = to_json(c.asset.provider_ids);
  j["pinyin"] = c.pinyin ? nlohmann::ordered_json(*c.pinyin) : nlohmann::ordered_json(nullptr);
  j["initials"] = c.initials ? nlohmann::ordered_json(*c.initials) : nlohmann::ordered_json(nullptr);
  return j;
}

nlohmann::ordered_json candidates_json(const std::vector<StockCandidate>& candidates) {
  // With no candidates the result is [], not null.
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const auto& c : candidates) out.push_back(candidate_json(c));
  return out;
}

}  // namespace market
