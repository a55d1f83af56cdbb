// The securities of the demo market, their search and their announcements.

#include <algorithm>
#include <cctype>
#include <cstdint>

#include "fakes/demo_market.hpp"

namespace tavelund::fakes::demo {
namespace {

// Turns a calendar date into days since 1970-01-01. Being constexpr, it lets the table below hold
// listing days as compile-time numbers. The date is not validated. For 2014-01-02 the year becomes
// 2013, so era is 5, yoe 13, doy 307 and doe 5055, and 5 * 146097 + 5055 - 719468 = 16072.
constexpr std::int64_t civil_day(int y, int m, int d) {
  // January and February count as the end of the previous year, which puts the leap day last and
  // keeps it from shifting the months before it.
  y -= m <= 2;
  // Integer division rounds toward zero, so negative years are shifted first to round down; yoe
  // then stays within 0 to 399.
  const int era = (y >= 0 ? y : y - 399) / 400;
  const int yoe = y - era * 400;
  const int doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return static_cast<std::int64_t>(era) * 146097 + doe - 719468;
}

constexpr std::int64_t kEarly = civil_day(2014, 1, 2);
constexpr std::int64_t kBeijing = civil_day(2021, 11, 15);

// clang-format off
constexpr Security kUniverse[] = {
  {"600519", "sh", Kind::stock, "贵州茅台", "GZMT", 1688.0, kEarly},
  {"000858", "sz", Kind::stock, "五粮液", "WLY", 142.5, kEarly},
  {"601318", "sh", Kind::stock, "中国平安", "ZGPA", 48.2, kEarly},
  {"000001", "sz", Kind::stock, "平安银行", "PAYH", 11.85, kEarly},
  {"600036", "sh", Kind::stock, "招商银行", "ZSYH", 35.6, kEarly},
  {"002594", "sz", Kind::stock, "比亚迪", "BYD", 285.0, kEarly},
  {"601899", "sh", Kind::stock, "紫金矿业", "ZJKY", 17.8, kEarly},
  {"600900", "sh", Kind::stock, "长江电力", "CJDL", 28.5, kEarly},
  {"000333", "sz", Kind::stock, "美的集团", "MDJT", 62.3, kEarly},
  {"002415", "sz", Kind::stock, "海康威视", "HKWS", 34.2, kEarly},
  {"601398", "sh", Kind::stock, "工商银行", "GSYH", 5.42, kEarly},
  {"601288", "sh", Kind::stock, "农业银行", "NYYH", 4.18, kEarly},
  {"601939", "sh", Kind::stock, "建设银行", "JSYH", 7.85, kEarly},
  {"601988", "sh", Kind::stock, "中国银行", "ZGYH", 4.52, kEarly},
  {"600028", "sh", Kind::stock, "中国石化", "ZGSH", 5.68, kEarly},
  {"601857", "sh", Kind::stock, "中国石油", "ZGSY", 8.92, kEarly},
  {"600276", "sh", Kind::stock, "恒瑞医药", "HRYY", 42.5, kEarly},
  {"300750", "sz", Kind::stock, "宁德时代", "NDSD", 198.0, civil_day(2018, 6, 11)},
  {"002475", "sz", Kind::stock, "立讯精密", "LXJM", 35.8, kEarly},
  {"600887", "sh", Kind::stock, "伊利股份", "YLGF", 28.9, kEarly},
  {"000651", "sz", Kind::stock, "格力电器", "GLDQ", 38.5, kEarly},
  {"601012", "sh", Kind::stock, "隆基绿能", "LJLN", 18.2, kEarly},
  {"002714", "sz", Kind::stock, "牧原股份", "MYGF", 42.8, kEarly},
  {"600030", "sh", Kind::stock, "中信证券", "ZXZQ", 22.5, kEarly},
  {"601166", "sh", Kind::stock, "兴业银行", "XYYH", 18.9, kEarly},
  {"000568", "sz", Kind::stock, "泸州老窖", "LZLJ", 168.0, kEarly},
  {"600809", "sh", Kind::stock, "山西汾酒", "SXFJ", 215.0, kEarly},
  {"002304", "sz", Kind::stock, "洋河股份", "YHGF", 82.5, kEarly},
  {"000725", "sz", Kind::stock, "京东方A", "JDFA", 4.85, kEarly},
  {"601888", "sh", Kind::stock, "中国中免", "ZGZM", 68.5, kEarly},
  {"300059", "sz", Kind::stock, "东方财富", "DFCF", 22.4, kEarly},
  {"688981", "sh", Kind::stock, "中芯国际", "ZXGJ", 88.0, civil_day(2020, 7, 16)},
  {"830799", "bj", Kind::stock, "艾融软件", "ARRJ", 30.5, kBeijing},
  {"835185", "bj", Kind::stock, "贝特瑞", "BTR", 26.8, kBeijing},
  {"430047", "bj", Kind::stock, "诺思兰德", "NSLD", 12.6, kBeijing},
  {"510300", "sh", Kind::etf, "沪深300ETF", "HS300ETF", 4.1, kEarly, "1.000300"},
  {"510050", "sh", Kind::etf, "上证50ETF", "SZ50ETF", 2.75, kEarly, "1.000016"},
  {"510500", "sh", Kind::etf, "中证500ETF", "ZZ500ETF", 6.0, kEarly, "1.000905"},
  {"159915", "sz", Kind::etf, "创业板ETF", "CYBETF", 2.2, kEarly, "0.399006"},
  {"588000", "sh", Kind::etf, "科创50ETF", "KC50ETF", 1.05, civil_day(2020, 11, 16), "1.000688"},
  {"000001", "sh", Kind::index, "上证指数", "SZZS", 3050.0, kEarly},
  {"399001", "sz", Kind::index, "深证成指", "SZCZ", 9600.0, kEarly},
  {"399006", "sz", Kind::index, "创业板指", "CYBZ", 1880.0, kEarly},
  {"000688", "sh", Kind::index, "科创50", "KC50", 880.0, civil_day(2020, 7, 23)},
  {"899050", "bj", Kind::index, "北证50", "BZ50", 1020.0, civil_day(2022, 4, 29)},
  {"000300", "sh", Kind::index, "沪深300", "HS300", 3600.0, kEarly},
  {"000016", "sh", Kind::index, "上证50", "SZ50", 2500.0, kEarly},
  {"000905", "sh", Kind::index, "中证500", "ZZ500", 5600.0, kEarly},
};
// clang-format on

std::string upper(std::string_view text) {
  std::string out(text);
  // toupper is undefined for negative values other than EOF, and the bytes of Chinese text are
  // negative where char is signed, so the cast is required.
  for (auto& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// Scrambles the bits so that neighbouring days give unrelated numbers. It keeps no state and
// unsigned overflow wraps, so the same input gives the same output on each run.
std::uint64_t mix(std::uint64_t x) {
  x += 0x9e3779b97f4a7c15ull;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
  return x ^ (x >> 31);
}

// Hashes the secid rather than the bare code, so the market digit is part of the seed.
std::uint64_t code_seed(const Security& s) {
  std::uint64_t h = 1469598103934665603ull;
  for (unsigned char c : secid_of(s)) h = (h ^ c) * 1099511628211ull;
  return h;
}

struct Template {
  const char* title;
  const char* category;
};

// Routine filings; quarterly reports come on their own dates below.
constexpr Template kRoutine[] = {
    {"关于召开临时股东大会的通知", "股东大会"},
    {"董事会决议公告", "董事会决议"},
    {"关于回购股份的进展公告", "股份回购"},
    {"关于股东减持计划的预披露公告", "股东减持"},
    {"关于获得政府补助的公告", "其他"},
    {"监事会决议公告", "监事会决议"},
    {"关于对外投资的公告", "对外投资"},
    {"关于高级管理人员变动的公告", "高管人员任职变动"},
};

// Entries are picked by a hash modulo the table's size, so adding or removing one changes the
// titles of past days as well. The same holds for the stock table.
constexpr Template kFundRoutine[] = {
    {"基金经理变更公告", "人事变动"},
    {"关于调整基金最低申购金额的公告", "其他"},
    {"基金收益分配公告", "分红送配"},
    {"关于新增流动性服务商的公告", "其他"},
    {"关于旗下基金参加费率优惠活动的公告", "其他"},
};

}  // namespace

// The table has static storage, so this view and the pointers returned by the lookups stay valid
// for the whole run.
std::span<const Security> universe() { return kUniverse; }

// Shanghai gets 1 and the other two markets share 0. The prefix is needed because a code can
// repeat: 0.000001 is a stock and 1.000001 an index.
std::string secid_of(const Security& s) { return (s.market == "sh" ? "1." : "0.") + std::string(s.code); }

const Security* find_by_secid(std::string_view secid) {
  for (const auto& s : kUniverse) {
    if (secid_of(s) == secid) return &s;
  }
  return nullptr;
}

// The kind is tested first, so funds and indices get 10% whatever their code looks like: the index
// 000688 gives 0.1, while the stocks 688981, 300750 and 830799 give 0.2, 0.2 and 0.3.
double daily_limit(const Security& s) {
  if (s.kind != Kind::stock) return 0.1;
  if (s.market == "bj") return 0.3;
  if (s.code.starts_with("300") || s.code.starts_with("688")) return 0.2;
  return 0.1;
}

std::int64_t day_of_date(int year, int month, int day) { return civil_day(year, month, day); }

std::vector<const Security*> search(std::string_view query, std::size_t limit) {
  const std::string wanted = upper(query);
  std::vector<const Security*> by_code, by_other;
  // An empty query is a prefix of each code and would otherwise match the whole universe.
  if (wanted.empty()) return {};
  for (const auto& s : kUniverse) {
    // A code has to match from its start, a name or initials anywhere, and a security enters one
    // list at most. Names are searched with the query as typed, initials in upper case. For 300
    // the stocks 300750 and 300059 come first, then 沪深300ETF and 沪深300.
    if (s.code.starts_with(wanted)) by_code.push_back(&s);
    else if (s.name.find(query) != std::string_view::npos || upper(s.initials).find(wanted) != std::string::npos)
      by_other.push_back(&s);
  }
  by_code.insert(by_code.end(), by_other.begin(), by_other.end());
  // Cut after joining, so code matches are the last to be dropped.
  if (by_code.size() > limit) by_code.resize(limit);
  return by_code;
}

// Builds the list newest first, with both ends of the range included. What a day holds depends on
// the security and the day alone, so overlapping ranges agree on the days they share. Indices
// publish nothing.
std::vector<Announcement> announcements(const Security& s, std::int64_t first, std::int64_t last) {
  std::vector<Announcement> out;
  if (s.kind == Kind::index) return out;
  const std::uint64_t seed = code_seed(s);
  for (std::int64_t day = last; day >= first; --day) {
    // Days run backwards, so once one lies before the listing the rest do too.
    if (day < s.listed_day) break;
    const std::string date = date_text(day);
    const std::string month_day = date.substr(5);
    std::string title, category;
    const std::string year = date.substr(0, 4);
    // Report days skip the hash and so always publish. The annual report names the year before:
    // 2024-03-28 gives 2023年年度报告.
    if (month_day == "04-22") title = year + "年第一季度报告", category = "一季度报告";
    else if (month_day == "08-28") title = year + "年半年度报告", category = "半年度报告";
    else if (month_day == "10-24") title = year + "年第三季度报告", category = "三季度报告";
    else if (month_day == "03-28") title = std::to_string(std::stoi(year) - 1) + "年年度报告", category = "年度报告";
    else {
      const std::uint64_t h = mix(seed ^ static_cast<std::uint64_t>(day) * 0x2545f4914f6cdd1dull);
      // Lets through about one day in six, weekends included.
      if (h % 6 != 0) continue;
      // The shift brings in other bits than the test above. A multiple of 6 is even, so h % 8
      // without it could reach only half of the eight stock titles.
      const auto& t = s.kind == Kind::etf ? kFundRoutine[(h >> 8) % std::size(kFundRoutine)]
                                          : kRoutine[(h >> 8) % std::size(kRoutine)];
      title = t.title, category = t.category;
    }
    // Falls between 960 and 1259 minutes, 16:00 to 20:59, after the 15:00 close.
    const int minute = 16 * 60 + static_cast<int>(mix(seed + static_cast<std::uint64_t>(day)) % 300);
    // The id joins date and code, such as AN20240422600519, and is unique for a security because a
    // day yields one announcement at most.
    out.push_back({"AN" + date.substr(0, 4) + date.substr(5, 2) + date.substr(8, 2) + std::string(s.code),
                   std::string(s.name) + ":" + title, category, day, minute});
  }
  return out;
}

}  // namespace tavelund::fakes::demo
