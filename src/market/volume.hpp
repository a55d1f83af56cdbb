#pragma once
// Mainland quote and K-line services count A-share volume in hands of 100
// shares; everything else is already in shares.

#include "market/types.hpp"

namespace market {

// volume x 100 when `hands` is set and the asset is an sh/sz/bj stock or etf
// (compared exactly); otherwise volume unchanged.
double normalize_volume(const AssetKey& asset, bool hands, double volume);

}  // namespace market
