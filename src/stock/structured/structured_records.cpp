/*
 * Converts provider rows into typed records and those records into JSON for the page. Two mappers
 * read objects by key and one splits a comma-separated string by position; each returns nothing
 * for a row it cannot use. Missing values travel as empty optionals and come out as JSON null, so
 * the page finds the same keys in every record of a kind. The security's name is gathered on the
 * side, through a string the caller passes from row to row.
 */
#include "stock/structured/structured_records.hpp"

#include <string_view>

#include "stock/json_values.hpp"

namespace stock {
namespace {

using json = nlohmann::json;
using ojson = nlohmann::ordered_json;

// Gives a shared null value when the row is not an object or lacks the key, so the readers below
// need no checks of their own. Otherwise the reference points into the row and lasts only as long
// as it does.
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

// An empty optional becomes null, never 0 or an empty text, so the page can tell an unknown figure
// from a real zero.
ojson opt(const std::optional<double>& v) { return v ? ojson(*v) : ojson(nullptr); }
ojson opt(const std::optional<std::string>& v) { return v ? ojson(*v) : ojson(nullptr); }

void take_name(const json& row, std::string& name) {
  // A name already found is kept, so the first row that carries one decides it.
  if (!name.empty()) return;
  if (auto text = text_of(row, "SECURITY_NAME_ABBR")) name = *text;
}

}  // namespace

std::optional<std::string> structured_date(const json& value) {
  if (!value.is_string()) return std::nullopt;
  const auto text = json_text(value);
  // Ten characters are needed before the loop may index them.
  if (!text || text->size() < 10) return std::nullopt;
  // Checks the shape dddd-dd-dd only, not whether the month and day exist. Whatever follows is cut
  // off: "2024-03-29 00:00:00" gives "2024-03-29".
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
  // Taken before the date check, so even a row dropped for its date can supply the name.
  take_name(row, name);
  auto date = date_of(row, "TRADE_DATE");
  // The date is the one field a row must have; the others may be absent and stay empty.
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

std::optional<FundFlowRecord> map_fund_flow_row(const json& row) {
  if (!row.is_string()) return std::nullopt;
  const std::string& text = row.get_ref<const std::string&>();
  // The pieces are views into the row's own string and must not outlive it.
  std::vector<std::string_view> parts;
  std::string_view rest(text);
  // Empty pieces are kept, so positions hold: "a,,b" gives three parts. When no comma is left,
  // substr takes the whole remainder and the loop ends.
  while (true) {
    const auto comma = rest.find(',');
    parts.push_back(rest.substr(0, comma));
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  // The highest position read below is 12, so 13 parts are the minimum; extra ones are ignored.
  if (parts.size() < 13) return std::nullopt;
  // Each piece is wrapped as a JSON string so that json_number applies the same rules as for the
  // keyed rows.
  auto num = [&](std::size_t i) { return json_number(json(std::string(parts[i]))); };
  FundFlowRecord r;
  r.trade_date = std::string(parts[0]);
  r.main_net_inflow = num(1);
  r.small_net_inflow = num(2);
  r.medium_net_inflow = num(3);
  r.large_net_inflow = num(4);
  r.super_large_net_inflow = num(5);
  r.main_net_ratio_percent = num(6);
  // Positions 7 to 10 are skipped on purpose of the layout: the close is at 11 and the change at
  // 12.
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
  // The named period is preferred and the type is only a fallback; with neither, the field keeps
  // its default.
  if (auto t = text_of(row, "REPORT_DATE_NAME")) {
    r.report_type = *t;
  } else if (auto t2 = text_of(row, "REPORT_TYPE")) {
    r.report_type = *t2;
  }
  // A malformed notice date just leaves this field empty, while a malformed report date has
  // already dropped the row.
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

// ordered_json keeps insertion order, so the order of these assignments is the order of the keys
// in the output.
ojson record_json(const DragonTigerRecord& r) {
  ojson j = ojson::object();
  j["tradeDate"] = r.trade_date;
  j["reason"] = opt(r.reason);
  j["explanation"] = opt(r.explanation);
  j["close"] = opt(r.close);
  j["changePercent"] = opt(r.change_percent);
  j["turnoverRatePercent"] = opt(r.turnover_rate_percent);
  j["buyAmount"] = opt(r.buy_amount);
  j["sellAmount"] = opt(r.sell_amount);
  j["netAmount"] = opt(r.net_amount);
  j["marketName"] = opt(r.market_name);
  return j;
}

// A piece that json_number could not read shows up here as null under its key.
ojson record_json(const FundFlowRecord& r) {
  ojson j = ojson::object();
  j["tradeDate"] = r.trade_date;
  j["mainNetInflow"] = opt(r.main_net_inflow);
  j["smallNetInflow"] = opt(r.small_net_inflow);
  j["mediumNetInflow"] = opt(r.medium_net_inflow);
  j["largeNetInflow"] = opt(r.large_net_inflow);
  j["superLargeNetInflow"] = opt(r.super_large_net_inflow);
  j["mainNetRatioPercent"] = opt(r.main_net_ratio_percent);
  j["close"] = opt(r.close);
  j["changePercent"] = opt(r.change_percent);
  return j;
}

// The report date and type are written directly, without opt; the other fields may be null.
ojson record_json(const FinancialRecord& r) {
  ojson j = ojson::object();
  j["reportDate"] = r.report_date;
  j["reportType"] = r.report_type;
  j["noticeDate"] = opt(r.notice_date);
  j["revenue"] = opt(r.revenue);
  j["revenueYoyPercent"] = opt(r.revenue_yoy_percent);
  j["netProfit"] = opt(r.net_profit);
  j["netProfitYoyPercent"] = opt(r.net_profit_yoy_percent);
  j["deductedNetProfit"] = opt(r.deducted_net_profit);
  j["roePercent"] = opt(r.roe_percent);
  j["grossMarginPercent"] = opt(r.gross_margin_percent);
  j["netMarginPercent"] = opt(r.net_margin_percent);
  j["eps"] = opt(r.eps);
  j["currency"] = opt(r.currency);
  return j;
}

}  // namespace stock
