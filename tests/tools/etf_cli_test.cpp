// market-cli reaches "fetch_etf_fundamentals", answering against the fake
// fund services.

#include <gtest/gtest.h>

#include "fakes/http_fake.hpp"
#include "tools/commands.hpp"

namespace {

using nlohmann::json;

// Runs one command end to end through the command table, the way the tool itself would reach it.
TEST(MarketCliEtfFundamentals, ShanghaiEtfFromTheFakeFundServices) {
  tavelund::fakes::HttpFake fake;
  auto app = tavelund::tools::make_cli_app(fake.settings());
  const tavelund::tools::CliCommand* command = nullptr;
  // The pointer kept here points into the table, so the entries must outlive this loop.
  for (const auto& c : tavelund::tools::cli_commands()) {
    if (c.name == "fetch_etf_fundamentals") command = &c;
  }
  // A missing command ends the test here, before the pointer is used.
  ASSERT_NE(command, nullptr);
  const auto out = command->run(*app, json::parse(R"({"asset":{"market":"sh","symbol":"510300",
    "instrumentType":"etf","venue":null,"currency":"CNY","providerIds":{"eastmoney":"1.510300"}}})"));
  ASSERT_TRUE(out.ok) << out.value.dump();
  EXPECT_EQ(out.value["kind"], "etfFundamentals");
  // Both counts depend on what the fake serves for this fund.
  EXPECT_EQ(out.value["sources"].size(), 5u);
  EXPECT_EQ(out.value["holdings"].size(), 10u);
  EXPECT_EQ(out.value["degraded"], false);
}

}  // namespace
