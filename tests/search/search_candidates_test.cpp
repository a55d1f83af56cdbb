/*
 * Checks the path from a suggestion reply's raw JSON to the stock candidates shown to the user,
 * plus the text made from a failed HTTP status. The reply tests feed bodies straight to
 * parse_suggest_reply, where one bad listed key fails the whole reply. The candidate tests build
 * items with item() and pass them through candidates(), which runs the same parser first; there an
 * item that does not check out is dropped and the rest are kept in order.
 */
#include <gtest/gtest.h>

#include "search/eastmoney_search.hpp"

namespace market {
namespace {

using nlohmann::json;

// Builds one suggestion as the service spells it. The four fixed keys are written after extra is
// copied, so extra can add keys such as TypeUS but cannot replace these.
json item(const char* code, const char* quote_id, const char* classify, json extra = json::object()) {
  json j = extra;
  j["Code"] = code;
  j["Name"] = std::string("名") + code;
  j["QuoteID"] = quote_id;
  j["Classify"] = classify;
  return j;
}

std::vector<StockCandidate> candidates(json items, std::uint32_t limit = 20,
                                       std::optional<std::vector<std::string>> markets = std::nullopt) {
  // The items are dumped to text and parsed again, so these tests also pass through the strict
  // reader and not just the classification.
  const auto reply = parse_suggest_reply(json{{"QuotationCodeTable", {{"Data", items}}}}.dump());
  // A non-fatal check, since ASSERT_TRUE cannot be used in a function that returns a value.
  EXPECT_TRUE(reply.ok()) << reply.error;
  return parse_candidates(reply, limit, markets);
}

TEST(SuggestReply, AbsentOrNullTablesAreNoSuggestions) {
  // A missing table, a null one and one without Data all read as a good reply with no items, so
  // the caller sees an empty answer and not a changed schema.
  for (const char* body : {R"({})", R"({"QuotationCodeTable":null})", R"({"QuotationCodeTable":{"Data":null}})",
                           R"({"QuotationCodeTable":{}, "Other":[1,2]})"}) {
    const auto reply = parse_suggest_reply(body);
    EXPECT_TRUE(reply.ok()) << body << ": " << reply.error;
    EXPECT_TRUE(reply.items.empty());
  }
}

TEST(SuggestReply, ListedKeysAreStrict) {
  struct Case {
    const char* body;
    const char* error;
  };
  // Each body breaks one rule for a listed key, and the exact message is pinned. Repeated keys
  // have to be caught while reading, because a finished JSON object holds only one value per key.
  for (const Case& c : {
           Case{R"({"QuotationCodeTable":{"Data":[{"Code":"1","Name":"a","SecurityType":6}]}})",
                "invalid type: integer `6`, expected a string"},
           Case{R"({"QuotationCodeTable":{"Data":[{"Code":"1","Name":"a","JYS":"x","JYS":"y"}]}})",
                "duplicate field `JYS`"},
           Case{R"({"QuotationCodeTable":{"Data":[{"Name":"a"}]}})", "missing field `Code`"},
           Case{R"({"QuotationCodeTable":{"Data":[],"Data":[]}})", "duplicate field `Data`"},
           Case{R"({"QuotationCodeTable":"x"})", "invalid type: string \"x\", expected struct QuotationCodeTable"},
       }) {
    const auto reply = parse_suggest_reply(c.body);
    EXPECT_FALSE(reply.ok()) << c.body;
    EXPECT_EQ(reply.error, c.error);
  }
  // Keys that are not listed may repeat and hold anything.
  EXPECT_TRUE(parse_suggest_reply(R"({"QuotationCodeTable":{"Data":[{"Code":"1","Name":"a","X":1,"X":[2]}]},"Y":1,"Y":2})").ok());
  // An empty body is an error, unlike the empty object above, and so is text after the closing
  // brace.
  EXPECT_FALSE(parse_suggest_reply("").ok());
  EXPECT_FALSE(parse_suggest_reply(R"({} trailing)").ok());
}

// Search replies are held to the nesting limit of all outside JSON: a reply
// nested two million deep is refused as it is read, never built.
TEST(SuggestReply, AReplyNestedTooDeepIsRefused) {
  // The brackets balance and X is not a listed key, so depth is the only ground for refusal.
  const std::size_t depth = 2'000'000;
  const auto deep = parse_suggest_reply(R"({"QuotationCodeTable":{"Data":[{"Code":"1","Name":"a","X":)" +
                                        std::string(depth, '[') + std::string(depth, ']') + "}]}}");
  EXPECT_FALSE(deep.ok());
  EXPECT_EQ(deep.error, "nested deeper than 256 levels");
  EXPECT_TRUE(deep.items.empty());
}

TEST(SearchCandidates, AshareAndBeijing) {
  // Market number 0 serves both Shenzhen and Beijing, and the type name tells them apart: 北证A
  // gives bj, while 京A stays sz. The fourth item pairs 北证A with market number 1 and is dropped,
  // which leaves three.
  const auto out = candidates({item("600519", "1.600519", "AStock", {{"PinYin", "GZMT"}}),
                               item("830799", "0.830799", "AStock", {{"SecurityTypeName", "京A"}}),
                               item("830798", "0.830798", "AStock", {{"SecurityTypeName", "北证A"}}),
                               item("830797", "1.830797", "AStock", {{"SecurityTypeName", "北证A"}})});
  ASSERT_EQ(out.size(), 3u);
  // The ordered dump pins key order and the explicit nulls as well as the values.
  EXPECT_EQ(nlohmann::ordered_json(out[0]).dump(),
            R"({"code":"600519","name":"名600519","market":"sh","symbol":"600519","instrumentType":"stock",)"
            R"("venue":null,"currency":"CNY","providerIds":{"eastmoney":"1.600519","tencent":{"quote":"sh600519",)"
            R"("kline":"sh600519"},"sina":"sh600519"},"pinyin":"GZMT","initials":null})");
  EXPECT_EQ(out[1].asset.market, "sz");
  EXPECT_EQ(out[2].asset.market, "bj");
  EXPECT_EQ(out[2].asset.provider_ids.sina, "bj830798");
}

TEST(SearchCandidates, HongKongCodesArePadded) {
  // Codes are filled with zeros to five digits, so 700 becomes 00700 and agrees with 116.00700.
  // The third item differs from the first only in its unpadded QuoteID and yields no candidate.
  const auto out = candidates({item("700", "116.00700", "HK"), item("2800", "116.02800", "HK",
                                                                   {{"SecurityType", "6"}, {"TypeUS", "1"}}),
                               item("700", "116.700", "HK")});
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].code, "00700");
  EXPECT_EQ(out[0].asset.instrument_type, "stock");
  EXPECT_EQ(out[0].asset.venue, "HK");
  EXPECT_EQ(out[0].asset.currency, "HKD");
  EXPECT_EQ(out[0].asset.provider_ids.tencent, (TencentProviderIds{"hk00700", "hk00700"}));
  EXPECT_EQ(out[0].asset.provider_ids.sina, "rt_hk00700");
  EXPECT_EQ(out[1].asset.instrument_type, "etf");
}

TEST(SearchCandidates, FundsMustBeExchangeTradedOnShanghaiOrShenzhen) {
  // 519001 has the same market number and classify as 510300, so its code alone rules it out. The
  // last item is named 北证 and is dropped as well.
  const auto out = candidates({item("510300", "1.510300", "Fund"), item("519001", "1.519001", "Fund"),
                               item("159915", "0.159915", "Fund"),
                               item("510301", "0.510301", "Fund", {{"SecurityTypeName", "北证"}})});
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].code, "510300");
  EXPECT_EQ(out[0].asset.instrument_type, "etf");
  EXPECT_EQ(out[1].code, "159915");
}

TEST(SearchCandidates, UsStocksAndEtfs) {
  // Codes arrive in lower case and are raised to match the QuoteID, while the Sina id goes back to
  // lower case. The exchange is trimmed and raised too, so " nasdaq " becomes NASDAQ. TypeUS 1
  // gives a stock here and 5 an etf.
  const auto out = candidates({item("aapl", "105.AAPL", "UsStock", {{"TypeUS", "1"}, {"JYS", " nasdaq "}}),
                               item("qqq", "105.QQQ", "UsStock", {{"TypeUS", "5"}, {"JYS", "nasdaq"}}),
                               item("spy", "107.SPY", "UsStock", {{"TypeUS", "5"}, {"JYS", "PCX"}})});
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0].code, "AAPL");
  EXPECT_EQ(out[0].asset.instrument_type, "stock");
  EXPECT_FALSE(out[0].asset.provider_ids.tencent);
  EXPECT_EQ(out[0].asset.provider_ids.sina, "gb_aapl");
  EXPECT_EQ(out[0].asset.venue, "NASDAQ");
  EXPECT_EQ(out[0].asset.currency, "USD");
  EXPECT_EQ(out[1].asset.instrument_type, "etf");
  EXPECT_EQ(out[1].asset.provider_ids.tencent, (TencentProviderIds{"QQQ.OQ", "usQQQ.OQ"}));
  EXPECT_FALSE(out[2].asset.provider_ids.tencent);  // unknown exchange
}

TEST(SearchCandidates, ItemsThatDoNotCheckOutAreSkipped) {
  // Seven of the eight items each break one rule, so a check that went missing would raise the
  // count above one.
  const auto out = candidates({
      item("600519", "1.600519", "HK"),          // classify not allowed for sh
      item("600519", "2.600519", "AStock"),      // unknown market number
      item("600519", "1600519", "AStock"),       // no point
      item("600519", "1.600518", "AStock"),      // code mismatch
      item("60051", "1.60051", "AStock"),        // five digits
      item("600519", "1.600519", "Bond"),        // unknown classify
      item("000002", " 0.000002", "AStock"),     // untrimmed market number " 0"
      item("000001", "0.000001 ", "AStock"),     // kept, with the QuoteID trimmed
  });
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].asset.provider_ids.eastmoney, "0.000001");
}

TEST(SearchCandidates, LimitAndExactMarketFilter) {
  const json items = {item("600519", "1.600519", "AStock"), item("000001", "0.000001", "AStock"),
                      item("600000", "1.600000", "AStock")};
  EXPECT_EQ(candidates(items, 2).size(), 2u);
  // Market names are compared with their case, so SH matches nothing. The empty list further down
  // means no filter, not a filter that lets nothing through.
  EXPECT_EQ(candidates(items, 20, std::vector<std::string>{"SH"}).size(), 0u);
  const auto sz = candidates(items, 20, std::vector<std::string>{"sz"});
  ASSERT_EQ(sz.size(), 1u);
  EXPECT_EQ(sz[0].code, "000001");
  EXPECT_EQ(candidates(items, 20, std::vector<std::string>{}).size(), 3u);
}

TEST(SearchStatus, NumberAndReasonPhrase) {
  struct Case {
    long status;
    const char* reason;
    const char* text;
  };
  // A phrase sent by the server wins over the standard one, as 404 Nope shows. With neither, as
  // for 599, the text ends at the number with no trailing space.
  for (const Case& c : {
           Case{503, "Service Unavailable", "eastmoney status=503 Service Unavailable"},
           Case{503, "", "eastmoney status=503 Service Unavailable"},  // HTTP/2 sends no phrase
           Case{429, "", "eastmoney status=429 Too Many Requests"},
           Case{404, "Nope", "eastmoney status=404 Nope"},
           Case{599, "", "eastmoney status=599"},
       }) {
    EXPECT_EQ(search_status_text(c.status, c.reason), c.text);
  }
}

}  // namespace
}  // namespace market
