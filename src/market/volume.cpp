/*
 * Converts volume from hands to shares where needed: 5 hands of an "sh" stock become 500, a "us"
 * volume stays unchanged.
 */
#include "market/volume.hpp"

namespace market {

double normalize_volume(const AssetKey& asset, bool hands, double volume) {
  const bool ashare_market = asset.market == "sh" || asset.market == "sz" || asset.market == "bj";
  const bool counted_in_hands = asset.instrument_type == "stock" || asset.instrument_type == "etf";
  return hands && ashare_market && counted_in_hands ? volume * 100.0 : volume;
}

}  // namespace market
