#pragma once
// One answer of the stock search: a complete asset identity plus what the
// search panel shows.

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "market_core/types.hpp"

namespace market {

struct StockCandidate {
  std::string code;
  std::string name;
  AssetKey asset;  // market, symbol (= code), instrumentType, venue, currency, providerIds
  std::optional<std::string> pinyin;
  std::optional<std::string> initials;  // never filled
};

void to_json(nlohmann::ordered_json& out, const StockCandidate& candidate);

}  // namespace market
