#include "financials/sources/six_fetches.hpp"

#include <exception>
#include <future>
#include <system_error>

#include "financials/sources/eastmoney_financials.hpp"
#include "financials/sources/sina_reports.hpp"

namespace market::financials {
namespace {

// A fetch that throws (memory, a thread that cannot start) ends as an
// unavailable source instead of taking the command down.
template <class T, class Fn>
Fetched<T> guarded(Fn fn) {
  try {
    return fn();
  } catch (const std::exception& e) {
    return Fetched<T>::fail(MarketError::source_unavailable(e.what()));
  }
}

// Starts `fn` on a thread of its own; runs it at once when no thread can be had.
template <class T, class Fn>
std::future<Fetched<T>> start(Fn fn) {
  try {
    return std::async(std::launch::async, [fn] { return guarded<T>(fn); });
  } catch (const std::system_error&) {
    std::promise<Fetched<T>> done;
    done.set_value(guarded<T>(fn));
    return done.get_future();
  }
}

}  // namespace

SixResults fetch_six(MarketState& state, const std::string& paper_code, const std::string& security_code,
                     const std::string& code, std::uint32_t periods) {
  auto statement = [&](StatementKind kind) {
    return start<FetchedStatements>([&state, &paper_code, kind, periods] {
      return fetch_sina_statement(state, paper_code, kind, periods);
    });
  };
  auto balance = statement(StatementKind::BalanceSheet);
  auto income = statement(StatementKind::IncomeStatement);
  auto cash = statement(StatementKind::CashFlow);
  auto indicators = start<FetchedIndicators>(
      [&state, &security_code, periods] { return fetch_eastmoney_indicators(state, security_code, periods); });
  auto valuation = start<FetchedValuation>([&state, &code] { return fetch_eastmoney_valuation(state, code); });
  auto dividends = start<FetchedDividends>([&state, &code] { return fetch_eastmoney_dividends(state, code); });
  return SixResults{balance.get(), income.get(), cash.get(), indicators.get(), valuation.get(), dividends.get()};
}

}  // namespace market::financials
