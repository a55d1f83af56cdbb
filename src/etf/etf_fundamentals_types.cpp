/*
 * Turns the ETF reply records into ordered JSON through to_json overloads that nlohmann::json
 * finds by argument-dependent lookup. The bundle's overload is the outermost one: assigning its
 * holdings and sources makes the library call the overloads for their elements. The target is
 * ordered_json, so the order of the assignments is the order of the keys, and moving a line
 * changes the output.
 */
#include "etf/etf_fundamentals_types.hpp"

#include "market_core/json_record.hpp"

namespace market {

using ojson = nlohmann::ordered_json;

void to_json(ojson& out, const EtfHolding& h) {
  out["rank"] = h.rank;
  out["name"] = h.name;
  out["symbol"] = or_null(h.symbol);
  out["identifier"] = or_null(h.identifier);
  out["weightPercent"] = or_null(h.weight_percent);
  out["shares"] = or_null(h.shares);
  out["marketValue"] = or_null(h.market_value);
  out["currency"] = or_null(h.currency);
}

void to_json(ojson& out, const EtfFees& f) {
  out["expenseRatioPercent"] = or_null(f.expense_ratio_percent);
  out["managementFeePercent"] = or_null(f.management_fee_percent);
  out["custodianFeePercent"] = or_null(f.custodian_fee_percent);
  out["serviceFeePercent"] = or_null(f.service_fee_percent);
}

// dataDate becomes null for a source that gives no date, as with the fee page.
void to_json(ojson& out, const EtfDataSource& s) {
  out["name"] = s.name;
  out["url"] = s.url;
  out["dataDate"] = or_null(s.data_date);
}

// The lists are plain vectors, so an empty one is written as an empty array and not as null.
void to_json(ojson& out, const EtfFundamentalsBundle& b) {
  out["kind"] = b.kind;
  out["asset"] = b.asset;
  out["name"] = b.name;
  out["dataDate"] = or_null(b.data_date);
  out["marketPrice"] = or_null(b.market_price);
  out["priceAsOf"] = or_null(b.price_as_of);
  out["navPerShare"] = or_null(b.nav_per_share);
  out["navAsOf"] = or_null(b.nav_as_of);
  out["iopv"] = or_null(b.iopv);
  out["iopvAsOf"] = or_null(b.iopv_as_of);
  out["premiumDiscountPercent"] = or_null(b.premium_discount_percent);
  out["aum"] = or_null(b.aum);
  out["aumCurrency"] = or_null(b.aum_currency);
  out["aumAsOf"] = or_null(b.aum_as_of);
  out["fees"] = or_null(b.fees);
  out["holdings"] = b.holdings;
  out["holdingsAsOf"] = or_null(b.holdings_as_of);
  out["sources"] = b.sources;
  out["missingSections"] = b.missing_sections;
  out["limitations"] = b.limitations;
  out["warnings"] = b.warnings;
  out["degraded"] = b.degraded;
  out["isStale"] = b.is_stale;
}

}  // namespace market
