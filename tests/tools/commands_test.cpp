/*
 * Runs market-cli commands in process and compares their outcomes, with a local HTTP fake in place
 * of the providers. The fake is created first because the app is built from its settings; a
 * command is then looked up by name and run on that app with a JSON argument. Successful calls are
 * checked by value and refused ones by their exact text.
 */
#include <gtest/gtest.h>

#include <set>

#include "fakes/http_fake.hpp"
#include "market_core/state.hpp"
#include "shell/command_table.hpp"
#include "tools/commands.hpp"

namespace {

// Throws on an unknown name, so a misspelt command fails the test with that name instead of a null
// dereference.
const tavelund::tools::CliCommand& command(std::string_view name) {
  if (const auto* c = tavelund::tools::find_cli_command(name)) return *c;
  throw std::runtime_error("no command " + std::string(name));
}

TEST(MarketCli, NamesAreUniqueAndCommandsAnswerOrReject) {
  std::set<std::string> names;
  // insert reports false for a name already seen; a second command of that name could not be
  // reached by lookup.
  for (const auto& c : tavelund::tools::cli_commands()) EXPECT_TRUE(names.insert(c.name).second) << c.name;

  tavelund::fakes::HttpFake fake;
  auto app = tavelund::tools::make_cli_app(fake.settings());
  const auto text = command("http.quote_text").run(*app, {{"url", fake.base_url() + "/samples/gbk"}, {"label", "新浪"}});
  ASSERT_TRUE(text.ok) << text.value.dump();
  // Finding this UTF-8 text shows that the GBK sample was converted before it was returned.
  EXPECT_NE(text.value.get<std::string>().find("贵州茅台"), std::string::npos);

  const auto missing = command("http.kline_json").run(*app, {{"url", fake.base_url() + "/none"}, {"label", "腾讯"}});
  EXPECT_FALSE(missing.ok);
  // The message starts with the label from the arguments, followed by the kind of request and the
  // HTTP status.
  EXPECT_EQ(missing.value, "腾讯K线请求失败: HTTP status client error (404 Not Found)");

  const auto codes = command("codes.normalize").run(*app, {{"codes", {"600519.SH", "abc"}}});
  ASSERT_TRUE(codes.ok);
  // "abc" is dropped, not rejected, so two inputs leave one asset.
  EXPECT_EQ(codes.value.size(), 1u);
  EXPECT_EQ(codes.value[0]["providerIds"]["eastmoney"], "1.600519");
}

TEST(MarketCli, BridgeCommandsAreReadByTheShellsOwnRules) {
  tavelund::fakes::HttpFake fake;
  auto app = tavelund::tools::make_cli_app(fake.settings());
  // Every command of the shell's table is there, under its own name.
  for (const auto& entry : shell::command_table()) EXPECT_NE(tavelund::tools::find_cli_command(entry.name), nullptr);
  // No key has a question mark, so all three are required.
  EXPECT_EQ(command("fetch_kline").argument, R"({"code", "market", "period"})");
  // The first bad argument is refused with the bridge's text before any fetch.
  const struct {
    const char* name;
    nlohmann::json args;
    const char* error;
  } refusals[] = {
      {"fetch_kline", {{"market", 5}}, "invalid args `code` for command `fetch_kline`: command fetch_kline missing required key code"},
      {"fetch_quotes", {{"codes", "600519"}}, "invalid args `codes` for command `fetch_quotes`: invalid type: string \"600519\", expected a sequence"},
      {"fetch_financial_reports", {{"code", "600519"}, {"market", "sh"}, {"periods", -1}},
       "invalid args `periods` for command `fetch_financial_reports`: invalid value: integer `-1`, expected a non-negative whole number"},
      {"set_tray_title", nlohmann::json::array(), "invalid args `title` for command `set_tray_title`: command set_tray_title missing required key title"},
  };
  // The first case is wrong twice, with code missing and market a number, and the error names
  // code, the earlier key. In the last case an array has no keys, so title counts as missing.
  for (const auto& r : refusals) {
    const auto out = command(r.name).run(*app, r.args);
    EXPECT_FALSE(out.ok) << r.name;
    EXPECT_EQ(out.value, r.error) << r.name;
  }
  // The fake received no request, which shows that the refusals came before any fetch.
  EXPECT_TRUE(fake.hits().empty());
  // A bare text as the argument does not stop this command; a new app has nothing pending, so the
  // list is empty.
  EXPECT_EQ(command("list_pending_notification_navigations").run(*app, "x").value, nlohmann::ordered_json::array());
}

}  // namespace
