// market-cli reaches "fetch_financial_reports", answering against the fake
// financial-report services.

#include <gtest/gtest.h>

#include "fakes/http_fake.hpp"
#include "tools/commands.hpp"

namespace {

using nlohmann::json;

// Linear search by exact name. The result points into the command table and is null when nothing
// matches, so callers check it before use.
const tavelund::tools::CliCommand* find_command(std::string_view name) {
  for (const auto& c : tavelund::tools::cli_commands()) {
    if (c.name == name) return &c;
  }
  return nullptr;
}

TEST(MarketCliFinancialReports, PaddedUpperCaseCodeGivesFourFreshPeriods) {
  tavelund::fakes::HttpFake fake;
  auto app = tavelund::tools::make_cli_app(fake.settings());
  const auto* command = find_command("fetch_financial_reports");
  ASSERT_NE(command, nullptr);
  // The padding, the "SH" prefix and the upper-case market must be gone in the reply, as "600519"
  // and "sh" below.
  const auto out = command->run(*app, json::parse(R"({"code":" SH600519 ","market":"SH","periods":3})"));
  ASSERT_TRUE(out.ok) << out.value.dump();
  EXPECT_EQ(out.value["code"], "600519");
  EXPECT_EQ(out.value["market"], "sh");
  // Asking for 3 periods is expected to return 4.
  EXPECT_EQ(out.value["periods"].size(), 4u);
  EXPECT_EQ(out.value["degraded"], false);
  EXPECT_EQ(out.value["isStale"], false);
  EXPECT_EQ(out.value["sources"].size(), 6u);
}

}  // namespace
