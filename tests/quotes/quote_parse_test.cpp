// The provider reply parsers as pure functions over reply text.

#include <gtest/gtest.h>

#include "market_core/security_identity.hpp"
#include "quotes/sources/eastmoney_quote.hpp"
#include "quotes/sources/sina_quote.hpp"
#include "quotes/sources/tencent_quote.hpp"
#include "quotes/sources/yahoo_quote.hpp"

using namespace quotes;
using nlohmann::json;

namespace {

// Feeds built replies to the four provider parsers and checks the StockQuote fields or the error
// text, with no network or state involved. Builders produce a valid reply and take overrides, so a
// case states just what differs from a good one. The Eastmoney and Yahoo parsers return a result
// that may hold an error, while the Tencent and Sina parsers return a plain list from which
// unusable entries are left out. Yahoo is parsed for a single code, the others against a list of
// requested codes. The last test puts one shared rule to all four.
market::QuoteCode ashare(const std::string& code, market::Exchange exchange) { return legacy_quote_code(code, exchange); }

market::QuoteCode hk(const std::string& code) {
  market::AssetKey a;
  a.market = "hk";
  a.symbol = code;
  a.instrument_type = "stock";
  a.currency = "HKD";
  a.provider_ids.eastmoney = "116." + code;
  return market::QuoteCode{code, a, market::Exchange::Hk};
}

// The stored Tencent id, AAPL.OQ for AAPL, is what a US entry in a Tencent reply is compared with.
// Passing false builds a code for which that comparison has nothing to work with.
market::QuoteCode us(const std::string& code, bool with_tencent = true) {
  market::AssetKey a;
  a.market = "us";
  a.symbol = code;
  a.instrument_type = "stock";
  a.currency = "USD";
  a.provider_ids.eastmoney = "105." + code;
  if (with_tencent) a.provider_ids.tencent = market::TencentProviderIds{code + ".OQ", "us" + code + ".OQ"};
  return market::QuoteCode{code, a, market::Exchange::Us};
}

// The base row is a valid quote for sh 600519: price 10.5 in f2, previous close 10 in f18, volume
// 1234 in f5, market number 1 in f13. Overrides replace or add keys but cannot remove one: a null
// override leaves the key present with a null value.
json em_row(json overrides) {
  json row = {{"f2", 10.5},  {"f3", 5.0},  {"f4", 0.5},   {"f5", 1234},  {"f6", 5678.5},
              {"f8", 1.23},  {"f12", "600519"}, {"f13", 1}, {"f14", "贵州茅台"}, {"f15", 11.0},
              {"f16", 10.0}, {"f17", 10.2}, {"f18", 10.0}, {"f124", 1704418200}};
  for (auto& [k, v] : overrides.items()) row[k] = v;
  return row;
}

// Takes a vector so that a single row still becomes an array under diff.
json em_reply(std::vector<json> rows) { return json{{"data", {{"diff", rows}}}}; }

}  // namespace

// ---------------------------------------------------------------- Eastmoney

TEST(EastmoneyParse, MapsAMatchedRow) {
  const std::vector<market::QuoteCode> req = {ashare("600519", market::Exchange::Sh)};
  auto r = parse_eastmoney_quotes(em_reply({em_row({})}), req);
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r.value().size(), 1u);
  const StockQuote& q = r.value()[0];
  EXPECT_EQ(q.market, "sh");
  EXPECT_EQ(q.code, "600519");
  EXPECT_EQ(q.name, "贵州茅台");
  EXPECT_DOUBLE_EQ(q.price, 10.5);
  // 1234 hands of 100 shares each.
  EXPECT_DOUBLE_EQ(q.volume, 123400);  // hands to shares
  EXPECT_DOUBLE_EQ(q.amount, 5678.5);
  EXPECT_EQ(q.turnover_rate, 1.23);
  EXPECT_EQ(q.quote_time, "1704418200");
  EXPECT_EQ(q.source, "eastmoney-native");
}

TEST(EastmoneyParse, RowRulesTable) {
  const std::vector<market::QuoteCode> req = {ashare("600519", market::Exchange::Sh)};
  struct Case {
    const char* what;
    json overrides;
    // Whether the single row survives. If it does not, no quote is left and the whole parse fails.
    bool quote;
  };
  // A dash in the price rejects the row, while a dash in the volume reads as 0, since a quote is
  // usable without volume. Numbers sent as text are accepted, with spaces around them too. Market
  // number 0 means sz, so 600519 with 0 is a different security from the one requested.
  const std::vector<Case> cases = {
      {"dash price", {{"f2", "-"}}, false},
      {"zero previous close", {{"f18", 0}}, false},
      {"negative low", {{"f16", -1}}, false},
      {"numeric texts", {{"f2", " 10.5 "}, {"f18", "10"}}, true},
      {"dash volume reads 0", {{"f5", "-"}}, true},
      {"negative volume", {{"f5", -1}}, false},
      {"negative amount", {{"f6", -1}}, false},
      {"unrequested code", {{"f12", "600000"}}, false},
      {"wrong market number", {{"f13", 0}}, false},
      {"market as text", {{"f13", "1"}}, true},
      {"code missing", {{"f12", nullptr}}, false},
  };
  for (const auto& c : cases) {
    auto r = parse_eastmoney_quotes(em_reply({em_row(c.overrides)}), req);
    EXPECT_EQ(r.has_value(), c.quote) << c.what;
    if (!c.quote) {
      // The rejected rows share one text, so a caller cannot tell from it which rule was broken.
      EXPECT_EQ(r.error(), "东财行情响应未包含匹配且有效的请求证券") << c.what;
    }
  }
}

TEST(EastmoneyParse, ComputedChangesTimesAndNames) {
  const std::vector<market::QuoteCode> req = {ashare("600519", market::Exchange::Sh)};
  // Parses one changed row. On failure it records the error and returns a default quote, so the
  // checks that follow do not read a value that is not there.
  auto one = [&](json overrides) {
    auto r = parse_eastmoney_quotes(em_reply({em_row(std::move(overrides))}), req);
    EXPECT_TRUE(r) << r.error();
    return r ? r.value()[0] : StockQuote{};
  };
  // With both change fields unreadable they are worked out from price and close: 10.5 - 10 = 0.5,
  // and 0.5 / 10 = 5 %.
  auto a = one({{"f3", "-"}, {"f4", "-"}});
  EXPECT_DOUBLE_EQ(a.change_percent, 5);
  EXPECT_DOUBLE_EQ(a.change_amount, 0.5);
  // The difference is 0.125, which is rounded to two decimals as 0.13, so a tie goes up here. The
  // percentage, 1.25, needs no rounding.
  auto b = one({{"f2", 10.125}, {"f3", "-"}, {"f4", "-"}, {"f15", 10.2}});
  EXPECT_DOUBLE_EQ(b.change_percent, 1.25);
  EXPECT_DOUBLE_EQ(b.change_amount, 0.13);

  // Zero, a negative number, text and a fraction are not accepted as epoch seconds. The quote
  // itself is still returned, only without a time.
  for (json t : {json(0), json(-5), json("1704418200"), json(1.5)}) {
    EXPECT_FALSE(one({{"f124", t}}).quote_time.has_value()) << t.dump();
  }
  // A name with text in it keeps its spaces, while one made of spaces alone is replaced by the
  // code.
  EXPECT_EQ(one({{"f14", "  茅台 "}}).name, "  茅台 ");
  EXPECT_EQ(one({{"f14", "   "}}).name, "600519");
  EXPECT_FALSE(one({{"f8", "-"}}).turnover_rate.has_value());

  // The key is erased by hand because em_row can set it to another value but not take it away.
  json no_name = em_row({});
  no_name.erase("f14");
  auto r = parse_eastmoney_quotes(em_reply({no_name}), req);
  EXPECT_EQ(r.value()[0].name, "600519");
}

TEST(EastmoneyParse, EmptyOrMissingDiffFails) {
  const std::vector<market::QuoteCode> req = {ashare("600519", market::Exchange::Sh)};
  // An absent, null or wrongly typed data or diff gets the same text as an empty array. It differs
  // from the text for rows that are present but do not match.
  for (const json& reply : {json{{"data", {{"diff", json::array()}}}}, json{{"data", nullptr}}, json::object(),
                            json{{"data", {{"diff", json::object()}}}}, json::array()}) {
    auto r = parse_eastmoney_quotes(reply, req);
    ASSERT_FALSE(r) << reply.dump();
    EXPECT_EQ(r.error(), "东财行情响应data/diff为空");
  }
}

TEST(EastmoneyParse, KeepsRowOrderAndDuplicatesAndSkipsNonObjects) {
  const std::vector<market::QuoteCode> req = {ashare("000001", market::Exchange::Sz), ashare("600519", market::Exchange::Sh),
                                      hk("00700")};
  // The bare number is skipped and the other four rows come back in reply order, the repeated
  // 600519 included. Sorting into request order and dropping repeats is left to order_quotes.
  auto r = parse_eastmoney_quotes(
      em_reply({json(5), em_row({}), em_row({{"f12", "000001"}, {"f13", 0}}), em_row({}),
                em_row({{"f12", "00700"}, {"f13", 116}, {"f5", 10}})}),
      req);
  ASSERT_TRUE(r);
  ASSERT_EQ(r.value().size(), 4u);
  EXPECT_EQ(r.value()[0].code, "600519");
  EXPECT_EQ(r.value()[1].code, "000001");
  EXPECT_EQ(r.value()[2].code, "600519");
  EXPECT_EQ(r.value()[3].market, "hk");
  EXPECT_DOUBLE_EQ(r.value()[3].volume, 10);  // no hand conversion outside the mainland
}

// ---------------------------------------------------------------- Tencent

namespace {

// A Tencent value with `n` fields; the named ones set.
std::string tencent_value(std::size_t n, std::map<std::size_t, std::string> set) {
  std::vector<std::string> f(n, "");
  // Fields 6, 36 and the middle part of 35 hold different volumes (111, 333, 222), and fields 35
  // and 37 give different amounts, so a test can tell from the number which field was read.
  const std::map<std::size_t, std::string> base = {
      {1, "贵州茅台"}, {2, "600519"}, {3, "1688.00"}, {4, "1670.00"}, {5, "1675.00"}, {6, "111"},
      {30, "20240105093000"}, {31, "18.00"}, {32, "1.08"}, {33, "1700.00"}, {34, "1660.00"},
      {35, "1688.00/222/3330000"}, {36, "333"}, {37, "44"}, {38, "0.25"}};
  for (const auto& [i, v] : base) {
    // Base fields past the end are dropped, which makes it possible to build replies that are cut
    // short.
    if (i < n) f[i] = v;
  }
  // at() throws for an index outside the n fields, so a mistaken override stops the test instead
  // of being ignored.
  for (const auto& [i, v] : set) f.at(i) = v;
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += (i ? "~" : "") + f[i];
  return out;
}

// Produces one line of the reply, such as v_sh600519="...";, with the key holding exchange and
// code together.
std::string tencent_entry(const std::string& symbol, const std::string& value) {
  return "v_" + symbol + "=\"" + value + "\";\n";
}

}  // namespace

TEST(TencentParse, FullEntry) {
  const std::vector<market::QuoteCode> req = {ashare("600519", market::Exchange::Sh)};
  // 50 fields are more than the parser needs, so every base field is present.
  auto q = parse_tencent_quotes(tencent_entry("sh600519", tencent_value(50, {})), req);
  ASSERT_EQ(q.size(), 1u);
  EXPECT_EQ(q[0].name, "贵州茅台");
  EXPECT_DOUBLE_EQ(q[0].price, 1688);
  EXPECT_DOUBLE_EQ(q[0].prev_close, 1670);
  EXPECT_DOUBLE_EQ(q[0].high, 1700);
  EXPECT_DOUBLE_EQ(q[0].volume, 33300);       // field 36, hands to shares
  // Field 37 would have given 44 x 10,000 = 440,000, so 3,330,000 shows which field was preferred.
  EXPECT_DOUBLE_EQ(q[0].amount, 3330000);     // third part of field 35 wins
  EXPECT_EQ(q[0].turnover_rate, 0.25);
  EXPECT_DOUBLE_EQ(q[0].change_amount, 18);
  EXPECT_DOUBLE_EQ(q[0].change_percent, 1.08);
  // The 14 digits carry no zone, so the parser adds the +08:00 offset.
  EXPECT_EQ(q[0].quote_time, "2024-01-05T09:30:00+08:00");
  EXPECT_EQ(q[0].source, "tencent-native");
}

TEST(TencentParse, EntryRulesTable) {
  const std::vector<market::QuoteCode> sh = {ashare("600519", market::Exchange::Sh)};
  const std::vector<market::QuoteCode> hkreq = {hk("00700")};
  struct Case {
    const char* what;
    std::string text;
    // A null pointer stands for an empty request list, which the loop replaces with none.
    const std::vector<market::QuoteCode>* req;
    std::size_t count;
  };
  // The 34-field entry is one short of the 35 the next test accepts. A previous close of 0 is
  // tolerated for an A-share but drops a Hong Kong entry. The key and field 2 must both agree with
  // the request, so a right key with another code inside is not enough. The last case feeds
  // invalid bytes and stray separators, which must give no quotes and no crash.
  const std::vector<Case> cases = {
      {"unrequested key", tencent_entry("sh600000", tencent_value(50, {})), &sh, 0},
      {"identity mismatch", tencent_entry("sh600519", tencent_value(50, {{2, "600000"}})), &sh, 0},
      {"too few fields", tencent_entry("sh600519", tencent_value(34, {})), &sh, 0},
      {"no equals sign", "v_sh600519 " + tencent_value(50, {}), &sh, 0},
      {"empty value", "v_sh600519=\"\";", &sh, 0},
      {"unusable price", tencent_entry("sh600519", tencent_value(50, {{3, "--"}})), &sh, 0},
      {"a-share zero close still quotes", tencent_entry("sh600519", tencent_value(50, {{4, "0"}})), &sh, 1},
      {"hk zero close skipped",
       tencent_entry("hk00700", tencent_value(50, {{2, "00700"}, {4, "0"}})), &hkreq, 0},
      {"hk valid", tencent_entry("hk00700", tencent_value(50, {{2, "00700"}})), &hkreq, 1},
      {"key with spaces", "  v_sh600519 =\"" + tencent_value(50, {}) + "\"", &sh, 1},
      {"nothing requested", tencent_entry("sh600519", tencent_value(50, {})), nullptr, 0},
      {"garbage", "\xff\xfe;;==;v_;v_=", &sh, 0},
  };
  const std::vector<market::QuoteCode> none;
  for (const auto& c : cases) {
    EXPECT_EQ(parse_tencent_quotes(c.text, c.req ? *c.req : none).size(), c.count) << c.what;
  }
}

TEST(TencentParse, ComputedChangesVolumeAndAmountChoices) {
  const std::vector<market::QuoteCode> req = {ashare("600519", market::Exchange::Sh)};
  // Zero previous close with unreadable change fields gives 0 changes.
  auto zero = parse_tencent_quotes(
      tencent_entry("sh600519", tencent_value(50, {{4, "0"}, {31, ""}, {32, "x"}})), req);
  ASSERT_EQ(zero.size(), 1u);
  // There is no base to compare with when the previous close is 0, so the change is set to 0 and
  // not to the full price of 1688.
  EXPECT_EQ(zero[0].change_amount, 0);
  EXPECT_EQ(zero[0].change_percent, 0);

  auto computed = parse_tencent_quotes(
      tencent_entry("sh600519", tencent_value(50, {{3, "10.125"}, {4, "10"}, {31, ""}, {32, ""}})), req);
  ASSERT_EQ(computed.size(), 1u);
  // 10.125 - 10 = 0.125 rounds to 0.13, the same rounding as for Eastmoney.
  EXPECT_DOUBLE_EQ(computed[0].change_amount, 0.13);
  EXPECT_DOUBLE_EQ(computed[0].change_percent, 1.25);

  // Exactly 35 fields: volume from field 6, amount 0, turnover null.
  auto short_entry = parse_tencent_quotes(tencent_entry("sh600519", tencent_value(35, {})), req);
  ASSERT_EQ(short_entry.size(), 1u);
  // The last index is 34, so fields 35 and 36 do not exist and the volume comes from field 6: 111
  // hands are 11,100 shares.
  EXPECT_DOUBLE_EQ(short_entry[0].volume, 11100);
  EXPECT_EQ(short_entry[0].amount, 0);
  EXPECT_FALSE(short_entry[0].turnover_rate.has_value());

  // Field 36 unusable: the second part of field 35; no "/" in field 35:
  // amount from field 37 in units of 10,000.
  auto second = parse_tencent_quotes(tencent_entry("sh600519", tencent_value(50, {{36, "-"}})), req);
  // 222 hands are 22,200 shares.
  EXPECT_DOUBLE_EQ(second.at(0).volume, 22200);
  auto plain35 = parse_tencent_quotes(tencent_entry("sh600519", tencent_value(50, {{35, "1688"}})), req);
  // 44 x 10,000 = 440,000. The volume below still comes from field 36, so the two choices are made
  // independently.
  EXPECT_DOUBLE_EQ(plain35.at(0).amount, 440000);
  EXPECT_DOUBLE_EQ(plain35.at(0).volume, 33300);
}

TEST(TencentParse, QuoteTimes) {
  const std::vector<market::QuoteCode> req = {ashare("600519", market::Exchange::Sh)};
  // The rejected stamps are a day that does not exist, one without seconds, and one of the right
  // length with a letter in it.
  for (const auto& [stamp, expected] : std::vector<std::pair<std::string, std::optional<std::string>>>{
           {"20240105093000", "2024-01-05T09:30:00+08:00"},
           {"20240230093000", std::nullopt},
           {"202401050930", std::nullopt},
           {"2024010509300x", std::nullopt}}) {
    auto q = parse_tencent_quotes(tencent_entry("sh600519", tencent_value(50, {{30, stamp}})), req);
    // An unusable time costs the quote its time and nothing else.
    ASSERT_EQ(q.size(), 1u);
    EXPECT_EQ(q[0].quote_time, expected) << stamp;
  }
}

TEST(TencentParse, UsEntriesMatchByPrefixAndStoredId) {
  const std::vector<market::QuoteCode> req = {us("AAPL")};
  // Field 2 carries the full id with its suffix, while the key holds the plain symbol, so both
  // forms have to be matched.
  const std::string value = tencent_value(50, {{2, "AAPL.OQ"}});
  EXPECT_EQ(parse_tencent_quotes(tencent_entry("usAAPL", value), req).size(), 1u);
  // The key may carry an extra r_ in front, which must not stop the match.
  EXPECT_EQ(parse_tencent_quotes(tencent_entry("r_usAAPL", value), req).size(), 1u);
  auto q = parse_tencent_quotes(tencent_entry("usAAPL", value), req);
  EXPECT_DOUBLE_EQ(q.at(0).volume, 333);  // no hand conversion for US
  EXPECT_DOUBLE_EQ(q.at(0).amount, 3330000);
  // The same symbol with another suffix is a different listing and is left out.
  EXPECT_TRUE(parse_tencent_quotes(tencent_entry("usAAPL", tencent_value(50, {{2, "AAPL.N"}})), req).empty());
  const std::vector<market::QuoteCode> bare = {us("AAPL", false)};
  // Without a stored id there is nothing to compare field 2 with, so the entry is dropped and not
  // accepted on the symbol alone.
  EXPECT_TRUE(parse_tencent_quotes(tencent_entry("usAAPL", value), bare).empty());
}

// ---------------------------------------------------------------- Sina

namespace {

std::string sina_value(std::size_t n, std::map<std::size_t, std::string> set) {
  // Unset fields are "0" here and not empty as in the Tencent builder, so they read as valid
  // numbers and do not cause a rejection by themselves.
  std::vector<std::string> f(n, "0");
  // Field 0 is the name, 1 the open, 2 the previous close, 3 the price, 8 the volume and 9 the
  // amount. Date and time are split over fields 30 and 31.
  const std::map<std::size_t, std::string> base = {{0, "贵州茅台"}, {1, "1675.00"}, {2, "1670.00"},
                                                    {3, "1688.00"}, {4, "1700.00"}, {5, "1660.00"},
                                                    {8, "2300"},     {9, "3880000.5"}, {30, "2024-01-05"},
                                                    {31, "15:00:03"}};
  for (const auto& [i, v] : base) {
    if (i < n) f[i] = v;
  }
  for (const auto& [i, v] : set) f.at(i) = v;
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += (i ? "," : "") + f[i];
  return out;
}

// Builds one assignment of the reply. The symbol is passed in complete, so a test can give it a
// prefix or capitals that the parser has to judge.
std::string sina_entry(const std::string& symbol, const std::string& value) {
  return "var hq_str_" + symbol + "=\"" + value + "\";\n";
}

}  // namespace

TEST(SinaParse, FullEntryWithoutHandConversion) {
  const std::vector<market::QuoteCode> req = {ashare("600519", market::Exchange::Sh)};
  auto q = parse_sina_quotes(sina_entry("sh600519", sina_value(33, {})), req);
  ASSERT_EQ(q.size(), 1u);
  EXPECT_EQ(q[0].market, "sh");
  EXPECT_EQ(q[0].name, "贵州茅台");
  EXPECT_DOUBLE_EQ(q[0].open, 1675);
  EXPECT_DOUBLE_EQ(q[0].prev_close, 1670);
  EXPECT_DOUBLE_EQ(q[0].price, 1688);
  EXPECT_DOUBLE_EQ(q[0].volume, 2300);
  EXPECT_DOUBLE_EQ(q[0].amount, 3880000.5);
  EXPECT_DOUBLE_EQ(q[0].change_amount, 18);
  // The reply has no change fields, so this is computed: 18 / 1670 = 1.0778 %, rounded to 1.08.
  EXPECT_DOUBLE_EQ(q[0].change_percent, 1.08);
  EXPECT_FALSE(q[0].turnover_rate.has_value());
  EXPECT_EQ(q[0].quote_time, "2024-01-05T15:00:03+08:00");
  EXPECT_EQ(q[0].source, "sina-native");
}

TEST(SinaParse, EntryRulesTable) {
  // The Hong Kong and US codes are requested on purpose: their entries must stay unread even so,
  // and not merely because nobody asked for them.
  const std::vector<market::QuoteCode> req = {ashare("600519", market::Exchange::Sh), hk("00700"), us("AAPL")};
  struct Case {
    const char* what;
    std::string text;
    std::size_t count;
  };
  // Nine fields end at index 8, so the amount in field 9 is missing and the entry is dropped. A
  // blank name also drops the entry, whereas Eastmoney would use the code instead. A negative
  // price is still quoted, while an unreadable volume is not.
  const std::vector<Case> cases = {
      {"upper-case symbol", sina_entry("SH600519", sina_value(33, {})), 1},
      {"empty value", "var hq_str_sh600519=\"\";", 0},
      {"nine fields", sina_entry("sh600519", sina_value(9, {})), 0},
      {"blank name", sina_entry("sh600519", sina_value(33, {{0, "  "}})), 0},
      {"unusable volume", sina_entry("sh600519", sina_value(33, {{8, "x"}})), 0},
      {"negative price still quotes", sina_entry("sh600519", sina_value(33, {{3, "-1"}})), 1},
      {"hk entry never read", sina_entry("rt_hk00700", sina_value(33, {})), 0},
      {"us entry never read", sina_entry("gb_aapl", sina_value(33, {})), 0},
      {"unrequested", sina_entry("sz000001", sina_value(33, {})), 0},
      {"wrong exchange", sina_entry("sz600519", sina_value(33, {})), 0},
      {"short key", "var hq_str=\"x\"", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_sina_quotes(c.text, req).size(), c.count) << c.what;
}

TEST(SinaParse, ChangesAndTimes) {
  const std::vector<market::QuoteCode> req = {ashare("600519", market::Exchange::Sh)};
  auto zero = parse_sina_quotes(sina_entry("sh600519", sina_value(33, {{2, "0"}})), req);
  // A previous close of 0 gives no change instead of a division by zero.
  EXPECT_EQ(zero.at(0).change_percent, 0);
  EXPECT_EQ(zero.at(0).change_amount, 0);
  // 31 fields end at index 30, so the date is there but the time is not, and half a time is not
  // reported.
  EXPECT_FALSE(parse_sina_quotes(sina_entry("sh600519", sina_value(31, {})), req).at(0).quote_time);
  // The date has to be written with dashes, and the next check shows that it must also exist in
  // the calendar.
  EXPECT_FALSE(
      parse_sina_quotes(sina_entry("sh600519", sina_value(33, {{30, "2024/01/05"}})), req).at(0).quote_time);
  EXPECT_FALSE(
      parse_sina_quotes(sina_entry("sh600519", sina_value(33, {{30, "2024-02-30"}})), req).at(0).quote_time);
}

// ---------------------------------------------------------------- Yahoo

namespace {

// The array is built explicitly, because a one-element brace list could be read as a copy of the
// element.
json yahoo_reply(json meta) { return json{{"chart", {{"result", json::array({json{{"meta", meta}}})}}}}; }

// The text "<erase>" removes a key, while a null override keeps it with a null value. Both are
// needed because the parser treats a missing field and a null one differently.
json yahoo_meta(json overrides) {
  json meta = {{"symbol", "AAPL"},          {"regularMarketPrice", 190.5}, {"previousClose", 188.0},
               {"regularMarketOpen", 189.0}, {"regularMarketDayHigh", 191.0},
               {"regularMarketDayLow", 187.5}, {"regularMarketVolume", 5000000},
               {"longName", "Apple Inc."},    {"regularMarketTime", 1704400000}};
  for (auto& [k, v] : overrides.items()) {
    if (v.is_string() && v.get<std::string>() == "<erase>") {
      meta.erase(k);
    } else {
      meta[k] = v;
    }
  }
  return meta;
}

}  // namespace

TEST(YahooParse, MapsMeta) {
  auto r = parse_yahoo_quote(yahoo_reply(yahoo_meta({})), "AAPL", us("AAPL"));
  ASSERT_TRUE(r) << r.error();
  const StockQuote& q = r.value();
  EXPECT_EQ(q.market, "us");
  EXPECT_EQ(q.name, "Apple Inc.");
  EXPECT_DOUBLE_EQ(q.change_amount, 2.5);
  // 190.5 - 188 = 2.5, and 2.5 / 188 = 1.3298 %, rounded to 1.33.
  EXPECT_DOUBLE_EQ(q.change_percent, 1.33);
  EXPECT_DOUBLE_EQ(q.volume, 5000000);
  EXPECT_EQ(q.amount, 0);
  EXPECT_EQ(q.quote_time, "1704400000");
  EXPECT_EQ(q.source, "yahoo-native");
}

TEST(YahooParse, FailuresAndDefaultsTable) {
  struct Case {
    const char* what;
    json overrides;
    std::string error;  // empty: success
  };
  // chartPreviousClose is used when previousClose is absent. If the key is there with 0 or null,
  // the reply is refused, even with a usable 180 beside it. The range checks use the base values:
  // a low of 190.6 is above the price of 190.5, and a high of 188.5 is below the open of 189. The
  // symbol must match in case as well.
  const std::vector<Case> cases = {
      {"lower-case symbol", {{"symbol", "aapl"}}, "Yahoo chart响应证券身份不匹配: expected=AAPL actual=aapl"},
      {"symbol missing", {{"symbol", "<erase>"}}, "Yahoo chart响应缺少symbol"},
      {"no price", {{"regularMarketPrice", "<erase>"}}, "Yahoo quote缺少regularMarketPrice"},
      {"previousClose 0", {{"previousClose", 0}, {"chartPreviousClose", 180}}, "Yahoo quote缺少有效previousClose"},
      {"previousClose null", {{"previousClose", nullptr}, {"chartPreviousClose", 180}},
       "Yahoo quote缺少有效previousClose"},
      {"chartPreviousClose used", {{"previousClose", "<erase>"}, {"chartPreviousClose", 180}}, ""},
      {"low above price", {{"regularMarketDayLow", 190.6}}, "Yahoo quote返回非法OHLC"},
      {"high below open", {{"regularMarketDayHigh", 188.5}}, "Yahoo quote返回非法OHLC"},
      {"no high and low", {{"regularMarketDayHigh", "<erase>"}, {"regularMarketDayLow", "<erase>"}}, ""},
  };
  for (const auto& c : cases) {
    auto r = parse_yahoo_quote(yahoo_reply(yahoo_meta(c.overrides)), "AAPL", us("AAPL"));
    if (c.error.empty()) {
      EXPECT_TRUE(r) << c.what << ": " << r.error();
    } else {
      ASSERT_FALSE(r) << c.what;
      EXPECT_EQ(r.error(), c.error) << c.what;
    }
  }
  auto hl = parse_yahoo_quote(
      yahoo_reply(yahoo_meta({{"regularMarketDayHigh", "<erase>"}, {"regularMarketDayLow", "<erase>"}})), "AAPL",
      us("AAPL"));
  // Missing extremes are filled from price and open: the high takes the larger, 190.5, and the low
  // the smaller, 189.
  EXPECT_DOUBLE_EQ(hl.value().high, 190.5);
  EXPECT_DOUBLE_EQ(hl.value().low, 189.0);

  auto vol = parse_yahoo_quote(yahoo_reply(yahoo_meta({{"regularMarketVolume", -3}})), "AAPL", us("AAPL"));
  // A negative volume is read as 0 here, whereas Eastmoney drops the row for it.
  EXPECT_EQ(vol.value().volume, 0);
  auto null_long = parse_yahoo_quote(yahoo_reply(yahoo_meta({{"longName", nullptr}, {"shortName", "Apple"}})),
                                     "AAPL", us("AAPL"));
  // A null longName counts as present, so shortName is not tried and the code becomes the name. In
  // the next case longName is absent, and shortName is used with its spaces kept.
  EXPECT_EQ(null_long.value().name, "AAPL");
  auto short_name = parse_yahoo_quote(
      yahoo_reply(yahoo_meta({{"longName", "<erase>"}, {"shortName", " Apple "}})), "AAPL", us("AAPL"));
  EXPECT_EQ(short_name.value().name, " Apple ");
  // An absent chart, an empty result and a null result all lead to the same text, so none of them
  // may be indexed into first.
  for (const json& reply : {json::object(), json{{"chart", {{"result", json::array()}}}},
                            json{{"chart", {{"result", nullptr}}}}}) {
    EXPECT_EQ(parse_yahoo_quote(reply, "AAPL", us("AAPL")).error(), "Yahoo chart响应缺少result");
  }
}

// ---------------------------------------------------------------- all sources

// A suspended security (or one before its first trade) has price 0: no
// source may turn that into a -100 % fall, whatever the provider's own
// change fields say.
TEST(QuoteParse, PriceNotAboveZeroHasNoChangeInEverySource) {
  const std::vector<market::QuoteCode> req = {ashare("600519", market::Exchange::Sh)};
  // The provider's own fields say -100 % and -10, and the parser must not take them over.
  auto em = parse_eastmoney_quotes(
      em_reply({em_row({{"f2", 0}, {"f3", -100.0}, {"f4", -10.0}, {"f15", 0}, {"f16", 0}, {"f17", 0}})}), req);
  ASSERT_TRUE(em) << em.error();
  auto tencent = parse_tencent_quotes(
      tencent_entry("sh600519", tencent_value(50, {{3, "0"}, {31, "-10.00"}, {32, "-100.00"}})), req);
  // The second Tencent reply leaves the change fields empty, so both paths are covered: changes
  // that are supplied and changes that are computed.
  auto tencent_computed =
      parse_tencent_quotes(tencent_entry("sh600519", tencent_value(50, {{3, "0"}, {31, ""}, {32, ""}})), req);
  auto sina = parse_sina_quotes(sina_entry("sh600519", sina_value(33, {{3, "0"}})), req);
  // Open and low go to 0 along with the price, because the base low of 187.5 would be above a
  // price of 0 and the reply would be refused as an invalid range.
  auto yahoo = parse_yahoo_quote(
      yahoo_reply(yahoo_meta({{"regularMarketPrice", 0}, {"regularMarketOpen", 0}, {"regularMarketDayLow", 0}})),
      "AAPL", us("AAPL"));
  ASSERT_TRUE(yahoo) << yahoo.error();
  // at(0) throws if a parser dropped the entry, so a source that returns no quote cannot pass
  // unnoticed.
  const std::vector<std::pair<const char*, StockQuote>> quotes = {
      {"eastmoney", em.value().at(0)},      {"tencent", tencent.at(0)},
      {"tencent computed", tencent_computed.at(0)}, {"sina", sina.at(0)},
      {"yahoo", yahoo.value()}};
  for (const auto& [source, q] : quotes) {
    EXPECT_EQ(q.price, 0) << source;
    // With a previous close of 0 the change would be 0 anyway. A positive one shows that the price
    // rule is what gives the result.
    EXPECT_GT(q.prev_close, 0) << source;
    EXPECT_EQ(q.change_percent, 0) << source;
    EXPECT_EQ(q.change_amount, 0) << source;
  }
  // Plain arithmetic would give -110 % for -1 against 10.
  EXPECT_EQ(computed_change_percent(-1, 10), 0);  // the TDX adapter's rule
  EXPECT_EQ(computed_change_amount(0, 10), 0);
}
