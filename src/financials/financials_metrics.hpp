#pragma once
// The ratios worked out from a report period's own statements: margins, cash
// ratios, free cash flow and the DuPont chain on averages with the previous
// year-end balance sheet. A derived value replaces the indicator source's.

#include <vector>

#include "financials/financials_types.hpp"

namespace market::financials {

// Changes the periods (newest first, as they will be returned) in place; only
// indicator fields are written. A period without an income statement is left
// as it is; the DuPont parts pair a period only with a year-end balance sheet
// of this same list.
void calculate_period_metrics(std::vector<FinancialPeriod>& periods);

}  // namespace market::financials
