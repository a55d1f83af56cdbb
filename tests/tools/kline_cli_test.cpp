// market-cli reaches the K-line, announcement, structured-data and search
// commands, each answering against the fake data services.

#include <gtest/gtest.h>

#include "fakes/http_fake.hpp"
#include "market_core/state.hpp"
#include "tools/commands.hpp"

namespace {

using nlohmann::json;

TEST(MarketCliKlineAndSearch, EveryCommandAnswersAgainstTheFake) {
  tavelund::fakes::HttpFake fake;
  auto app = tavelund::tools::make_cli_app(fake.settings());
  // Pairs of a string and a value become JSON objects, so {{"code", "600519"}, {"market", "sh"}}
  // is {"code":"600519","market":"sh"}. The search entry has an extra level and becomes
  // {"args":{"q":"600519"}}.
  const std::vector<std::pair<std::string_view, json>> calls = {
      {"fetch_kline", {{"code", "600519"}, {"market", "sh"}, {"period", "day"}}},
      {"fetch_asset_kline",
       {{"asset",
         {{"market", "sh"},
          {"symbol", "600519"},
          {"instrumentType", "stock"},
          {"currency", "CNY"},
          {"providerIds", {{"eastmoney", "1.600519"}}}}},
        {"period", "minute"}}},
      {"fetch_stock_news", {{"code", "600519"}, {"startDate", "2024-01-01"}, {"endDate", "2024-01-15"}}},
      {"fetch_dragon_tiger", {{"code", "600519"}, {"market", "sh"}}},
      {"fetch_fund_flow", {{"code", "600519"}, {"market", "sh"}}},
      {"fetch_financials", {{"code", "600519"}, {"market", "sh"}}},
      {"search_stocks", {{"args", {{"q", "600519"}}}}},
  };
  for (const auto& [name, args] : calls) {
    const auto* found = tavelund::tools::find_cli_command(name);
    // An unknown name ends the whole test because the pointer is used next; a bad answer below is
    // recorded and the loop goes on.
    ASSERT_NE(found, nullptr) << name;
    const auto out = found->run(*app, args);
    EXPECT_TRUE(out.ok) << name << ": " << out.value.dump();
    // For JSON, empty() is true for null, {} and [], so a command that succeeds with no content
    // fails here.
    EXPECT_FALSE(out.value.empty()) << name;
  }
}

}  // namespace
