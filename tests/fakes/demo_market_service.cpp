// Market data for demonstrations (`fake-data-server --demo`): Eastmoney-style
// quotes for any requested codes and K-line series for any code, made up
// from the code and the clock, so every row of the app's default watchlist
// and of the index strip has live-looking values. Tests use the fixed route
// files instead; this service answers only under /demo.

#include <chrono>
#include <cmath>
#include <ctime>
#include <map>
#include <sstream>

#include <nlohmann/json.hpp>

#include "fakes/demo_market.hpp"

namespace tavelund::fakes {
namespace {

using nlohmann::ordered_json;

struct Known {
  const char* name;
  double base;
};

const std::map<std::string, Known>& known_codes() {
  static const std::map<std::string, Known> table = {
      {"1.600519", {"贵州茅台", 1688.0}},  {"0.000858", {"五粮液", 142.5}},   {"1.601318", {"中国平安", 48.2}},
      {"0.000001", {"平安银行", 11.85}},   {"1.600036", {"招商银行", 35.6}},  {"0.002594", {"比亚迪", 285.0}},
      {"1.601899", {"紫金矿业", 17.8}},    {"1.600900", {"长江电力", 28.5}},  {"0.000333", {"美的集团", 62.3}},
      {"0.002415", {"海康威视", 34.2}},    {"1.000001", {"上证指数", 3050.0}}, {"0.399001", {"深证成指", 9600.0}},
      {"0.399006", {"创业板指", 1880.0}},  {"1.000688", {"科创50", 880.0}},   {"0.899050", {"北证50", 1020.0}},
  };
  return table;
}

std::uint32_t hash_of(std::string_view text) {
  std::uint32_t h = 2166136261u;
  for (unsigned char c : text) h = (h ^ c) * 16777619u;
  return h;
}

Known describe(const std::string& secid) {
  if (const auto it = known_codes().find(secid); it != known_codes().end()) return it->second;
  const auto code = secid.substr(secid.find('.') + 1);
  static thread_local std::string name;
  name = "演示" + code;
  return {name.c_str(), 5.0 + (hash_of(secid) % 9500) / 100.0};
}

double round2(double v) { return std::round(v * 100.0) / 100.0; }

std::int64_t now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

ServiceReply json_reply(const ordered_json& body) {
  ServiceReply reply;
  reply.headers = {{"Content-Type", "application/json; charset=utf-8"}};
  reply.body = body.dump();
  return reply;
}

std::vector<std::string> split(const std::string& text, char sep) {
  std::vector<std::string> out;
  std::stringstream in(text);
  for (std::string part; std::getline(in, part, sep);) {
    if (!part.empty()) out.push_back(part);
  }
  return out;
}

ServiceReply quotes(const ServiceRequest& request) {
  ordered_json diff = ordered_json::array();
  const auto t = now_seconds();
  for (const auto& secid : split(request.param("secids"), ',')) {
    const auto dot = secid.find('.');
    if (dot == std::string::npos) continue;
    const Known known = describe(secid);
    const double phase = (hash_of(secid) % 628) / 100.0;
    const double pre = round2(known.base);
    const double price = round2(pre * (1.0 + 0.02 * std::sin(t / 90.0 + phase)));
    ordered_json row;
    row["f2"] = price;
    row["f3"] = round2((price - pre) / pre * 100.0);
    row["f4"] = round2(price - pre);
    row["f5"] = 100000 + static_cast<int>(hash_of(secid) % 90000);
    row["f6"] = round2(price * 1.0e6);
    row["f8"] = 1.2;
    row["f12"] = secid.substr(dot + 1);
    row["f13"] = std::stoi(secid.substr(0, dot));
    row["f14"] = known.name;
    row["f15"] = round2(std::max(price, pre) * 1.01);
    row["f16"] = round2(std::min(price, pre) * 0.99);
    row["f17"] = pre;
    row["f18"] = pre;
    row["f124"] = t;
    diff.push_back(std::move(row));
  }
  ordered_json body;
  body["rc"] = 0;
  body["data"] = {{"total", diff.size()}, {"diff", diff}};
  return json_reply(body);
}

std::string day_text(std::time_t when) {
  std::tm tm{};
  localtime_r(&when, &tm);
  char text[16];
  std::strftime(text, sizeof text, "%Y-%m-%d", &tm);
  return text;
}

// Up to 500 bars ending today: days skip weekends, weeks and months step by 7 and 30 days.
ServiceReply klines(const ServiceRequest& request) {
  const auto secid = request.param("secid");
  const auto dot = secid.find('.');
  if (dot == std::string::npos) return json_reply({{"rc", 0}, {"data", nullptr}});
  const Known known = describe(secid);
  const auto klt = request.param("klt");
  const int step_days = klt == "102" ? 7 : klt == "103" ? 30 : 1;
  std::vector<std::time_t> days;
  std::time_t at = static_cast<std::time_t>(now_seconds());
  while (days.size() < 500) {
    std::tm tm{};
    localtime_r(&at, &tm);
    if (step_days > 1 || (tm.tm_wday != 0 && tm.tm_wday != 6)) days.push_back(at);
    at -= step_days * 86400;
  }
  ordered_json lines = ordered_json::array();
  double close = known.base * 0.8;
  std::uint32_t seed = hash_of(secid);
  for (auto it = days.rbegin(); it != days.rend(); ++it) {
    seed = seed * 1664525u + 1013904223u;
    const double move = (static_cast<int>((seed >> 8) % 1000) - 497) / 1000.0 * 0.04;
    const double open = close;
    close = std::max(0.5, open * (1.0 + move));
    const double high = std::max(open, close) * 1.01;
    const double low = std::min(open, close) * 0.99;
    std::ostringstream line;
    line.setf(std::ios::fixed);
    line.precision(2);
    line << day_text(*it) << ',' << open << ',' << close << ',' << high << ',' << low << ','
         << 100000 + (seed % 50000) << ',' << close * 1.0e6;
    lines.push_back(line.str());
  }
  ordered_json body;
  body["rc"] = 0;
  body["data"] = {{"code", secid.substr(dot + 1)},
                  {"market", std::stoi(secid.substr(0, dot))},
                  {"name", known.name},
                  {"klines", lines}};
  return json_reply(body);
}

// One session of minute points for today (09:30-11:30, 13:00-15:00).
ServiceReply trends(const ServiceRequest& request) {
  const auto secid = request.param("secid");
  const auto dot = secid.find('.');
  if (dot == std::string::npos) return json_reply({{"rc", 0}, {"data", nullptr}});
  const Known known = describe(secid);
  const std::string today = day_text(static_cast<std::time_t>(now_seconds()));
  ordered_json points = ordered_json::array();
  double price = known.base;
  std::uint32_t seed = hash_of(secid + today);
  for (int minute = 9 * 60 + 30; minute <= 15 * 60; ++minute) {
    if (minute > 11 * 60 + 30 && minute < 13 * 60) continue;
    seed = seed * 1664525u + 1013904223u;
    const double open = price;
    price = open * (1.0 + (static_cast<int>((seed >> 8) % 1000) - 500) / 1000.0 * 0.002);
    char text[160];
    std::snprintf(text, sizeof text, "%s %02d:%02d,%.2f,%.2f,%.2f,%.2f,%u,%.2f,%.3f", today.c_str(), minute / 60,
                  minute % 60, open, price, std::max(open, price) * 1.0005, std::min(open, price) * 0.9995,
                  100 + seed % 500, price * 100 * (100 + seed % 500), (open + price) / 2);
    points.push_back(text);
  }
  ordered_json body;
  body["rc"] = 0;
  body["data"] = {{"code", secid.substr(dot + 1)},
                  {"market", std::stoi(secid.substr(0, dot))},
                  {"name", known.name},
                  {"preClose", round2(known.base)},
                  {"trendsTotal", points.size()},
                  {"trends", points}};
  return json_reply(body);
}

class DemoMarketService : public StatefulService {
 public:
  std::string prefix() const override { return "/demo"; }
  ServiceReply handle(const ServiceRequest& request) override {
    try {
      if (request.path == "/demo/eastmoney/push2/api/qt/ulist.np/get") return quotes(request);
      if (request.path == "/demo/eastmoney/push2his/api/qt/stock/kline/get") return klines(request);
      if (request.path == "/demo/eastmoney/push2his/api/qt/stock/trends2/get") return trends(request);
    } catch (const std::exception&) {
      ServiceReply bad;
      bad.status = 400;
      return bad;
    }
    ServiceReply missing;
    missing.status = 404;
    missing.body = "no demo data for " + request.path;
    return missing;
  }
};

const bool registered = register_stateful_service("demo-market", [] { return std::make_unique<DemoMarketService>(); });

}  // namespace

std::map<std::string, std::string> demo_market_settings(const std::string& base_url) {
  (void)registered;
  return {
      {"market.eastmoney.push2_base", base_url + "/demo/eastmoney/push2"},
      {"market.eastmoney.history_base", base_url + "/demo/eastmoney/push2his"},
  };
}

}  // namespace tavelund::fakes
