#pragma once
// Eastmoney's five pieces of a Shanghai or Shenzhen ETF: the latest NAV (fund
// NAV-history JSON), the live price and IOPV (quote JSON), the fund size and
// the top holdings (fund-archive HTML tables) and the fee rates (fee page).
// Tables are read by their exact header texts, never by column position.

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "etf/etf_fundamentals_types.hpp"
#include "etf/sources/etf_request.hpp"

namespace market::etf {

// Where the requests go, from the settings.
struct EastmoneyFundEndpoints {
  std::string fund_api_base;
  std::string quote_base;
  std::string archive_base;
  std::string web_origin;
  std::string client_token;
};
// Throws app_config::SettingsError for a bad host setting.
EastmoneyFundEndpoints eastmoney_fund_endpoints(const MarketState& state);

// The request each fetcher makes.
SourceRequest nav_request(const EastmoneyFundEndpoints& e, const std::string& code);
SourceRequest live_request(const EastmoneyFundEndpoints& e, const std::string& eastmoney_id);
SourceRequest fund_size_request(const EastmoneyFundEndpoints& e, const std::string& code);
SourceRequest fees_request(const EastmoneyFundEndpoints& e, const std::string& code);
SourceRequest holdings_request(const EastmoneyFundEndpoints& e, const std::string& code);

// The readers of the replies; `url` is the address that was requested.
Fetched<NavSnapshot> read_nav(const nlohmann::json& reply, const std::string& url);
Fetched<LiveSnapshot> read_live(const nlohmann::json& reply, const std::string& code, const std::string& url);
Fetched<FundSizeSnapshot> read_fund_size(std::string_view page, const std::string& url);
Fetched<FeeSnapshot> read_fees(std::string_view page, const std::string& url);
Fetched<HoldingsSnapshot> read_holdings(std::string_view page, const std::string& url);

// The rate in the first "<td" cell within 320 bytes after the label.
std::optional<double> fee_after_label(std::string_view page, std::string_view label);

Fetched<NavSnapshot> fetch_eastmoney_nav(const Requester& r, const EastmoneyFundEndpoints& e, const std::string& code);
Fetched<LiveSnapshot> fetch_eastmoney_live(const Requester& r, const EastmoneyFundEndpoints& e,
                                           const std::string& code, const std::string& eastmoney_id);
Fetched<FundSizeSnapshot> fetch_eastmoney_scale(const Requester& r, const EastmoneyFundEndpoints& e,
                                                const std::string& code);
Fetched<FeeSnapshot> fetch_eastmoney_fees(const Requester& r, const EastmoneyFundEndpoints& e, const std::string& code);
Fetched<HoldingsSnapshot> fetch_eastmoney_holdings(const Requester& r, const EastmoneyFundEndpoints& e,
                                                   const std::string& code);

}  // namespace market::etf
