/*
 * Recomputes a period's ratios from its own statements and writes them over the indicator values
 * that came with it. Year-end balance sheets are found through an index by report date that covers
 * the whole list, and each period with an income statement is then derived against it. An input
 * that is missing has one of two effects, depending on the field: the supplied value stays, or it
 * is cleared. Ratios are rounded before they are reused, so later figures build on the rounded
 * ones.
 */
#include "financials/financials_metrics.hpp"

#include <charconv>
#include <cmath>
#include <string>
#include <unordered_map>

#include "financials/sources/readers.hpp"

namespace market::financials {
namespace {

// Guards the divisions below: a divisor within kEpsilon of zero counts as zero, and the ratio is
// not formed.
bool non_zero(double value) { return std::abs(value) > kEpsilon; }
double round6(double value) { return round_to(value, 6); }
double pct6(double value) { return percent_to(value, 6); }

OptionalNumber first_present(const OptionalNumber& a, const OptionalNumber& b) { return a ? a : b; }

// The year of a report date: its first four characters as a decimal integer
// (an optional sign, then digits).
std::optional<int> report_year(const std::string& date) {
  if (date.size() < 4) return std::nullopt;
  std::string_view head(date.data(), 4);
  bool negative = false;
  // from_chars does not accept a plus sign, so the sign is taken off by hand.
  if (head.front() == '+' || head.front() == '-') {
    negative = head.front() == '-';
    head.remove_prefix(1);
  }
  if (head.empty()) return std::nullopt;
  int year = 0;
  const auto [end, ec] = std::from_chars(head.data(), head.data() + head.size(), year);
  // All of the characters must be digits: "202-" stops at the dash and is refused.
  if (ec != std::errc() || end != head.data() + head.size()) return std::nullopt;
  return negative ? -year : year;
}

OptionalNumber equity_of(const BalanceSheetSnapshot& sheet) {
  return first_present(sheet.parent_equity, sheet.total_equity);
}

// Needs a period whose income statement is set; the caller checks this.
void derive(FinancialPeriod& period, const std::unordered_map<std::string, const BalanceSheetSnapshot*>& sheets) {
  const IncomeStatementSnapshot& income = *period.income_statement;
  FinancialIndicators& out = period.indicators;

  if (income.revenue_yoy_percent) out.revenue_yoy_percent = income.revenue_yoy_percent;
  if (income.parent_net_profit_yoy_percent) out.parent_net_profit_yoy_percent = income.parent_net_profit_yoy_percent;

  const bool has_revenue = income.revenue || income.total_revenue;
  // Gross margin prefers revenue and net margin prefers total revenue, each falling back on the
  // other. With revenue 100, total revenue 110, cost 60 and profit 22, gross margin is 40 percent
  // and net margin 22 / 110, or 20 percent.
  const OptionalNumber gross_base = first_present(income.revenue, income.total_revenue);
  const OptionalNumber net_base = first_present(income.total_revenue, income.revenue);
  const OptionalNumber profit = first_present(income.parent_net_profit, income.net_profit);

  if (has_revenue && income.operating_cost && non_zero(*gross_base)) {
    out.gross_margin_percent = pct6((*gross_base - *income.operating_cost) / *gross_base);
  }

  OptionalNumber margin;  // the rounded ratio, reused by the DuPont return
  if (has_revenue && profit && non_zero(*net_base)) {
    margin = round6(*profit / *net_base);
    out.net_margin_percent = pct6(*margin);
    out.dupont_net_margin_percent = out.net_margin_percent;
  }

  if (period.cash_flow_statement) {
    const auto& cash = *period.cash_flow_statement;
    // A cash flow statement without operating cash clears these three values, whereas a period
    // with no such statement keeps the supplied ones.
    if (!cash.operating_cash_flow) {
      out.cash_conversion_ratio.reset();
      out.free_cash_flow.reset();
      out.capex_to_operating_cash_percent.reset();
    } else {
      const double ocf = *cash.operating_cash_flow;
      out.cash_conversion_ratio = profit && non_zero(*profit) ? OptionalNumber(round6(ocf / *profit)) : std::nullopt;
      if (cash.capital_expenditure) {
        const double capex = *cash.capital_expenditure;
        // Capital expenditure is subtracted, so it is expected as a positive outflow: 50 of
        // operating cash and 20 of expenditure give 30 free and a 40 percent share.
        out.free_cash_flow = round_to(ocf - capex, 2);
        out.capex_to_operating_cash_percent =
            non_zero(ocf) ? OptionalNumber(pct6(round6(capex / ocf))) : std::nullopt;
      } else {
        out.free_cash_flow.reset();
        out.capex_to_operating_cash_percent.reset();
      }
    }
  }

  // The returns from here on leave the supplied DuPont return, turnover and multiplier alone. Once
  // a base sheet is found, all three are overwritten, with an empty value where an input is
  // missing.
  if (!period.balance_sheet) return;
  const auto year = report_year(period.report_date);
  if (!year) return;
  // Each period of 2024, whether a quarter or the full year, looks for "2023-12-31".
  const auto previous_it = sheets.find(std::to_string(*year - 1) + "-12-31");
  if (previous_it == sheets.end()) return;
  const BalanceSheetSnapshot& previous = *previous_it->second;
  const BalanceSheetSnapshot& current = *period.balance_sheet;

  OptionalNumber assets;
  if (previous.total_assets && current.total_assets) assets = (*previous.total_assets + *current.total_assets) / 2;
  OptionalNumber equity;
  const auto previous_equity = equity_of(previous);
  const auto current_equity = equity_of(current);
  if (previous_equity && current_equity) equity = (*previous_equity + *current_equity) / 2;

  OptionalNumber turnover;
  // Uses the revenue of the period as reported, without scaling a part year up to a full one.
  if (has_revenue && assets && non_zero(*assets)) turnover = round6(*net_base / *assets);
  out.dupont_asset_turnover = turnover;
  OptionalNumber multiplier;
  if (assets && equity && non_zero(*equity)) multiplier = round6(*assets / *equity);
  out.dupont_equity_multiplier = multiplier;
  // Margin 0.2, turnover 0.5 and multiplier 2 give 20 percent; one missing factor leaves it empty.
  out.roe_dupont_percent =
      margin && turnover && multiplier ? OptionalNumber(round6(((*margin * *turnover) * *multiplier) * 100)) : std::nullopt;
}

}  // namespace

void calculate_period_metrics(std::vector<FinancialPeriod>& periods) {
  // The pointers lead into `periods` itself, so the vector must not grow or be reordered before
  // the second loop ends. That loop writes only indicators, which leaves the indexed sheets
  // unchanged.
  std::unordered_map<std::string, const BalanceSheetSnapshot*> sheets;
  for (const auto& period : periods) {
    if (period.balance_sheet) sheets.emplace(period.report_date, &*period.balance_sheet);
  }
  for (auto& period : periods) {
    if (period.income_statement) derive(period, sheets);
  }
}

}  // namespace market::financials
