/*
 * Starts six fetches together and gathers their results in one struct. Each task writes its own
 * member, so the results need no lock, and guarded turns a standard exception into a failed result
 * for that member alone.
 */
#include "financials/sources/six_fetches.hpp"

#include <exception>

#include "financials/sources/eastmoney_financials.hpp"
#include "financials/sources/sina_reports.hpp"
#include "market_core/fetches_together.hpp"

namespace market::financials {
namespace {

// A fetch that throws (memory) ends as an unavailable source instead of
// taking the command down.
template <class T, class Fn>
Fetched<T> guarded(Fn fn) {
  try {
    return fn();
  } catch (const std::exception& e) {
    return Fetched<T>::fail(MarketError::source_unavailable(e.what()));
  }
}

}  // namespace

SixResults fetch_six(MarketState& state, const std::string& paper_code, const std::string& security_code,
                     const std::string& code, std::uint32_t periods) {
  SixResults r;
  auto statement = [&](StatementKind kind, Fetched<FetchedStatements>& out) {
    // The kind is copied because the parameter ends when this outer lambda returns. out is held by
    // reference to a member of r, which stays alive while run_fetches_together waits for the
    // tasks.
    return [&state, &paper_code, kind, periods, &out] {
      out = guarded<FetchedStatements>([&] { return fetch_sina_statement(state, paper_code, kind, periods); });
    };
  };
  run_fetches_together({
      statement(StatementKind::BalanceSheet, r.balance_sheet),
      statement(StatementKind::IncomeStatement, r.income_statement),
      statement(StatementKind::CashFlow, r.cash_flow),
      [&] {
        r.indicators =
            guarded<FetchedIndicators>([&] { return fetch_eastmoney_indicators(state, security_code, periods); });
      },
      [&] { r.valuation = guarded<FetchedValuation>([&] { return fetch_eastmoney_valuation(state, code); }); },
      [&] { r.dividends = guarded<FetchedDividends>([&] { return fetch_eastmoney_dividends(state, code); }); },
  });
  return r;
}

}  // namespace market::financials
