/*
 * Plain records for two stages of the data: a snapshot carries what one source fetch yields, and
 * the bundle carries the merged result that is written as JSON. In the Eastmoney snapshots a plain
 * field is filled whenever the reader succeeds, while an empty optional is a gap that does not
 * fail the fetch. Each snapshot brings its own EtfDataSource, so the origin travels with the data.
 */
#pragma once
// The records of the ETF fundamentals reply and of its sources. JSON keys
// are written in field order; absent optionals are written as null.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "market_core/types.hpp"

namespace market {

// Shares and market value are in single units, already scaled up from the ten-thousands of the
// Eastmoney page.
struct EtfHolding {
  std::uint64_t rank = 0;
  std::string name;
  std::optional<std::string> symbol;
  std::optional<std::string> identifier;
  std::optional<double> weight_percent;
  std::optional<double> shares;
  std::optional<double> market_value;
  std::optional<std::string> currency;
  bool operator==(const EtfHolding&) const = default;
};

// Rates are in percent. An empty rate was not found, which differs from a rate of 0.
struct EtfFees {
  std::optional<double> expense_ratio_percent;
  std::optional<double> management_fee_percent;
  std::optional<double> custodian_fee_percent;
  std::optional<double> service_fee_percent;
  bool operator==(const EtfFees&) const = default;
};

struct EtfDataSource {
  std::string name;
  std::string url;  // as requested, query included
  std::optional<std::string> data_date;
  bool operator==(const EtfDataSource&) const = default;
};

// What each source fetcher yields.
struct NavSnapshot {
  double nav_per_share = 0;
  std::string nav_as_of;
  EtfDataSource source;
};

// Both dates come from the same quote field, so iopv_as_of can be set while iopv is empty; test
// the value, not its date.
struct LiveSnapshot {
  std::string name;
  std::optional<double> price;
  std::optional<std::string> price_as_of;
  std::optional<double> iopv;
  std::optional<std::string> iopv_as_of;
  EtfDataSource source;
};

// Net assets are in whole yuan: 12.5 亿元 on the page is stored as 1,250,000,000.
struct FundSizeSnapshot {
  double net_assets_yuan = 0;
  std::string as_of;
  EtfDataSource source;
};

struct FeeSnapshot {
  EtfFees fees;
  EtfDataSource source;
};

// The Eastmoney reader rejects repeated ranks, so a rank identifies one entry of its list.
struct HoldingsSnapshot {
  std::vector<EtfHolding> holdings;  // 1 to 10
  std::string as_of;
  EtfDataSource source;
};

struct IssuerProfileSnapshot {
  std::string name;
  double nav_per_share = 0;
  std::string nav_as_of;
  double net_assets = 0;  // dollars
  std::string net_assets_as_of;
  double gross_expense_ratio_percent = 0;
  EtfDataSource source;
};

struct EtfFundamentalsBundle {
  std::string kind = "etfFundamentals";
  AssetKey asset;
  std::string name;
  std::optional<std::string> data_date;
  std::optional<double> market_price;
  std::optional<std::string> price_as_of;
  std::optional<double> nav_per_share;
  std::optional<std::string> nav_as_of;
  std::optional<double> iopv;
  std::optional<std::string> iopv_as_of;
  std::optional<double> premium_discount_percent;
  std::optional<double> aum;
  std::optional<std::string> aum_currency;
  std::optional<std::string> aum_as_of;
  std::optional<EtfFees> fees;
  std::vector<EtfHolding> holdings;
  std::optional<std::string> holdings_as_of;
  std::vector<EtfDataSource> sources;
  std::vector<std::string> missing_sections;
  std::vector<std::string> limitations;
  std::vector<std::string> warnings;
  bool degraded = false;
  bool is_stale = false;
};

void to_json(nlohmann::ordered_json& out, const EtfHolding& holding);
void to_json(nlohmann::ordered_json& out, const EtfFees& fees);
void to_json(nlohmann::ordered_json& out, const EtfDataSource& source);
void to_json(nlohmann::ordered_json& out, const EtfFundamentalsBundle& bundle);

}  // namespace market
