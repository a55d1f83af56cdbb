// Source selection, the "auto" and "tdx" chains and ordering, with the
// providers replaced by recording stand-ins.

#include <gtest/gtest.h>

#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <sstream>
#include <thread>

#include "app_config/settings.hpp"
#include "market_core/state.hpp"
#include "market_core/security_identity.hpp"
#include "quotes/quote_fetch.hpp"
#include "quotes/quote_log.hpp"

using namespace quotes;
using namespace std::chrono_literals;

namespace {

// Replaces the quote providers with recorders and drives fetch_quotes_for_requested to see which
// sources are asked, for which codes, and what comes back. A test sets what the recorders know or
// fail with, calls run, then compares the result, the recorded requests and the captured log text.
// The recorders, the TDX answer and the log stream belong to the fixture, so a later step in the
// same test still sees earlier calls and settings unless it resets them. The last two tests need
// no fixture: they check ordering, missing codes and the JSON form directly.
market::QuoteCode sh(const std::string& c) { return legacy_quote_code(c, market::Exchange::Sh); }
market::QuoteCode sz(const std::string& c) { return legacy_quote_code(c, market::Exchange::Sz); }
market::QuoteCode bj(const std::string& c) { return legacy_quote_code(c, market::Exchange::Bj); }

// Fills the AssetKey by position, so the order of the members matters. For 00700 the Eastmoney id
// becomes 116.00700 and the other two provider ids stay empty.
market::QuoteCode hk(const std::string& code) {
  market::AssetKey a{"hk", code, "stock", std::nullopt, "HKD", {"116." + code, std::nullopt, std::nullopt}};
  return market::QuoteCode{code, a, market::Exchange::Hk};
}

// The flag decides whether the asset carries Tencent ids. With false the code cannot be asked of
// Tencent, which is how the auto chain test gets a code that has to go on to Yahoo.
market::QuoteCode us(const std::string& code, bool tencent) {
  market::AssetKey a{"us", code, "stock", std::nullopt, "USD", {"105." + code, std::nullopt, std::nullopt}};
  if (tencent) a.provider_ids.tencent = market::TencentProviderIds{code + ".OQ", "us" + code + ".OQ"};
  return market::QuoteCode{code, a, market::Exchange::Us};
}

// The name repeats the code, and fields not set here keep the defaults of StockQuote. The source
// text is what lets a test tell which provider a quote came from.
StockQuote quote(const market::QuoteCode& c, const std::string& source, double price = 10) {
  StockQuote q;
  q.market = std::string(to_string(c.exchange));
  q.code = c.code;
  q.name = c.code;
  q.price = price;
  q.source = source;
  return q;
}

// Joins exchange and code with commas, such as "sh600519,hk00700". The exchange prefix keeps sh
// and sz codes with the same digits apart, and an empty list gives an empty string.
std::string keys(const std::vector<market::QuoteCode>& codes) {
  std::string out;
  for (const auto& c : codes) out += (out.empty() ? "" : ",") + std::string(to_string(c.exchange)) + c.code;
  return out;
}

// A provider that answers the codes it "knows" or fails with a fixed text,
// and records what it was asked.
struct Stand {
  std::set<std::string> knows;  // exchange+code
  // Takes precedence over knows: while it holds a text, even a known code is not answered.
  std::optional<std::string> fails;
  std::string source;
  // Gets one entry per call, so comparing the whole vector checks the number of calls as well as
  // the codes in them.
  std::vector<std::string> asked;

  // The request is recorded before the failure check, so a failing provider still shows that it
  // was contacted. Codes it does not know are left out of a successful reply instead of causing an
  // error, which is the partial answer that makes a chain go on to the next source.
  QuoteList operator()(const std::vector<market::QuoteCode>& codes) {
    asked.push_back(keys(codes));
    if (fails) return QuoteList::fail(*fails);
    std::vector<StockQuote> out;
    for (const auto& c : codes) {
      if (knows.contains(std::string(to_string(c.exchange)) + c.code)) out.push_back(quote(c, source));
    }
    return QuoteList::ok(out);
  }
};

class QuoteChain : public ::testing::Test {
 protected:
  void SetUp() override {
    state_ = market::make_market_state(app_config::Settings{});
    log_ = std::make_shared<spdlog::sinks::ostream_sink_mt>(log_stream_);
    // The sink writes into log_stream_, a member of this fixture, so it has to be detached in
    // TearDown before the stream is destroyed.
    quote_logger()->sinks().push_back(log_);
    em_.source = "eastmoney-native";
    tc_.source = "tencent-native";
    sn_.source = "sina-native";
    yh_.source = "yahoo-native";
    // The lambdas call the member itself and not a copy, so a test can change knows or fails after
    // SetUp and later calls will see it.
    providers_.eastmoney = [this](market::MarketState&, const std::vector<market::QuoteCode>& c) { return em_(c); };
    providers_.tencent = [this](market::MarketState&, const std::vector<market::QuoteCode>& c) { return tc_(c); };
    providers_.sina = [this](market::MarketState&, const std::vector<market::QuoteCode>& c) { return sn_(c); };
    providers_.yahoo = [this](market::MarketState&, const std::vector<market::QuoteCode>& c) { return yh_(c); };
    // TDX has a different shape: it also receives a time limit, ignored here, and returns an
    // optional, where nullopt stands for not answering in time.
    providers_.tdx = [this](market::MarketState&, const std::vector<market::QuoteCode>& c,
                            std::chrono::steady_clock::time_point) -> std::optional<QuoteList> {
      tdx_asked_.push_back(keys(c));
      return tdx_answer_;
    };
  }
  void TearDown() override {
    auto& sinks = quote_logger()->sinks();
    // Compares shared pointers, so this fixture's sink goes and the logger's other sinks stay.
    sinks.erase(std::remove(sinks.begin(), sinks.end(), log_), sinks.end());
  }

  // An input of 0 means "use the request size". Passing another number imitates a caller that
  // dropped codes beforehand: run({}, source, 3) is logged with input_count=3 and request_count=0.
  base::Result<std::vector<StockQuote>> run(const std::vector<market::QuoteCode>& req,
                                              std::optional<std::string> source, std::size_t input = 0) {
    return fetch_quotes_for_requested(*state_, req, source, input ? input : req.size(), providers_);
  }
  // Returns everything logged since SetUp, so a search can also match the output of an earlier
  // call in the same test.
  std::string log() const { return log_stream_.str(); }

  std::shared_ptr<market::MarketState> state_;
  std::ostringstream log_stream_;
  std::shared_ptr<spdlog::sinks::ostream_sink_mt> log_;
  QuoteProviders providers_;
  Stand em_, tc_, sn_, yh_;
  // Starts as a successful but empty answer, which the chain treats differently from a failure and
  // from nullopt.
  std::optional<QuoteList> tdx_answer_ = QuoteList::ok({});
  std::vector<std::string> tdx_asked_;
};

}  // namespace

TEST_F(QuoteChain, SourceNamesAreTrimmedAndLowerCased) {
  em_.knows = {"sh600519"};
  auto r = run({sh("600519")}, " EastMoney ");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r.value().at(0).source, "eastmoney-native");
  EXPECT_NE(log().find("quote fetch completed source=eastmoney input_count=1 request_count=1 result_count=1"),
            std::string::npos);

  struct Case {
    std::optional<std::string> source;
    std::string error;
  };
  // An empty string is not the same as no source: it is refused, while nullopt selects the auto
  // chain. The second case shows that the error text uses the trimmed, lower-cased name.
  for (const Case& c : {Case{"", "不支持的行情源: "}, Case{" Bloomberg ", "不支持的行情源: bloomberg"}}) {
    auto bad = run({sh("600519")}, c.source);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), c.error);
  }
  // The unsupported source is refused even for an empty list, and not logged.
  const auto before = log();
  // With an empty list there is nothing to fetch, so a refusal here proves that the source is
  // checked before the early return for empty requests.
  EXPECT_FALSE(run({}, "x"));
  EXPECT_EQ(log(), before);
}

TEST_F(QuoteChain, EmptyRequestContactsNoProvider) {
  for (const char* source : {"auto", "tdx", "sina"}) {
    auto r = run({}, std::string(source), 3);
    ASSERT_TRUE(r);
    EXPECT_TRUE(r.value().empty());
  }
  auto absent = run({}, std::nullopt, 2);
  ASSERT_TRUE(absent);
  // Eastmoney and TDX are the first stops of their chains, so if they were not asked, the chains
  // did not start.
  EXPECT_TRUE(em_.asked.empty());
  EXPECT_TRUE(tdx_asked_.empty());
  // A missing source is logged as auto, and the input count is the one handed to run, not the size
  // of the request.
  EXPECT_NE(log().find("source=auto input_count=2 request_count=0 result_count=0"), std::string::npos);
}

TEST_F(QuoteChain, NamedProviderFailureAndEmptyListPassThrough) {
  // A provider chosen by name has no fallback, so its text reaches the caller without a prefix or
  // another provider's error joined to it.
  tc_.fails = "腾讯行情请求超过1200ms";
  auto r = run({sh("600519")}, "tencent");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "腾讯行情请求超过1200ms");
  EXPECT_NE(log().find("quote fetch failed source=tencent input_count=1 request_count=1"), std::string::npos);
  EXPECT_NE(log().find("fallback=false error=腾讯行情请求超过1200ms"), std::string::npos);
  // Sina knows nothing here and answers with an empty success. For a named source that is a valid
  // result, whereas the auto chain reports an error when nobody has a quote.
  auto empty = run({sh("600519")}, "sina");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty.value().empty());
}

TEST_F(QuoteChain, AutoFallsBackThroughTencentYahooAndSina) {
  em_.fails = "东财行情请求失败: HTTP 500";
  tc_.knows = {"sh600519", "hk00700"};
  yh_.knows = {"usMSFT"};
  sn_.knows = {"bj430047"};
  // Eastmoney fails, so all four codes are open. Tencent is asked for three and answers sh and hk,
  // Yahoo then gets the US code, and Sina gets bj430047, the last one left.
  const std::vector<market::QuoteCode> req = {sh("600519"), hk("00700"), us("MSFT", false), bj("430047")};
  auto r = run(req, "auto");
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r.value().size(), 4u);
  // The results stand in request order although they came from three providers at different times.
  EXPECT_EQ(r.value()[0].source, "tencent-native");
  EXPECT_EQ(r.value()[2].source, "yahoo-native");
  EXPECT_EQ(r.value()[3].source, "sina-native");
  // Tencent is not asked for the US code without Tencent ids; Yahoo only for US.
  EXPECT_EQ(tc_.asked, std::vector<std::string>{"sh600519,hk00700,bj430047"});
  EXPECT_EQ(yh_.asked, std::vector<std::string>{"usMSFT"});
  EXPECT_EQ(sn_.asked, std::vector<std::string>{"bj430047"});
  EXPECT_NE(log().find("fallback=true"), std::string::npos);
  EXPECT_EQ(log().find("东财行情请求失败"), std::string::npos);  // dropped once quotes were found
}

TEST_F(QuoteChain, AutoWithEastmoneyCompleteAsksNobodyElse) {
  em_.knows = {"sh600519", "sz000001"};
  // No source is given, which must behave like auto. Both codes are answered at the first stop, so
  // nothing is missing and the chain ends there.
  auto r = run({sz("000001"), sh("600519")}, std::nullopt);
  ASSERT_TRUE(r);
  EXPECT_TRUE(tc_.asked.empty());
  EXPECT_TRUE(sn_.asked.empty());
  EXPECT_NE(log().find("source=auto input_count=2 request_count=2 result_count=2"), std::string::npos);
  EXPECT_NE(log().find("fallback=false"), std::string::npos);
}

TEST_F(QuoteChain, AutoFailureTexts) {
  em_.fails = "东财行情请求失败: HTTP 500";
  tc_.fails = "腾讯行情请求超过1200ms";
  sn_.fails = "新浪行情请求失败: connection refused";
  auto r = run({sh("600519")}, "auto");
  ASSERT_FALSE(r);
  // Each failure is added as label, colon and the provider's own text, joined by semicolons in
  // chain order. Yahoo does not appear, because the request holds no US code.
  EXPECT_EQ(r.error(),
            "自动行情获取失败: 东财: 东财行情请求失败: HTTP 500; 腾讯: 腾讯行情请求超过1200ms; 新浪: "
            "新浪行情请求失败: connection refused");
  EXPECT_NE(log().find("quote fetch failed source=auto"), std::string::npos);
  EXPECT_NE(log().find("fallback=true error=自动行情获取失败"), std::string::npos);

  // With the failures cleared the providers succeed but know no codes, so there are no texts to
  // join and the general message is used.
  em_.fails.reset();
  tc_.fails.reset();
  sn_.fails.reset();
  auto nothing = run({sh("600519")}, "auto");
  ASSERT_FALSE(nothing);
  EXPECT_EQ(nothing.error(), "自动行情获取失败: 所有行情源均未返回请求证券");
}

TEST_F(QuoteChain, TdxAnswersWholeRequestOrFallsBackToSina) {
  tdx_answer_ = QuoteList::ok({quote(sh("600519"), "tdx-native"), quote(sz("000001"), "tdx-native")});
  auto r = run({sh("600519"), sz("000001")}, "tdx");
  ASSERT_TRUE(r);
  EXPECT_EQ(r.value().size(), 2u);
  EXPECT_TRUE(sn_.asked.empty());

  // Only bj codes: TDX is not asked, Sina answers for everything.
  sn_.knows = {"bj430047"};
  // The TDX answer set above still holds two quotes, so a result from Sina shows that the chain
  // did not use it.
  auto b = run({bj("430047")}, "tdx");
  ASSERT_TRUE(b);
  EXPECT_EQ(b.value().at(0).source, "sina-native");
  EXPECT_NE(log().find("TDX quote fetch failed source=tdx fallback=sina error=TDX暂不支持本批代码"),
            std::string::npos);

  // A TDX failure with Sina failing too.
  tdx_answer_ = QuoteList::fail("TDX连接失败: Connection refused");
  sn_.fails = "新浪行情请求失败: HTTP 502";
  // When both sources fail, both texts are kept, TDX first, so the reason for the fallback is not
  // lost.
  auto both = run({sh("600519")}, "tdx");
  ASSERT_FALSE(both);
  EXPECT_EQ(both.error(), "TDX行情失败: TDX连接失败: Connection refused; 新浪回退失败: 新浪行情请求失败: HTTP 502");

  // Timed out waiting: the limit text.
  tdx_answer_.reset();
  // Sina works again, so the time limit shows up in the log and not in the result.
  sn_.fails.reset();
  sn_.knows = {"sh600519"};
  auto late = run({sh("600519")}, "tdx");
  ASSERT_TRUE(late);
  EXPECT_NE(log().find("error=TDX行情请求超过1200ms"), std::string::npos);
}

TEST_F(QuoteChain, TdxSkipsCodesWhoseExchangeDisagreesAndFillsTheRestFromSina) {
  tdx_answer_ = QuoteList::ok({quote(sh("600519"), "tdx-native")});
  sn_.fails = "新浪行情请求失败: HTTP 502";
  // sz 600519 states sz but its digits infer sh: TDX is not asked for it.
  auto r = run({sh("600519"), hk("00700"), sz("600519")}, "tdx");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(tdx_asked_, std::vector<std::string>{"sh600519"});
  EXPECT_EQ(sn_.asked, std::vector<std::string>{"hk00700,sz600519"});
  ASSERT_EQ(r.value().size(), 1u);
  EXPECT_EQ(r.value()[0].code, "600519");
  EXPECT_NE(log().find("TDX returned incomplete batch source=tdx missing_count=2 fallback=sina"),
            std::string::npos);
  EXPECT_NE(log().find("Sina fallback for TDX missing codes failed source=sina fallback=false"),
            std::string::npos);

  // Empty TDX answer: Sina for the whole request; its failure text unchanged.
  tdx_answer_ = QuoteList::ok({});
  auto empty = run({sh("600519")}, "tdx");
  ASSERT_FALSE(empty);
  // TDX answered without an error, so there is no TDX text to combine and Sina's failure is passed
  // on as it is.
  EXPECT_EQ(empty.error(), "新浪行情请求失败: HTTP 502");
  EXPECT_NE(log().find("TDX returned empty quotes source=tdx fallback=sina"), std::string::npos);
}

TEST(QuoteOrder, FirstQuotePerSecurityInRequestOrder) {
  const std::vector<market::QuoteCode> req = {sz("000001"), sh("600519")};
  // Four replies for two requested codes: the second sh600519 (price 3) is dropped in favour of
  // the first (price 1), and the unrequested sh600000 is dropped too.
  auto ordered = order_quotes(req, {quote(sh("600519"), "a", 1), quote(sz("000001"), "a", 2),
                                    quote(sh("600519"), "a", 3), quote(sh("600000"), "a", 4)});
  ASSERT_EQ(ordered.size(), 2u);
  EXPECT_EQ(ordered[0].code, "000001");
  EXPECT_EQ(ordered[1].price, 1);
  // sz 000001 and sh 000001 are different securities.
  const auto missing = missing_codes({sh("000001"), sz("000001")}, {quote(sz("000001"), "a")});
  ASSERT_EQ(missing.size(), 1u);
  EXPECT_EQ(missing[0].exchange, market::Exchange::Sh);
}

TEST(StockQuoteJson, FixedKeyOrderAndNulls) {
  StockQuote q;
  q.market = "sh";
  q.code = "600519";
  q.name = "贵州茅台";
  // JSON has no NaN, so the price must come out as null. Turnover rate and quote time are left
  // unset and must also appear as null, not be left out.
  q.price = std::numeric_limits<double>::quiet_NaN();
  q.source = "tdx-native";
  // ordered_json keeps insertion order, whereas plain json would sort the keys and hide a change
  // in their order.
  const auto j = nlohmann::ordered_json(q);
  std::vector<std::string> order;
  for (const auto& [k, v] : j.items()) order.push_back(k);
  EXPECT_EQ(order, (std::vector<std::string>{"market", "code", "name", "price", "changePercent", "changeAmount",
                                              "prevClose", "open", "high", "low", "volume", "amount",
                                              "turnoverRate", "quoteTime", "source"}));
  EXPECT_TRUE(j["price"].is_null());
  EXPECT_TRUE(j["turnoverRate"].is_null());
  EXPECT_TRUE(j["quoteTime"].is_null());
}
