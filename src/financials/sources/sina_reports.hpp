#pragma once
// Sina's financial-report service: the balance sheet, income statement and
// cash-flow lists, and the key-indicator list that stands in when Eastmoney's
// indicators fail. One request per list; pure reply readers beside them.

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "financials/sources/datasets.hpp"
#include "financials/sources/fetched.hpp"

namespace market {
struct MarketState;
}

namespace market::financials {

enum class StatementKind { BalanceSheet, IncomeStatement, CashFlow };

// The query value "source" ("fzb", "lrb", "llb") and the name in messages
// and source names ("资产负债表", "利润表", "现金流量表").
std::string_view statement_source(StatementKind kind);
std::string_view statement_name(StatementKind kind);

// "{base}/cn/api/openapi.php/CompanyFinanceService.getFinanceReport2022?paperCode=…&source=…&type=0&page=1&num=N".
std::string sina_report_url(std::string_view base, std::string_view paper_code, std::string_view source,
                            std::uint32_t periods);

// Reads one statement reply: the status, the report_list members, newest
// first, at most `periods`. `url` becomes the source's url.
Fetched<FetchedStatements> parse_sina_statements(const nlohmann::json& reply, StatementKind kind,
                                                 std::uint32_t periods, std::string url);
// Reads the key-indicator reply ("gjzb").
Fetched<FetchedIndicators> parse_sina_indicators(const nlohmann::json& reply, std::uint32_t periods,
                                                 std::string url);

// `paper_code` is the market and the 6-digit code (sh600519); anything else is
// refused before a request is made.
Fetched<FetchedStatements> fetch_sina_statement(MarketState& state, const std::string& paper_code,
                                                StatementKind kind, std::uint32_t periods);
Fetched<FetchedIndicators> fetch_sina_indicators(MarketState& state, const std::string& paper_code,
                                                 std::uint32_t periods);

}  // namespace market::financials
