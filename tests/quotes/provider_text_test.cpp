// Provider bytes that are not UTF-8 (a GBK reason phrase, a GBK JSON body
// quoted by the parser's message) reach the page and market-cli as the
// message its area gives, never as the JSON encoder's "invalid UTF-8" failure.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "fakes/raw_http_server.hpp"
#include "market_core/http_client.hpp"
#include "market_core/state.hpp"
#include "shell/dispatcher.hpp"
#include "../shell/fake_app.hpp"
#include "quotes/http.hpp"
#include "etf/sources/etf_request.hpp"
#include "financials/sources/request.hpp"

namespace {

using tavelund::fakes::RawHttpServer;

const std::string kUnavailableGbk = "\xB7\xFE\xCE\xF1\xB2\xBB\xBF\xC9\xD3\xC3";  // 服务不可用
const std::string kMoutaiGbk = "\xB9\xF3\xD6\xDD\xC3\xA9\xCC\xA8";             // 贵州茅台

std::string reply(const std::string& status_line, const std::string& content_type, const std::string& body) {
  std::string out = status_line + "\r\n";
  if (!content_type.empty()) out += "Content-Type: " + content_type + "\r\n";
  out += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
  return out;
}

const std::string kGbkReason503 = reply("HTTP/1.1 503 " + kUnavailableGbk, "text/html; charset=GBK", "");
const std::string kGbkJsonBody =
    reply("HTTP/1.1 200 OK", "application/json; charset=gbk", "{\"data\":{\"diff\":[{\"f14\":\"" + kMoutaiGbk + "\"}]}}");

app_config::Settings eastmoney_at(const RawHttpServer& server) {
  app_config::Settings settings;
  settings.values["market.eastmoney.push2_base"] = server.base_url() + "/push2";
  return settings;
}

// The dispatcher's answer to fetch_quotes from Eastmoney, serialised as the
// bridge would send it.
std::string page_answer(const RawHttpServer& server) {
  testing_support::FakeApp app;
  app.add_window("main");
  app.manage(market::make_market_state(eastmoney_at(server)));
  auto answer = std::make_shared<testing_support::Answer>();
  shell::dispatch_command(app, {"fetch_quotes", nlohmann::json{{"codes", {"600519"}}, {"source", "eastmoney"}}, "main"},
                          testing_support::record_into(answer));
  app.run_spawned();
  EXPECT_EQ(answer->count, 1);
  EXPECT_FALSE(answer->ok);
  return answer->value.dump();
}

}  // namespace

TEST(ProviderText, ReasonPhraseIsDecodedByTheHeadsCharsetElseReplaced) {
  auto state = market::make_market_state(app_config::Settings{});
  RawHttpServer gbk(kGbkReason503);
  EXPECT_EQ(quotes::fetch_quote_text(state->quote_client, gbk.base_url() + "/q", "r", "新浪").error(),
            "新浪行情请求失败: HTTP status server error (503 服务不可用)");

  // Bytes that are no text in the provider's charset (GBK here) are left out
  // rather than shown as replacement characters.
  RawHttpServer undeclared(reply("HTTP/1.1 502 Bad \xFF\xB7 Gateway", "", ""));
  EXPECT_EQ(quotes::fetch_quote_json(state->quote_client, undeclared.base_url() + "/q", "r", "东财").error(),
            "东财行情请求失败: HTTP status server error (502)");
}

// A head that names no charset: the phrase is read in the provider's own
// (GBK for the quote providers), or left out where it is no text in it (the
// UTF-8 ETF and financial-report sources), the standard phrase in its place.
TEST(ProviderText, AnUndeclaredReasonPhraseIsReadByTheProvidersCharsetOrLeftOut) {
  auto state = market::make_market_state(app_config::Settings{});
  RawHttpServer gbk(reply("HTTP/1.1 503 " + kUnavailableGbk, "text/html", ""));
  EXPECT_EQ(quotes::fetch_quote_text(state->quote_client, gbk.base_url() + "/q", "r", "新浪").error(),
            "新浪行情请求失败: HTTP status server error (503 服务不可用)");

  market::etf::Requester requester(*state);
  requester.sleep = [](market::MonotonicClock::duration) {};
  const auto etf = market::etf::request_text(requester, {gbk.base_url() + "/e", gbk.base_url() + "/", "东财ETF净值"});
  ASSERT_TRUE(std::holds_alternative<market::MarketError>(etf));
  EXPECT_EQ(market::to_text(std::get<market::MarketError>(etf)), "source unavailable: 东财ETF净值 HTTP 503 Service Unavailable");

  const auto reports = market::financials::request_json(*state, gbk.base_url() + "/f", "东方财富");
  ASSERT_FALSE(reports.value);
  EXPECT_EQ(market::to_text(reports.error), "source unavailable: 东方财富财报 HTTP 503 Service Unavailable");
}

TEST(ProviderText, ParserFragmentIsDecodedByTheBodysCharsetElseReplaced) {
  auto state = market::make_market_state(app_config::Settings{});
  RawHttpServer gbk(kGbkJsonBody);
  const auto declared = quotes::fetch_quote_json(state->quote_client, gbk.base_url() + "/q", "r", "东财").error();
  EXPECT_EQ(declared.rfind("东财行情响应解析失败: ", 0), 0u) << declared;
  // The library quotes up to the first byte it could not take: a GBK lead
  // byte alone, which becomes U+FFFD.
  EXPECT_NE(declared.find("last read: '\"\xEF\xBF\xBD'"), std::string::npos) << declared;
  EXPECT_NO_THROW((void)nlohmann::json(declared).dump());

  RawHttpServer undeclared(reply("HTTP/1.1 200 OK", "application/json", "[\"\xC3\x28\"]"));
  const auto replaced = quotes::fetch_kline_json(state->quote_client, undeclared.base_url() + "/k", "r", "东财").error();
  EXPECT_NE(replaced.find("\xEF\xBF\xBD"), std::string::npos) << replaced;
  EXPECT_NO_THROW((void)nlohmann::json(replaced).dump());
}

TEST(ProviderText, ThePageGetsTheMessage) {
  RawHttpServer reason(kGbkReason503);
  EXPECT_NE(page_answer(reason).find("503 服务不可用"), std::string::npos) << page_answer(reason);
  RawHttpServer body(kGbkJsonBody);
  const auto parsed = page_answer(body);
  EXPECT_NE(parsed.find("东财行情响应解析失败: "), std::string::npos) << parsed;
}

TEST(ProviderText, MarketCliPrintsTheMessage) {
  RawHttpServer reason(kGbkReason503);
  const auto settings_file = std::filesystem::temp_directory_path() / ("provider_text_" + std::to_string(getpid()) + ".json");
  std::ofstream(settings_file) << nlohmann::json(eastmoney_at(reason).values).dump();
  // Quoted for the shell: the build or the temporary folder may lie under a path with a space.
  const auto quoted = [](const std::string& word) {
    std::string text = "'";
    for (const char c : word) text += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return text + "'";
  };
  const std::string command = quoted(MARKET_CLI) + " --settings " + quoted(settings_file.string()) +
                              " fetch_quotes '{\"codes\":[\"600519\"],\"source\":\"eastmoney\"}' 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string out;
  char buffer[4096];
  while (const auto n = fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  const int status = pclose(pipe);
  std::filesystem::remove(settings_file);
  EXPECT_EQ(WEXITSTATUS(status), 1) << out;
  const auto printed = nlohmann::json::parse(out, nullptr, false);
  ASSERT_FALSE(printed.is_discarded()) << out;
  EXPECT_EQ(printed["ok"], false);
  EXPECT_NE(printed["error"].dump().find("503 服务不可用"), std::string::npos) << out;
}
