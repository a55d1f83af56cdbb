#pragma once
// Identity of a security across the bridge and the page, with the symbols
// each outside provider uses for it.
//
// JSON form: objects with camelCase keys in field order; absent optionals are
// written as null. Reading accepts an object (keys matched exactly, unknown
// keys ignored, optionals absent or null) or an array read positionally, and
// refuses with the texts the bridge puts into its argument rejections:
//   "missing field `providerIds`"
//   "invalid type: integer `600519`, expected a string"
//   "invalid length 5, expected struct AssetKey with 6 elements"

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.hpp"

namespace market {

struct TencentProviderIds {
  std::string quote;  // sh600519, hk00700, AAPL.OQ
  std::string kline;  // sh600519, hk00700, usAAPL.OQ
  bool operator==(const TencentProviderIds&) const = default;
};

struct ProviderIds {
  std::string eastmoney;                      // 1.600519, 0.000001, 116.00700, 105.AAPL
  std::optional<TencentProviderIds> tencent;  // none when absent or null
  std::optional<std::string> sina;            // sh600519, rt_hk00700, gb_aapl
  bool operator==(const ProviderIds&) const = default;
};

struct AssetKey {
  std::string market;           // "sh", "sz", "bj", "hk", "us"
  std::string symbol;           // 6 digits, 5 digits, or an upper-case ticker
  std::string instrument_type;  // "stock" or "etf"
  std::optional<std::string> venue;
  std::string currency;         // "CNY", "HKD", "USD"
  ProviderIds provider_ids;
  bool operator==(const AssetKey&) const = default;
};

base::Result<TencentProviderIds> read_tencent_provider_ids(const nlohmann::json& value);
base::Result<ProviderIds> read_provider_ids(const nlohmann::json& value);
base::Result<AssetKey> read_asset_key(const nlohmann::json& value);
// A JSON array of asset keys ("assets" of the asset commands).
base::Result<std::vector<AssetKey>> read_asset_keys(const nlohmann::json& value);

void to_json(nlohmann::ordered_json& out, const TencentProviderIds& ids);
void to_json(nlohmann::ordered_json& out, const ProviderIds& ids);
void to_json(nlohmann::ordered_json& out, const AssetKey& asset);

// How the readers name a JSON value they did not expect: "null",
// "boolean `true`", "integer `5`", "floating point `1.5`", "string \"x\"",
// "sequence", "map".
std::string describe_json_value(const nlohmann::json& value);

}  // namespace market
