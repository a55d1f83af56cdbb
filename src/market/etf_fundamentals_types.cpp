/*
 * Turns ETF fundamentals into JSON. The to_json overload for the bundle is the top of the tree and
 * calls the others for its fees, holdings and sources. ordered_json keeps insertion order, so the
 * order of the assignments is the order of the output. An empty optional is written as null and
 * its key stays, so a reader finds the same keys in each object.
 */
#include "market/etf_fundamentals_types.hpp"

namespace market {
namespace {

using ojson = nlohmann::ordered_json;

// Tests presence, not value: a stored 0 is written as 0 and only an empty optional gives null.
// Both branches name ojson because the conditional needs one common type.
template <class T>
ojson optional_json(const std::optional<T>& value) {
  return value ? ojson(*value) : ojson(nullptr);
}

}  // namespace

ojson to_json(const EtfHolding& h) {
  ojson out = ojson::object();
  out["rank"] = h.rank;
  out["name"] = h.name;
  out["symbol"] = optional_json(h.symbol);
  out["identifier"] = optional_json(h.identifier);
  out["weightPercent"] = optional_json(h.weight_percent);
  out["shares"] = optional_json(h.shares);
  out["marketValue"] = optional_json(h.market_value);
  out["currency"] = optional_json(h.currency);
  return out;
}

ojson to_json(const EtfFees& f) {
  ojson out = ojson::object();
  out["expenseRatioPercent"] = optional_json(f.expense_ratio_percent);
  out["managementFeePercent"] = optional_json(f.management_fee_percent);
  out["custodianFeePercent"] = optional_json(f.custodian_fee_percent);
  out["serviceFeePercent"] = optional_json(f.service_fee_percent);
  return out;
}

ojson to_json(const EtfDataSource& s) {
  ojson out = ojson::object();
  out["name"] = s.name;
  out["url"] = s.url;
  out["dataDate"] = optional_json(s.data_date);
  return out;
}

ojson to_json(const EtfFundamentalsBundle& b) {
  ojson out = ojson::object();
  out["kind"] = b.kind;
  out["asset"] = to_json(b.asset);
  out["name"] = b.name;
  out["dataDate"] = optional_json(b.data_date);
  out["marketPrice"] = optional_json(b.market_price);
  out["priceAsOf"] = optional_json(b.price_as_of);
  out["navPerShare"] = optional_json(b.nav_per_share);
  out["navAsOf"] = optional_json(b.nav_as_of);
  out["iopv"] = optional_json(b.iopv);
  out["iopvAsOf"] = optional_json(b.iopv_as_of);
  out["premiumDiscountPercent"] = optional_json(b.premium_discount_percent);
  out["aum"] = optional_json(b.aum);
  out["aumCurrency"] = optional_json(b.aum_currency);
  out["aumAsOf"] = optional_json(b.aum_as_of);
  // Null here means there is no fee record at all; a record with nothing filled in gives an object
  // whose four members are null.
  out["fees"] = b.fees ? to_json(*b.fees) : ojson(nullptr);
  // Starting from array() makes a fund without holdings give [], since a default-constructed value
  // would be null.
  ojson holdings = ojson::array();
  for (const auto& h : b.holdings) holdings.push_back(to_json(h));
  out["holdings"] = std::move(holdings);
  out["holdingsAsOf"] = optional_json(b.holdings_as_of);
  ojson sources = ojson::array();
  for (const auto& s : b.sources) sources.push_back(to_json(s));
  out["sources"] = std::move(sources);
  out["missingSections"] = b.missing_sections;
  out["limitations"] = b.limitations;
  out["warnings"] = b.warnings;
  out["degraded"] = b.degraded;
  out["isStale"] = b.is_stale;
  return out;
}

}  // namespace market
