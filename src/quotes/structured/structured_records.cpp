/*
 * Converts single reply rows into typed records and writes those records as JSON. The datacenter
 * mappers look fields up by key in an object, while the fund-flow mapper splits one
 * comma-separated string by position. A row is refused only when its shape or date fails; other
 * values that are missing stay empty in the record and are written as null or, for the report
 * type, as an empty string. The small lookup helpers never throw for an absent key, so the mappers
 * need no checks of their own.
 */
#include "quotes/structured/structured_records.hpp"

#include <string_view>

#include "market_core/json_record.hpp"
#include "quotes/json_values.hpp"

namespace quotes {
namespace {

using json = nlohmann::json;
using ojson = nlohmann::ordered_json;
using market::or_null;

// An absent key and a row that is not an object both give the shared null, which the helpers below
// pass on as a value to convert.
const json& member(const json& row, const char* key) {
  static const json absent;
  if (!row.is_object()) return absent;
  const auto it = row.find(key);
  return it == row.end() ? absent : *it;
}

std::optional<std::string> text_of(const json& row, const char* key) { return json_text(member(row, key)); }
std::optional<double> number_of(const json& row, const char* key) { return json_number(member(row, key)); }

std::optional<std::string> date_of(const json& row, const char* key) {
  return structured_date(member(row, key));
}

// The first name that is not empty wins. An empty one leaves name empty, so the next row is tried.
void take_name(const json& row, std::string& name) {
  if (!name.empty()) return;
  if (auto text = text_of(row, "SECURITY_NAME_ABBR")) name = *text;
}

}  // namespace

// "2024-05-31 00:00:00" gives "2024-05-31". "2024-5-31 00:00" is refused, because position 6 holds
// a dash where a digit is needed.
std::optional<std::string> structured_date(const json& value) {
  if (!value.is_string()) return std::nullopt;
  const auto text = json_text(value);
  // The length check keeps the indexes 0 to 9 below within the text.
  if (!text || text->size() < 10) return std::nullopt;
  for (std::size_t i = 0; i < 10; ++i) {
    const char c = (*text)[i];
    if (i == 4 || i == 7) {
      if (c != '-') return std::nullopt;
    } else if (c < '0' || c > '9') {
      return std::nullopt;
    }
  }
  return text->substr(0, 10);
}

std::optional<DragonTigerRecord> map_dragon_tiger_row(const json& row, std::string& name) {
  take_name(row, name);
  auto date = date_of(row, "TRADE_DATE");
  // The date is the one value this row cannot do without, since the command uses it as the data
  // date.
  if (!date) return std::nullopt;
  DragonTigerRecord r;
  r.trade_date = std::move(*date);
  r.reason = text_of(row, "EXPLANATION");
  r.explanation = text_of(row, "EXPLAIN");
  r.close = number_of(row, "CLOSE_PRICE");
  r.change_percent = number_of(row, "CHANGE_RATE");
  r.turnover_rate_percent = number_of(row, "TURNOVERRATE");
  r.buy_amount = number_of(row, "BILLBOARD_BUY_AMT");
  r.sell_amount = number_of(row, "BILLBOARD_SELL_AMT");
  r.net_amount = number_of(row, "BILLBOARD_NET_AMT");
  r.market_name = text_of(row, "TRADE_MARKET");
  return r;
}

// The text is cut into views of the row's own string, so they are valid only while row lives; what
// goes into the record is copied or converted.
std::optional<FundFlowRecord> map_fund_flow_row(const json& row) {
  if (!row.is_string()) return std::nullopt;
  const std::string& text = row.get_ref<const std::string&>();
  std::vector<std::string_view> parts;
  std::string_view rest(text);
  // Empty pieces are kept, so positions do not shift: "a,,b" gives three parts. At the last piece
  // find returns npos, substr takes the whole rest and the loop ends.
  while (true) {
    const auto comma = rest.find(',');
    parts.push_back(rest.substr(0, comma));
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  // The highest index read below is 12, so 13 parts are needed. The command asks for the 13 fields
  // f51 to f63, which puts f51 at 0 and f63 at 12; positions 7 to 10 are not used. A change to
  // that field list must be matched here.
  if (parts.size() < 13) return std::nullopt;
  // Wraps the piece as a JSON string so that json_number applies the same conversion as for the
  // other rows.
  auto num = [&](std::size_t i) { return json_number(json(std::string(parts[i]))); };
  FundFlowRecord r;
  r.trade_date = std::string(parts[0]);
  r.main_net_inflow = num(1);
  r.small_net_inflow = num(2);
  r.medium_net_inflow = num(3);
  r.large_net_inflow = num(4);
  r.super_large_net_inflow = num(5);
  r.main_net_ratio_percent = num(6);
  r.close = num(11);
  r.change_percent = num(12);
  return r;
}

std::optional<FinancialRecord> map_financial_row(const json& row, std::string& name) {
  take_name(row, name);
  auto date = date_of(row, "REPORT_DATE");
  if (!date) return std::nullopt;
  FinancialRecord r;
  r.report_date = std::move(*date);
  // REPORT_DATE_NAME is preferred and REPORT_TYPE is the fallback. With neither, report_type stays
  // empty and the row is still kept.
  if (auto t = text_of(row, "REPORT_DATE_NAME")) {
    r.report_type = *t;
  } else if (auto t2 = text_of(row, "REPORT_TYPE")) {
    r.report_type = *t2;
  }
  // Unlike the report date, an unusable notice date only leaves this field empty.
  r.notice_date = date_of(row, "NOTICE_DATE");
  r.revenue = number_of(row, "TOTALOPERATEREVE");
  r.revenue_yoy_percent = number_of(row, "TOTALOPERATEREVETZ");
  r.net_profit = number_of(row, "PARENTNETPROFIT");
  r.net_profit_yoy_percent = number_of(row, "PARENTNETPROFITTZ");
  r.deducted_net_profit = number_of(row, "KCFJCXSYJLR");
  r.roe_percent = number_of(row, "ROEJQ");
  r.gross_margin_percent = number_of(row, "XSMLL");
  r.net_margin_percent = number_of(row, "XSJLL");
  r.eps = number_of(row, "EPSJB");
  r.currency = text_of(row, "CURRENCY");
  return r;
}

// ordered_json keeps insertion order, so the order of these assignments is the order of the
// output. or_null keeps a key present even when its value is missing.
void to_json(ojson& j, const DragonTigerRecord& r) {
  j["tradeDate"] = r.trade_date;
  j["reason"] = or_null(r.reason);
  j["explanation"] = or_null(r.explanation);
  j["close"] = or_null(r.close);
  j["changePercent"] = or_null(r.change_percent);
  j["turnoverRatePercent"] = or_null(r.turnover_rate_percent);
  j["buyAmount"] = or_null(r.buy_amount);
  j["sellAmount"] = or_null(r.sell_amount);
  j["netAmount"] = or_null(r.net_amount);
  j["marketName"] = or_null(r.market_name);
}

void to_json(ojson& j, const FundFlowRecord& r) {
  j["tradeDate"] = r.trade_date;
  j["mainNetInflow"] = or_null(r.main_net_inflow);
  j["smallNetInflow"] = or_null(r.small_net_inflow);
  j["mediumNetInflow"] = or_null(r.medium_net_inflow);
  j["largeNetInflow"] = or_null(r.large_net_inflow);
  j["superLargeNetInflow"] = or_null(r.super_large_net_inflow);
  j["mainNetRatioPercent"] = or_null(r.main_net_ratio_percent);
  j["close"] = or_null(r.close);
  j["changePercent"] = or_null(r.change_percent);
}

// reportType is a plain string and is written as "" when unknown, while the optional fields become
// null.
void to_json(ojson& j, const FinancialRecord& r) {
  j["reportDate"] = r.report_date;
  j["reportType"] = r.report_type;
  j["noticeDate"] = or_null(r.notice_date);
  j["revenue"] = or_null(r.revenue);
  j["revenueYoyPercent"] = or_null(r.revenue_yoy_percent);
  j["netProfit"] = or_null(r.net_profit);
  j["netProfitYoyPercent"] = or_null(r.net_profit_yoy_percent);
  j["deductedNetProfit"] = or_null(r.deducted_net_profit);
  j["roePercent"] = or_null(r.roe_percent);
  j["grossMarginPercent"] = or_null(r.gross_margin_percent);
  j["netMarginPercent"] = or_null(r.net_margin_percent);
  j["eps"] = or_null(r.eps);
  j["currency"] = or_null(r.currency);
}

}  // namespace quotes
