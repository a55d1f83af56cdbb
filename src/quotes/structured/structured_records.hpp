#pragma once
// Small tables of facts about one A-share stock (dragon-tiger list, fund flow,
// financial indicators) and how each service row becomes a record.

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace quotes {

struct StructuredDataSource {
  std::string name = "东方财富";
  std::string url;  // the request address exactly as sent
};

struct DragonTigerRecord {
  std::string trade_date;
  std::optional<std::string> reason;
  std::optional<std::string> explanation;
  std::optional<double> close;
  std::optional<double> change_percent;
  std::optional<double> turnover_rate_percent;
  std::optional<double> buy_amount;
  std::optional<double> sell_amount;
  std::optional<double> net_amount;
  std::optional<std::string> market_name;
};

struct FundFlowRecord {
  std::string trade_date;
  std::optional<double> main_net_inflow;
  std::optional<double> small_net_inflow;
  std::optional<double> medium_net_inflow;
  std::optional<double> large_net_inflow;
  std::optional<double> super_large_net_inflow;
  std::optional<double> main_net_ratio_percent;
  std::optional<double> close;
  std::optional<double> change_percent;
};

struct FinancialRecord {
  std::string report_date;
  std::string report_type;
  std::optional<std::string> notice_date;
  std::optional<double> revenue;
  std::optional<double> revenue_yoy_percent;
  std::optional<double> net_profit;
  std::optional<double> net_profit_yoy_percent;
  std::optional<double> deducted_net_profit;
  std::optional<double> roe_percent;
  std::optional<double> gross_margin_percent;
  std::optional<double> net_margin_percent;
  std::optional<double> eps;
  std::optional<std::string> currency;
};

template <class Record>
struct StructuredMarketData {
  std::string kind;
  std::string code;
  std::string market;
  std::string name;
  std::string data_date;
  StructuredDataSource source;
  std::vector<Record> records;
};

// The first 10 characters of a value's text when they read DDDD-DD-DD (the
// calendar is not checked; a JSON number never passes).
std::optional<std::string> structured_date(const nlohmann::json& value);

// Row mappers: nothing when the row is refused. The dragon-tiger and financial
// mappers also fill `name` from the row while it is still empty, before the
// row's own checks.
std::optional<DragonTigerRecord> map_dragon_tiger_row(const nlohmann::json& row, std::string& name);
std::optional<FundFlowRecord> map_fund_flow_row(const nlohmann::json& row);
std::optional<FinancialRecord> map_financial_row(const nlohmann::json& row, std::string& name);

void to_json(nlohmann::ordered_json& out, const DragonTigerRecord& r);
void to_json(nlohmann::ordered_json& out, const FundFlowRecord& r);
void to_json(nlohmann::ordered_json& out, const FinancialRecord& r);

template <class Record>
void to_json(nlohmann::ordered_json& j, const StructuredMarketData<Record>& data) {
  j["kind"] = data.kind;
  j["code"] = data.code;
  j["market"] = data.market;
  j["name"] = data.name;
  j["dataDate"] = data.data_date;
  j["source"] = {{"name", data.source.name}, {"url", data.source.url}};
  j["records"] = data.records;
}

}  // namespace quotes
