// "fetch_etf_fundamentals": identity checks, routing, the merge into one
// bundle, the cache with its stale fallback, and the whole path against the
// fake fund services.

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "fakes/http_fake.hpp"
#include "etf/etf_fundamentals.hpp"

namespace market {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using ojson = nlohmann::ordered_json;

// Dereferences the reader's result unchecked, so the text must describe a readable key; the
// constants below do.
AssetKey asset_of(const char* text) { return *read_asset_key(json::parse(text)); }

// The four base keys are accepted by normalize_asset as they stand. Cases spoil a freshly parsed
// copy. The constants are also compared by pointer further down, so tables should hold these names
// and not a copy of the text.
const char* kSh510300 = R"({"market":"sh","symbol":"510300","instrumentType":"etf","venue":null,"currency":"CNY",
  "providerIds":{"eastmoney":"1.510300","tencent":{"quote":"sh510300","kline":"sh510300"},"sina":"sh510300"}})";
const char* kSpy = R"({"market":"us","symbol":"SPY","instrumentType":"etf","venue":"NYSEARCA","currency":"USD",
  "providerIds":{"eastmoney":"107.SPY","tencent":{"quote":"SPY.AM","kline":"usSPY.AM"},"sina":"gb_spy"}})";
const char* kQqq = R"({"market":"us","symbol":"QQQ","instrumentType":"etf","venue":"NASDAQ","currency":"USD",
  "providerIds":{"eastmoney":"105.QQQ","tencent":{"quote":"QQQ.OQ","kline":"usQQQ.OQ"},"sina":"gb_qqq"}})";
const char* kHk02800 = R"({"market":"hk","symbol":"02800","instrumentType":"etf","venue":null,"currency":"HKD",
  "providerIds":{"eastmoney":"116.02800","tencent":{"quote":"hk02800","kline":"hk02800"},"sina":"rt_hk02800"}})";

// Gives the bare message without the "source unavailable: " prefix that to_text adds, or
// "(accepted)" when the key passes, so that one string comparison covers both outcomes.
std::string refusal(const AssetKey& asset) {
  const auto out = normalize_asset(asset);
  if (const auto* e = std::get_if<MarketError>(&out)) return e->text;
  return "(accepted)";
}

TEST(EtfNormalizeAsset, TrimsCasesAndChecksEveryProviderId) {
  AssetKey messy = asset_of(kSh510300);
  messy.market = " SH ";
  messy.instrument_type = "ETF";
  messy.currency = "cny";
  messy.venue = " ";
  // An absent provider id is acceptable, and an empty one is turned into an absent one. An id that
  // is present has to match the market and symbol, as the cases below show.
  messy.provider_ids.tencent.reset();
  messy.provider_ids.sina = "";
  const auto out = normalize_asset(messy);
  ASSERT_TRUE(std::holds_alternative<AssetKey>(out)) << refusal(messy);
  const auto& a = std::get<AssetKey>(out);
  EXPECT_EQ(a.market, "sh");
  EXPECT_EQ(a.instrument_type, "etf");
  EXPECT_EQ(a.currency, "CNY");
  EXPECT_EQ(a.venue, std::nullopt);
  EXPECT_EQ(a.provider_ids.sina, std::nullopt);

  // One field is changed per case, so the message can be traced to it. A tencent entry with a
  // blank kline is refused, unlike the empty sina id above. Provider ids keep their case: "gb_QQQ"
  // does not match although a lower-case symbol is accepted.
  const struct {
    const char* base;
    std::function<void(AssetKey&)> change;
    std::string error;
  } cases[] = {
      {kSh510300, [](AssetKey& k) { k.provider_ids.eastmoney = "0.510300"; }, "A股ETF公开源证券标识不匹配"},
      {kSh510300, [](AssetKey& k) { k.provider_ids.sina = "sz510300"; }, "A股ETF公开源证券标识不匹配"},
      {kSh510300, [](AssetKey& k) { k.provider_ids.tencent->kline = " "; }, "ETF腾讯证券标识不能为空"},
      {kSh510300, [](AssetKey& k) { k.instrument_type = "stock"; }, "ETF深层数据拒绝非ETF证券"},
      {kSh510300, [](AssetKey& k) { k.market = "bj"; }, "ETF深层数据不支持该市场"},
      {kSh510300, [](AssetKey& k) { k.symbol = "51030"; }, "A股ETF代码必须为6位数字"},
      {kHk02800, [](AssetKey& k) { k.currency = "CNY"; }, "hk ETF币种必须为HKD"},
      {kHk02800, [](AssetKey& k) { k.symbol = "2800"; }, "港股ETF代码必须为5位数字"},
      {kHk02800, [](AssetKey& k) { k.provider_ids.sina = "hk02800"; }, "港股ETF公开源证券标识不匹配"},
      {kQqq, [](AssetKey& k) { k.symbol = "1QQ"; }, "美股ETF代码格式无效"},
      {kQqq, [](AssetKey& k) { k.provider_ids.tencent->kline = "QQQ.OQ"; }, "美股ETF公开源证券标识不匹配"},
      {kQqq, [](AssetKey& k) { k.provider_ids.eastmoney = "108.QQQ"; }, "美股ETF公开源证券标识不匹配"},
      {kQqq, [](AssetKey& k) { k.provider_ids.sina = "gb_QQQ"; }, "美股ETF公开源证券标识不匹配"},
  };
  for (const auto& c : cases) {
    // Parsed anew for each case, so that one case's change cannot carry over into the next.
    AssetKey k = asset_of(c.base);
    c.change(k);
    EXPECT_EQ(refusal(k), c.error);
  }
  AssetKey lower = asset_of(kQqq);
  lower.symbol = "qqq";
  EXPECT_EQ(refusal(lower), "(accepted)");  // upper-cased before the ids are compared
}

EtfDataSource source(const char* name) { return {name, std::string("https://x/") + name, std::nullopt}; }

// The slots begin with NAV and live quote and end with holdings; fund size and fees lie between.
// The timeout and the empty result differ from the shared 503 error, so a warning attached to the
// wrong section would show up in the texts.
AshareResults all_failing() {
  const auto e = MarketError::source_unavailable("东财ETF净值 HTTP 503 Service Unavailable");
  return {e, MarketError::source_timeout("东财ETF行情请求超过4秒"), e, e, MarketError::source_empty()};
}

TEST(EtfMerge, OnlyTheFeesPage) {
  AshareResults r = all_failing();
  r.fees = FeeSnapshot{{std::nullopt, 0.15, 0.05, std::nullopt}, source("fees")};
  const auto b = merge_ashare(asset_of(kSh510300), r);
  EXPECT_EQ(b.sources.size(), 1u);
  EXPECT_TRUE(b.degraded);
  // A merged bundle lists its missing sections alphabetically. Five sections are missing but four
  // warnings follow, because the live quote supplies both the IOPV and the price that the premium
  // is worked out from.
  EXPECT_EQ(b.missing_sections, (std::vector<std::string>{"aum", "holdings", "iopv", "nav", "premiumDiscount"}));
  EXPECT_EQ(b.warnings, (std::vector<std::string>{
                            "日终净值未取到: source unavailable: 东财ETF净值 HTTP 503 Service Unavailable",
                            "市价/IOPV未取到: source timeout: 东财ETF行情请求超过4秒",
                            "基金规模未取到: source unavailable: 东财ETF净值 HTTP 503 Service Unavailable",
                            "基金持仓未取到: source empty"}));
  // The name comes from the live quote; without one the symbol stands in.
  EXPECT_EQ(b.name, "510300");
}

TEST(EtfMerge, PremiumAndTheIopvWarning) {
  // The first argument is the price, the second the IOPV, and the result is a percentage rounded
  // to four decimals: 1.0 / 0.99 - 1 is 0.010101..., which gives 1.0101. A price below the IOPV
  // gives a negative number.
  EXPECT_EQ(premium_percent(1.0, 0.99), 1.0101);
  EXPECT_EQ(premium_percent(1.0, 1.0), 0.0);
  EXPECT_EQ(premium_percent(0.99, 1.0), -1.0);

  AshareResults r = all_failing();
  // The live source answered but carries no IOPV. That is not a failed source, so its warning has
  // its own wording; it stands at index 1 because the NAV failure comes first.
  r.live = LiveSnapshot{"沪深300ETF", 4.0, "2025-12-12", std::nullopt, "2025-12-12", source("live")};
  auto b = merge_ashare(asset_of(kSh510300), r);
  EXPECT_EQ(b.premium_discount_percent, std::nullopt);
  EXPECT_EQ(b.warnings[1], "当前行情响应无有效IOPV（非交易时段可能返回空值），未计算溢折价");
  EXPECT_NE(std::find(b.missing_sections.begin(), b.missing_sections.end(), "premiumDiscount"), b.missing_sections.end());
  EXPECT_EQ(b.name, "沪深300ETF");

  r.live = LiveSnapshot{"沪深300ETF", 1.0, "2025-12-12", 0.99, "2025-12-12", source("live")};
  EXPECT_EQ(merge_ashare(asset_of(kSh510300), r).premium_discount_percent, 1.0101);
}

TEST(EtfMerge, DataDateIsTheLatestFullLengthDate) {
  EtfFundamentalsBundle b = empty_bundle(asset_of(kSh510300));
  // The bundle's date is the newest of its sections' dates, so single sections may be older than
  // it, as the fund size is here. Without a usable date it stays empty.
  b.nav_as_of = "2025-12-11";
  b.aum_as_of = "2025-09-30";
  b.holdings_as_of = "2025-1-05";  // nine bytes: ignored
  EXPECT_EQ(finish_bundle(b).data_date, "2025-12-11");
  EXPECT_EQ(finish_bundle(empty_bundle(asset_of(kSh510300))).data_date, std::nullopt);
}

TEST(EtfMerge, SpyIsAlwaysWithoutPriceAndIopv) {
  // The profile succeeds and the holdings fail. The holdings failure gets a warning, whereas the
  // lacking IOPV and premium are listed as missing without one.
  SpyResults r{IssuerProfileSnapshot{"SPDR S&P 500 ETF Trust", 600.5, "2025-12-12", 7e11, "2025-12-11", 0.0945,
                                     source("profile")},
               MarketError::source_schema_changed("SSGA持仓文件ticker不是SPY")};
  const auto b = merge_spy(asset_of(kSpy), r);
  EXPECT_EQ(b.missing_sections, (std::vector<std::string>{"holdings", "iopv", "premiumDiscount"}));
  EXPECT_EQ(b.fees, (EtfFees{0.0945, std::nullopt, std::nullopt, std::nullopt}));
  EXPECT_EQ(b.aum_currency, "USD");
  EXPECT_EQ(b.warnings, (std::vector<std::string>{"SPY发行商每日持仓未取到: schema changed: SSGA持仓文件ticker不是SPY"}));
  EXPECT_EQ(b.limitations.size(), 3u);
  EXPECT_EQ(b.limitations[2], "SPY持仓与基金资料来自发行商公开文件；再分发与展示范围仍需遵守源站条款");
}

struct EtfCommand : ::testing::Test {
  app_config::Settings settings;
  // Built from `settings`, which therefore has to be declared before it.
  MarketState state{settings};
  MonotonicClock::time_point t = MonotonicClock::time_point{} + 100h;
  int ashare_calls = 0;
  AshareResults next = all_failing();
  EtfSources sources{[this](MarketState&, const AssetKey&) {
                       ++ashare_calls;
                       return next;
                     },
                     [](MarketState&) -> SpyResults { throw std::logic_error("not asked"); }};

  // The clock reads `t` at every call, so adding to `t` ages what is already cached.
  void SetUp() override { state.now = [this] { return t; }; }

  std::variant<ojson, MarketError> fetch(const char* asset) {
    return fetch_etf_fundamentals(state, asset_of(asset), sources);
  }

  static AshareResults one_nav() {
    AshareResults r = all_failing();
    r.nav = NavSnapshot{4.1234, "2025-12-12", source("nav")};
    return r;
  }

  // Fills all five slots, which makes a bundle that is not degraded. A holding with just a rank
  // and a name is enough for that.
  static AshareResults every_source() {
    AshareResults r = one_nav();
    r.live = LiveSnapshot{"沪深300ETF", 4.132, "2025-12-12", 4.1287, "2025-12-12", source("live")};
    r.size = FundSizeSnapshot{3.86e11, "2025-09-30", source("size")};
    r.fees = FeeSnapshot{{std::nullopt, 0.15, 0.05, std::nullopt}, source("fees")};
    EtfHolding top;
    top.rank = 1;
    top.name = "宁德时代";
    r.holdings = HoldingsSnapshot{{top}, "2025-09-30", source("holdings")};
    return r;
  }
};

TEST_F(EtfCommand, UnsupportedFundsGetACachedBundleWithTheReason) {
  const auto out = fetch(kQqq);
  ASSERT_TRUE(std::holds_alternative<ojson>(out));
  const auto& b = std::get<ojson>(out);
  // Unlike a merged bundle, an unsupported one lists the sections in a fixed order that is not
  // alphabetical.
  EXPECT_EQ(b["missingSections"].dump(), R"(["nav","iopv","premiumDiscount","aum","fees","holdings"])");
  EXPECT_EQ(b["warnings"].dump(), R"(["美股ETF首期仅开放已实测的 SPY/State Street；其他发行商待逐只验证"])");
  EXPECT_EQ(b["limitations"].size(), 2u);
  EXPECT_EQ(b["sources"].size(), 0u);
  EXPECT_TRUE(b["degraded"].get<bool>());
  EXPECT_FALSE(b["isStale"].get<bool>());
  EXPECT_EQ(b["name"], "QQQ");
  // The cache key is market, colon, symbol. Bundles for unsupported funds are stored too.
  EXPECT_TRUE(state.etf_fundamentals_cache.get("us:QQQ").has_value());

  const auto hk = std::get<ojson>(fetch(kHk02800));
  EXPECT_EQ(hk["warnings"][0], "港股ETF持仓、净值和盘中iNAV缺少可稳定复用的免费源，当前不承诺提供");
  // A missing date is written as a null under its key; the key is not left out.
  EXPECT_EQ(hk["dataDate"], nullptr);
}

TEST_F(EtfCommand, ThirtyMinutesFreshThenAStaleFallbackForADay) {
  next = every_source();
  ASSERT_TRUE(std::holds_alternative<ojson>(fetch(kSh510300)));
  t += 1800s;
  fetch(kSh510300);
  EXPECT_EQ(ashare_calls, 1);  // exactly 1800 s is still fresh
  // The entry is now 1800.001 s old and no longer fresh. The sources are asked first, hence the
  // second call, and the old bundle is used because all five fail.
  t += 1ms;
  next = all_failing();
  const auto stale = fetch(kSh510300);
  EXPECT_EQ(ashare_calls, 2);
  ASSERT_TRUE(std::holds_alternative<ojson>(stale));
  const auto& b = std::get<ojson>(stale);
  EXPECT_TRUE(b["isStale"].get<bool>());
  EXPECT_TRUE(b["degraded"].get<bool>());
  // The fallback notice goes in front of the warnings; the values and the five sources are those
  // of the cached bundle.
  EXPECT_EQ(b["warnings"][0], "实时公开源不可用，已回退24小时内缓存；请以各字段截至日期为准");
  EXPECT_EQ(b["navPerShare"], 4.1234);
  EXPECT_EQ(b["sources"].size(), 5u);

  t += 10h;  // the fallback was not written back, so the entry keeps ageing
  EXPECT_TRUE(std::get<ojson>(fetch(kSh510300))["isStale"].get<bool>());
  // The entry's age is now 0.5 h + 10 h + 15 h, about 25.5 h, which is past the day. The caller
  // gets one general error in place of the five source errors, and the cache no longer returns the
  // entry.
  t += 15h;
  const auto gone = fetch(kSh510300);
  ASSERT_TRUE(std::holds_alternative<MarketError>(gone));
  EXPECT_EQ(std::get<MarketError>(gone), MarketError::source_unavailable("ETF深层数据公开源均不可用"));
  EXPECT_FALSE(state.etf_fundamentals_cache.get("sh:510300").has_value());
}

TEST_F(EtfCommand, ABundleBuiltWhileASourceFailedIsFreshForAMinuteAndAForcedCallRebuildsIt) {
  next = one_nav();  // four of five sources down
  ASSERT_TRUE(std::holds_alternative<ojson>(fetch(kSh510300)));
  t += 60s;
  fetch(kSh510300);
  EXPECT_EQ(ashare_calls, 1);  // 60 s exactly: still fresh
  // The outage ends; a reload the user asks for gets past the partial copy at once.
  next = every_source();
  // The last argument forces a rebuild. The cached copy is exactly 60 s old and would still be
  // served without it, as the fetch before showed.
  const auto forced = fetch_etf_fundamentals(state, asset_of(kSh510300), sources, true);
  EXPECT_EQ(ashare_calls, 2);
  EXPECT_FALSE(std::get<ojson>(forced)["degraded"].get<bool>());
  // A whole bundle keeps its 30 minutes, forced or not.
  t += 1799s;
  // The whole bundle is 1799 s old. Force has no effect on it, so the call count stays at 2.
  fetch_etf_fundamentals(state, asset_of(kSh510300), sources, true);
  fetch(kSh510300);
  EXPECT_EQ(ashare_calls, 2);

  // Without force a partial copy is asked again once its minute is over.
  next = one_nav();
  // 1799 s + 2 s is past the 1800 s limit, so the sources are asked again and one of the five
  // answers.
  t += 2s;
  fetch(kSh510300);
  EXPECT_EQ(ashare_calls, 3);
  t += 60s + 1ms;
  next = every_source();
  EXPECT_EQ(std::get<ojson>(fetch(kSh510300))["sources"].size(), 5u);
  EXPECT_EQ(ashare_calls, 4);
}

TEST_F(EtfCommand, SpyMissingOnlyWhatItNeverHasIsAWholeBundle) {
  int spy_calls = 0;
  // Replaces the source that throws. The lambda holds `spy_calls` by reference, so it must not be
  // called after this test's body ends.
  sources.spy = [&](MarketState&) {
    ++spy_calls;
    return SpyResults{IssuerProfileSnapshot{"SPDR S&P 500 ETF Trust", 600.5, "2025-12-12", 7e11, "2025-12-11", 0.0945,
                                            source("profile")},
                      HoldingsSnapshot{{EtfHolding{1, "Apple", std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                                   std::nullopt, std::nullopt}},
                                       "2025-12-11",
                                       source("holdings")}};
  };
  ASSERT_TRUE(std::holds_alternative<ojson>(fetch(kSpy)));
  t += 1800s;
  // Force would rebuild a partial bundle, so a count of 1 shows that this one is taken as whole.
  // The rule cannot rest on the degraded flag alone, since SPY bundles carry it even when both of
  // their sources answer.
  fetch_etf_fundamentals(state, asset_of(kSpy), sources, true);
  EXPECT_EQ(spy_calls, 1);  // no IOPV is SPY's nature, not an outage
}

TEST_F(EtfCommand, ABadAssetIsRefusedBeforeTheCache) {
  AssetKey stock = asset_of(kSh510300);
  stock.instrument_type = "stock";
  const auto out = fetch_etf_fundamentals(state, stock, sources);
  EXPECT_EQ(std::get<MarketError>(out), MarketError::source_unavailable("ETF深层数据拒绝非ETF证券"));
  // The key is checked before a source is asked, so a refused asset costs no call.
  EXPECT_EQ(ashare_calls, 0);
}

// A file that cannot be opened gives an empty string, not an error. The caller's search for the
// text to replace then fails and reports it.
std::string read_fixture(const char* name) {
  std::ifstream in(tavelund::fakes::HttpFake::default_fixtures_dir() / "etf" / name, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Goes through the command with JSON arguments, against a fake HTTP service. `fake` must be
// declared before `state`, whose settings come from it.
struct EtfAgainstFake : ::testing::Test {
  tavelund::fakes::HttpFake fake;
  MarketState state{fake.settings()};

  ojson fetch(const char* asset) {
    const auto out = fetch_etf_fundamentals_command(state, {{"asset", json::parse(asset)}});
    // EXPECT and not ASSERT, because gtest's ASSERT macros need a function that returns void.
    // After a failure the error object is still returned, so later checks in the test may fail as
    // well.
    EXPECT_TRUE(out.ok) << out.value.dump();
    return out.value;
  }
};

TEST_F(EtfAgainstFake, ShanghaiEtfFromTheFiveEastmoneySources) {
  ::testing::internal::CaptureStderr();
  const auto b = fetch(kSh510300);
  // Ends the capture, so it has to come before the checks for their messages to reach the real
  // stderr.
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("ETF fundamentals fetched market=sh symbol=510300 sources=5 holdings=10 degraded=false"),
            std::string::npos)
      << log;
  EXPECT_EQ(b["name"], "沪深300ETF华泰柏瑞");
  EXPECT_EQ(b["navPerShare"], 4.1234);
  EXPECT_EQ(b["marketPrice"], 4.132);
  EXPECT_EQ(b["iopv"], 4.1287);
  // 4.132 / 4.1287 - 1 is about 0.000799, which is 0.0799 percent.
  EXPECT_EQ(b["premiumDiscountPercent"], 0.0799);
  EXPECT_EQ(b["aum"], 386'147'000'000.0);
  EXPECT_EQ(b["aumCurrency"], "CNY");
  EXPECT_EQ(b["fees"].dump(),
            R"({"expenseRatioPercent":null,"managementFeePercent":0.15,"custodianFeePercent":0.05,"serviceFeePercent":null})");
  EXPECT_EQ(b["holdings"].size(), 10u);
  EXPECT_EQ(b["holdings"][0]["name"], "宁德时代");
  EXPECT_EQ(b["holdingsAsOf"], "2025-09-30");
  // The NAV and quote date, not the older holdings date.
  EXPECT_EQ(b["dataDate"], "2025-12-12");
  EXPECT_EQ(b["missingSections"].dump(), "[]");
  EXPECT_EQ(b["warnings"].dump(), "[]");
  std::vector<std::string> names;
  for (const auto& s : b["sources"]) names.push_back(s["name"]);
  // The sources are listed as NAV, live quote, size, fees, holdings, the order in which the merge
  // reports them.
  EXPECT_EQ(names, (std::vector<std::string>{"东方财富-历史净值", "东方财富-ETF行情", "东方财富-基金规模",
                                             "东方财富-基金费率", "东方财富-基金持仓"}));
  const auto live = fake.hits_for("etf.eastmoney.live.510300");
  ASSERT_EQ(live.size(), 1u);
  // The whole query is compared, so the order of the parameters and the commas escaped as %2C are
  // part of the expectation.
  EXPECT_EQ(live[0].query, "secid=1.510300&ut=7c0d3e9a51b84f26ad90c3e7b815f42d&fltt=2&invt=2&fields=f43%2Cf57%2Cf58%2Cf124%2Cf297%2Cf402%2Cf441");
  EXPECT_EQ(fake.hits_for("etf.eastmoney.holdings.510300")[0].header("Referer"),
            fake.settings().get("market.eastmoney.fund_archive_base", "") + "/ccmx_510300.html");
  std::vector<std::string> keys;
  for (const auto& [key, value] : b.items()) keys.push_back(key);
  // The key order is checked as well. It can be, because ordered_json keeps insertion order where
  // plain json would sort the keys.
  EXPECT_EQ(keys, (std::vector<std::string>{"kind", "asset", "name", "dataDate", "marketPrice", "priceAsOf",
                                            "navPerShare", "navAsOf", "iopv", "iopvAsOf", "premiumDiscountPercent",
                                            "aum", "aumCurrency", "aumAsOf", "fees", "holdings", "holdingsAsOf",
                                            "sources", "missingSections", "limitations", "warnings", "degraded",
                                            "isStale"}));
}

TEST_F(EtfAgainstFake, SpyFromItsIssuer) {
  const auto b = fetch(kSpy);
  EXPECT_EQ(b["name"], "SPDR S&P 500 ETF Trust");
  EXPECT_EQ(b["navPerShare"], 681.2347);
  EXPECT_EQ(b["aum"], 701234560000.0);
  EXPECT_EQ(b["aumAsOf"], "2025-12-11");
  EXPECT_EQ(b["fees"]["expenseRatioPercent"], 0.0945);
  EXPECT_EQ(b["holdings"].size(), 10u);
  EXPECT_EQ(b["holdings"][7]["name"], "S&P Global Inc.");
  EXPECT_EQ(b["holdingsAsOf"], "2025-12-12");
  // Both SPY sources answered, and the bundle still lacks these two sections and counts as
  // degraded.
  EXPECT_EQ(b["missingSections"].dump(), R"(["iopv","premiumDiscount"])");
  EXPECT_TRUE(b["degraded"].get<bool>());
  EXPECT_EQ(b["limitations"].size(), 3u);
}

// One odd cell of one source leaves out that source's part, named in the
// warnings and the missing sections, and everything else still comes: the
// page would refuse the whole bundle for such a value.
TEST_F(EtfAgainstFake, AValueThePageWouldRefuseLeavesOutOnlyItsPart) {
  // Each case serves one fixture with the first occurrence of `from` replaced by `to`. The name
  // made of a lone U+FEFF counts as blank. The bad SPY expense ratio costs the fund size and NAV
  // too, because all three come from the same profile page, and a bad part drops its source as a
  // whole.
  const struct {
    const char* asset;
    const char* route;
    const char* fixture;
    const char* from;
    const char* to;
    const char* missing;
    const char* warning;
  } cases[] = {
      {kSh510300, "etf.eastmoney.holdings.510300", "jjcc_510300.html", "<tr><td>2</td>", "<tr><td>1</td>",
       R"(["holdings"])", "基金持仓未取到: schema changed: 东财ETF持仓序号重复"},
      {kSh510300, "etf.eastmoney.holdings.510300", "jjcc_510300.html", "<a>宁德时代</a>", "<a>\uFEFF</a>",
       R"(["holdings"])", "基金持仓未取到: schema changed: 东财ETF持仓核心字段无效"},
      {kSh510300, "etf.eastmoney.fees.510300", "jjfl_510300.html", "0.15%（每年）", "150%（每年）", R"(["fees"])",
       "基金费率未取到: schema changed: 东财ETF费率无效"},
      {kSh510300, "etf.eastmoney.fees.510300", "jjfl_510300.html", "0.05%（每年）", "-0.1%（每年）", R"(["fees"])",
       "基金费率未取到: schema changed: 东财ETF费率无效"},
      {kSh510300, "etf.eastmoney.nav.510300", "nav_510300.json", "\"2025-12-12\"", "\"12025-01-05\"", R"(["nav"])",
       "日终净值未取到: schema changed: 东财ETF净值日期无效"},
      {kSpy, "etf.ssga.spy.profile", "spy_profile.html", "&quot;0.0945&quot;", "&quot;150&quot;",
       R"(["aum","fees","iopv","nav","premiumDiscount"])",
       "SPY发行商NAV/规模/费率未取到: schema changed: SSGA SPY 总费率缺失"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.route) + ": " + c.to);
    // A fake and a state per case: with shared ones, an earlier override would still apply, and a
    // bundle cached for the same fund would be served in place of the changed reply.
    tavelund::fakes::HttpFake odd;
    std::string body = read_fixture(c.fixture);
    const auto at = body.find(c.from);
    // Stops if the fixture no longer contains the text; replace would throw on npos.
    ASSERT_NE(at, std::string::npos);
    body.replace(at, std::strlen(c.from), c.to);
    odd.set_override(c.route, {.body = body});
    MarketState fresh{odd.settings()};
    const auto out = fetch_etf_fundamentals_command(fresh, {{"asset", json::parse(c.asset)}});
    ASSERT_TRUE(out.ok) << out.value.dump();
    const auto& b = out.value;
    EXPECT_EQ(b["missingSections"].dump(), c.missing);
    EXPECT_EQ(b["warnings"].dump(), json::array({c.warning}).dump());
    // Compares pointers, not text. It works because the table holds the constant itself.
    if (c.asset == kSh510300) {
      // The failed source is left out of the list, so four of five remain, and the values from the
      // others are unchanged.
      EXPECT_EQ(b["sources"].size(), 4u);
      EXPECT_EQ(b["iopv"], 4.1287);
      EXPECT_EQ(b["aum"], 386'147'000'000.0);
    } else {
      EXPECT_EQ(b["holdings"].size(), 10u);
    }
  }
}

TEST_F(EtfAgainstFake, HongKongFundsAreUnsupportedWithoutARequest) {
  const auto b = fetch(kHk02800);
  EXPECT_EQ(b["missingSections"].size(), 6u);
  EXPECT_TRUE(fake.hits().empty());
}

TEST_F(EtfAgainstFake, EveryEastmoneySourceDownRejectsWithTheMarketError) {
  for (const char* route : {"etf.eastmoney.nav.510300", "etf.eastmoney.live.510300", "etf.eastmoney.size.510300",
                            "etf.eastmoney.fees.510300", "etf.eastmoney.holdings.510300"}) {
    fake.set_override(route, {.status = 503});
  }
  // Nothing has been cached in this state, so there is no older bundle to fall back on and the
  // command fails.
  const auto out = fetch_etf_fundamentals_command(state, {{"asset", json::parse(kSh510300)}});
  EXPECT_FALSE(out.ok);
  EXPECT_EQ(out.value.dump(), R"({"code":"SOURCE_UNAVAILABLE","message":"ETF深层数据公开源均不可用"})");
  // Five routes with two attempts each: a 503 is tried once more before the source counts as
  // failed.
  EXPECT_EQ(fake.hits().size(), 10u);  // two attempts each
}

}  // namespace
}  // namespace market
