// Readers of the five Eastmoney fund replies.

#include <gtest/gtest.h>

#include "etf_zip_writer.hpp"
#include "etf/sources/eastmoney_fund.hpp"

namespace market::etf {
namespace {

using nlohmann::json;

// Turns the error side of a result into its full text, so the tables below can compare whole
// messages. A result that unexpectedly holds a value gives "(no failure)", which matches none of
// the expected texts, so the case fails with a readable difference.
template <class T>
std::string failure(const Fetched<T>& result) {
  if (const auto* e = std::get_if<MarketError>(&result)) return to_text(*e);
  return "(no failure)";
}

// Throws the error text when the fetch failed, which gtest then reports. The reference points into
// the argument, often a temporary here, so callers copy (`const auto x = ok(...)`) or read a
// member in the same statement; binding the result to a reference would dangle.
template <class T>
const T& ok(const Fetched<T>& result) {
  if (const auto* e = std::get_if<MarketError>(&result)) throw std::runtime_error(to_text(*e));
  return std::get<T>(result);
}

TEST(EastmoneyNav, ReadsTheLatestEntry) {
  const auto nav = ok(read_nav(json::parse(testing::read_fixture("nav_510300.json")), "u"));
  EXPECT_EQ(nav.nav_per_share, 4.1234);
  EXPECT_EQ(nav.nav_as_of, "2025-12-12");
  EXPECT_EQ(nav.source.name, "东方财富-历史净值");

  // ErrCode has to be the number 0: the text "0" and a missing ErrCode both give the status error
  // although the list behind them is readable. An empty list is reported as a lacking one, and
  // 2025-02-30 is refused because it is no calendar day.
  const struct {
    const char* reply;
    std::string error;
  } cases[] = {
      {R"({"ErrCode":0,"Data":{"LSJZList":[]}})", "schema changed: 东财ETF净值缺少 LSJZList"},
      {R"({"ErrCode":"0","Data":{"LSJZList":[{"DWJZ":"1","FSRQ":"2025-01-02"}]}})",
       "source unavailable: 东财ETF净值业务状态异常"},
      {R"({"Data":{"LSJZList":[{"DWJZ":"1","FSRQ":"2025-01-02"}]}})", "source unavailable: 东财ETF净值业务状态异常"},
      {R"({"ErrCode":0,"Data":{"LSJZList":[{"DWJZ":"0","FSRQ":"2025-01-02"}]}})", "schema changed: 东财ETF单位净值无效"},
      {R"({"ErrCode":0,"Data":{"LSJZList":[{"DWJZ":"1.2","FSRQ":"2025-02-30"}]}})", "schema changed: 东财ETF净值日期无效"},
  };
  for (const auto& c : cases) EXPECT_EQ(failure(read_nav(json::parse(c.reply), "u")), c.error) << c.reply;
  // A number given as text; a date without leading zeros is written with them.
  const auto text = ok(read_nav(json::parse(R"({"ErrCode":0,"Data":{"LSJZList":[{"DWJZ":"1.2345","FSRQ":"2025-1-5"}]}})"), "u"));
  EXPECT_EQ(text.nav_per_share, 1.2345);
  EXPECT_EQ(text.nav_as_of, "2025-01-05");
}

// Joins `data` into the reply unescaped, so it must itself be valid JSON or json::parse throws.
json live(const std::string& data) { return json::parse(R"({"rc":0,"data":)" + data + "}"); }

TEST(EastmoneyLive, KeepsOnlyAPlausibleDatedIopv) {
  const auto full = ok(read_live(live(R"({"f57":"510300","f58":"沪深300ETF","f43":4.0,"f441":4.1,"f297":20251212})"),
                                 "510300", "u"));
  EXPECT_EQ(full.name, "沪深300ETF");
  EXPECT_EQ(full.price, 4.0);
  EXPECT_EQ(full.iopv, 4.1);
  EXPECT_EQ(full.price_as_of, "2025-12-12");
  EXPECT_EQ(full.iopv_as_of, "2025-12-12");
  EXPECT_EQ(full.source.data_date, "2025-12-12");

  // 1.9 is less than half of the price 4.0 (ratio 0.475), so the value is dropped while its date
  // stays. With f58 absent the name falls back to the symbol.
  const auto far = ok(read_live(live(R"({"f57":"510300","f43":4.0,"f441":1.9,"f297":20251212})"), "510300", "u"));
  EXPECT_EQ(far.iopv, std::nullopt);
  EXPECT_EQ(far.iopv_as_of, "2025-12-12");
  EXPECT_EQ(far.name, "510300");
  // 4.1 would be plausible against 4.0, but without f297 it has no date and is dropped too.
  const auto undated = ok(read_live(live(R"({"f57":"510300","f43":4.0,"f441":4.1})"), "510300", "u"));
  EXPECT_EQ(undated.iopv, std::nullopt);
  EXPECT_EQ(undated.price_as_of, std::nullopt);
  const auto edge = ok(read_live(live(R"({"f57":"510300","f43":"2","f441":3,"f297":"2025-12-12"})"), "510300", "u"));
  EXPECT_EQ(edge.iopv, 3.0);  // exactly 1.5 times the price
  // Without a readable price there is nothing to measure the value against, so it goes as well.
  const auto no_price = ok(read_live(live(R"({"f57":"510300","f43":"-","f441":4.1,"f297":20251212})"), "510300", "u"));
  EXPECT_EQ(no_price.price, std::nullopt);
  EXPECT_EQ(no_price.iopv, std::nullopt);

  EXPECT_EQ(failure(read_live(live(R"({"f57":"510310","f43":4.0,"f441":4.1,"f297":20251212})"), "510300", "u")),
            "schema changed: 东财ETF行情证券身份不匹配");
  // rc is judged before data: this reply and the next both have a null data, yet this one gives
  // the status error and the next the missing-data error.
  EXPECT_EQ(failure(read_live(json::parse(R"({"rc":102,"data":null})"), "510300", "u")),
            "source unavailable: 东财ETF行情业务状态异常");
  EXPECT_EQ(failure(read_live(json::parse(R"({"rc":0,"data":null})"), "510300", "u")),
            "schema changed: 东财ETF行情缺少 data");
}

// The date is written without its leading zero on purpose: a result of "2025-09-30" shows that the
// reader pads it.
std::string size_table(const std::string& header, const std::string& cell) {
  return "<table><tr><th>日期</th><th>" + header + "</th></tr><tr><td>2025-9-30</td><td>" + cell +
         "</td></tr></table>";
}

TEST(EastmoneyFundSize, ReadsHundredMillionYuan) {
  const auto size = ok(read_fund_size(testing::read_fixture("gmbd_510300.html"), "u"));
  EXPECT_EQ(size.net_assets_yuan, 386'147'000'000.0);
  EXPECT_EQ(size.as_of, "2025-09-30");
  // The header's unit is 100,000,000 yuan, so 1234.56 becomes 123,456,000,000. Zero, in the next
  // check, is a valid size and not a missing one.
  EXPECT_EQ(ok(read_fund_size(size_table("期末净资产（亿元）", "1234.56"), "u")).net_assets_yuan, 123'456'000'000.0);
  EXPECT_EQ(ok(read_fund_size(size_table("期末净资产（亿元）", "0"), "u")).as_of, "2025-09-30");
  EXPECT_EQ(failure(read_fund_size(size_table("期末净资产（亿元）", "1000000"), "u")), "schema changed: 东财ETF净资产无效");
  // The unit in the header decides the factor, so a header without it is refused even though the
  // cell is readable.
  EXPECT_EQ(failure(read_fund_size(size_table("期末净资产", "1"), "u")),
            "schema changed: 公开源表头缺少“期末净资产（亿元）”，拒绝按位置猜列");
  EXPECT_EQ(failure(read_fund_size("no table here", "u")), "schema changed: 东财ETF规模表缺失");
  EXPECT_EQ(failure(read_fund_size("<table><tr><th>日期</th><th>期末净资产（亿元）</th></tr><tr><td>2025-09-30</td></tr></table>", "u")),
            "schema changed: 东财ETF规模表为空或列数不符");
}

TEST(EastmoneyFees, ReadsEachRateAfterItsLabel) {
  const auto fees = ok(read_fees(testing::read_fixture("jjfl_510300.html"), "u")).fees;
  // The rates stand in the order expense ratio, management, custodian, service. A label that is
  // not found leaves nullopt; the fetch fails when none is found.
  EXPECT_EQ(fees, (EtfFees{std::nullopt, 0.15, 0.05, std::nullopt}));
  EXPECT_EQ(ok(read_fees("<td>管理费率</td><td>0.50%</td>", "u")).fees, (EtfFees{std::nullopt, 0.5, std::nullopt, std::nullopt}));
  // The cell must lie within 320 bytes after the label.
  EXPECT_EQ(failure(read_fees("<td>管理费率</td>" + std::string(320, ' ') + "<td>0.50%</td>", "u")),
            "schema changed: 东财ETF费率字段均缺失");
}

std::string holdings_page(const std::vector<std::string>& rows, const std::string& value_header = "持仓市值（万元）") {
  std::string page = "截止至：<font>2025-09-30</font><table><thead><tr><th>序号</th><th>股票代码</th><th>股票名称</th>"
                     "<th>占净值比例</th><th>持股数（万股）</th><th>" + value_header + "</th></tr></thead><tbody>";
  for (const auto& r : rows) page += r;
  return page + "</tbody></table>";
}

// The parameters do not follow the cell order: shares come before weight here, but the weight cell
// comes first in the table. The security code is the same in all rows, so rows differ by rank
// unless a case says otherwise.
std::string row(const std::string& rank, const std::string& shares = "12.5", const std::string& weight = "1.5%",
                const std::string& value = "1,000.5") {
  return "<tr><td>" + rank + "</td><td><a>600519</a></td><td>贵州茅台</td><td>" + weight + "</td><td>" + shares +
         "</td><td>" + value + "</td></tr>";
}

TEST(EastmoneyHoldings, ReadsTheTopTenByHeaderTexts) {
  const auto fixture = ok(read_holdings(testing::read_fixture("jjcc_510300.html"), "u"));
  ASSERT_EQ(fixture.holdings.size(), 10u);
  EXPECT_EQ(fixture.as_of, "2025-09-30");
  EXPECT_EQ(fixture.holdings[0], (EtfHolding{1, "宁德时代", "300750", std::nullopt, 4.31, 42'351'200.0,
                                             16'644'053'700.0, "CNY"}));
  EXPECT_EQ(fixture.holdings[7].shares, std::nullopt);  // "--"

  std::vector<std::string> twelve;
  for (int i = 1; i <= 12; ++i) twelve.push_back(row(std::to_string(i)));
  const auto top = ok(read_holdings(holdings_page(twelve), "u"));
  ASSERT_EQ(top.holdings.size(), 10u);
  EXPECT_EQ(top.holdings[9].rank, 10u);
  // Both columns count in units of 10,000: 12.5 gives 125,000 shares, and "1,000.5" loses its
  // comma and gives 10,005,000 yuan.
  EXPECT_EQ(top.holdings[0].shares, 125'000.0);
  EXPECT_EQ(top.holdings[0].market_value, 10'005'000.0);

  // The fund pages name the value column in three ways.
  for (const std::string header : {"持仓市值（万元人民币）", "持仓市值 （万元人民币）"}) {
    EXPECT_EQ(ok(read_holdings(holdings_page({row("1")}, header), "u")).holdings.size(), 1u) << header;
  }
  EXPECT_EQ(failure(read_holdings(holdings_page({row("1")}, "持仓市值"), "u")),
            "schema changed: 公开源表头缺少“持仓市值（万元）”，拒绝按位置猜列");
}

TEST(EastmoneyHoldings, MarketValuesAreWholeCentsOfYuan) {
  // Cells are multiplied by 10,000 and rounded to two decimals, which is why exact comparison
  // works. 0.0000004 is 0.004 yuan and rounds to 0.0, still a value, while a negative cell leaves
  // the field empty without failing the row.
  const struct {
    const char* cell;
    std::optional<double> yuan;
  } cases[] = {
      {"1664405.37", 16'644'053'700.0}, {"0.07", 700.0}, {"0.000123", 1.23}, {"0.0000004", 0.0}, {"-1", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto page = holdings_page({row("1", "12.5", "1.5%", c.cell)});
    EXPECT_EQ(ok(read_holdings(page, "u")).holdings[0].market_value, c.yuan) << c.cell;
  }
}

TEST(EastmoneyHoldings, OneBadRowFailsTheFetch) {
  // A bad rank, weight or code discards the good rows as well, as the first case shows with two
  // good rows before "2.5". A table without rows is "source empty", not a schema change, and a
  // missing date is reported ahead of a table without headers.
  const struct {
    std::string page;
    std::string error;
  } cases[] = {
      {holdings_page({row("1"), row("2"), row("2.5")}), "schema changed: 东财ETF持仓序号无效"},
      {holdings_page({row("0")}), "schema changed: 东财ETF持仓序号无效"},
      {holdings_page({row("1", "1", "101%")}), "schema changed: 东财ETF持仓核心字段无效"},
      {holdings_page({"<tr><td>1</td><td>-</td><td>x</td><td>1</td><td>1</td><td>1</td></tr>"}),
       "schema changed: 东财ETF持仓核心字段无效"},
      {holdings_page({"<tr><td>1</td><td>600519</td></tr>"}), "schema changed: 东财ETF持仓列数与表头不符"},
      {holdings_page({}), "source empty"},
      {"<table></table>", "schema changed: 东财ETF持仓日期缺失"},
      {"截止至：2025-09-30", "schema changed: 东财ETF持仓表缺失"},
  };
  for (const auto& c : cases) EXPECT_EQ(failure(read_holdings(c.page, "u")), c.error) << c.page.substr(0, 80);
}

}  // namespace
}  // namespace market::etf
