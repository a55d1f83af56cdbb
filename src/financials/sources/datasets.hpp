#pragma once
// The data sets the six financial-report fetches give: statement lists,
// indicator periods, the valuation and the dividend records, each with the
// source it came from.

#include <string>
#include <variant>
#include <vector>

#include "financials/financials_types.hpp"

namespace market::financials {

// One period of one statement list.
struct StatementPeriod {
  std::string report_date;
  std::variant<BalanceSheetSnapshot, IncomeStatementSnapshot, CashFlowStatementSnapshot> statement;
  OptionalText notice_date;
  OptionalText currency;
  std::optional<bool> audited;
};

struct FetchedStatements {
  std::vector<StatementPeriod> periods;  // newest first
  FinancialDataSource source;
};

struct IndicatorPeriod {
  std::string report_date;
  FinancialIndicators indicators;
  OptionalText report_name;
  OptionalText notice_date;
  OptionalText currency;
};

struct FetchedIndicators {
  std::string security_name;  // may be empty
  std::vector<IndicatorPeriod> periods;  // newest first
  FinancialDataSource source;
};

struct FetchedValuation {
  FinancialValuation valuation;
  std::string security_name;
  FinancialDataSource source;
};

struct FetchedDividends {
  std::vector<DividendRecord> records;
  std::string security_name;
  FinancialDataSource source;
};

}  // namespace market::financials
