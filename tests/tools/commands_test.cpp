#include <gtest/gtest.h>

#include <set>

#include "fakes/http_fake.hpp"
#include "market/state.hpp"
#include "tools/commands.hpp"

namespace {

const tavelund::tools::CliCommand& command(std::string_view name) {
  for (const auto& c : tavelund::tools::cli_commands()) {
    if (c.name == name) return c;
  }
  throw std::runtime_error("no command " + std::string(name));
}

TEST(MarketCli, NamesAreUniqueAndCommandsAnswerOrReject) {
  std::set<std::string_view> names;
  for (const auto& c : tavelund::tools::cli_commands()) EXPECT_TRUE(names.insert(c.name).second) << c.name;

  tavelund::fakes::HttpFake fake;
  auto state = market::make_market_state(fake.settings());
  const auto text = command("http.quote_text").run(*state, {{"url", fake.base_url() + "/samples/gbk"}, {"label", "新浪"}});
  ASSERT_TRUE(text.ok) << text.value.dump();
  EXPECT_NE(text.value.get<std::string>().find("贵州茅台"), std::string::npos);

  const auto missing = command("http.kline_json").run(*state, {{"url", fake.base_url() + "/none"}, {"label", "腾讯"}});
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.value, "腾讯K线请求失败: HTTP status client error (404 Not Found)");

  const auto codes = command("codes.normalize").run(*state, {{"codes", {"600519.SH", "abc"}}});
  ASSERT_TRUE(codes.ok);
  EXPECT_EQ(codes.value.size(), 1u);
  EXPECT_EQ(codes.value[0]["providerIds"]["eastmoney"], "1.600519");
}

}  // namespace
