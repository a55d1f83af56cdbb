#pragma once
// Every deploy-time setting in one table: its key, its built-in production
// default, its kind (which decides how the value is checked at start-up) and
// the area that reads it. Areas take their defaults from here
// (`registered_default`), so each default is written once; adding a key is
// one line below.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app_config/settings.hpp"

namespace app_config {

enum class SettingKind {
  https_url,  // a base URL: https, or plain http for a loopback host
  origin,     // scheme://host[:port] by the same rule, no path
  host_port,  // "host:port", not a URL
  file,       // a file that exists, or empty for none
  client_token,  // 32 lower-case hexadecimal characters
};

struct SettingEntry {
  std::string_view key;
  std::string_view fallback;
  SettingKind kind;
  std::string_view reader;  // the area whose README lists the key
};

// clang-format off
inline constexpr SettingEntry kSettingRegistry[] = {
  // key                                   default                                    kind                     read by
  {"account.base_url",                    "https://api.vantrelo.cn/api",             SettingKind::https_url, "src/app_config"},
  {"updater.host",                        "https://update.vantrelo.cn",              SettingKind::https_url, "src/app_config"},
  {"tls.ca_file",                         "",                                        SettingKind::file,      "src/market_core"},
  {"market.eastmoney.web_origin",         "https://quote.eastmoney.com",             SettingKind::origin,    "src/quotes"},
  {"market.tencent.web_origin",           "https://gu.qq.com",                       SettingKind::origin,    "src/quotes"},
  {"market.sina.web_origin",              "https://finance.sina.com.cn",             SettingKind::origin,    "src/quotes"},
  {"market.yahoo.web_origin",             "https://finance.yahoo.com",               SettingKind::origin,    "src/quotes"},
  {"market.eastmoney.push2_base",         "https://push2.eastmoney.com",             SettingKind::https_url, "src/quotes"},
  {"market.tencent.quote_base",           "https://qt.gtimg.cn",                     SettingKind::https_url, "src/quotes"},
  {"market.sina.quote_base",              "https://hq.sinajs.cn",                    SettingKind::https_url, "src/quotes"},
  {"market.yahoo.chart_base",             "https://query1.finance.yahoo.com",        SettingKind::https_url, "src/quotes"},
  {"stock.tdx.server",                    "119.147.212.81:7709",                     SettingKind::host_port, "src/quotes"},
  {"market.eastmoney.history_base",       "https://push2his.eastmoney.com",          SettingKind::https_url, "src/quotes"},
  {"market.tencent.kline_base",           "https://web.ifzq.gtimg.cn",               SettingKind::https_url, "src/quotes"},
  {"market.eastmoney.datacenter_base",    "https://datacenter-web.eastmoney.com",    SettingKind::https_url, "src/quotes"},
  {"market.eastmoney.announcement_base",  "https://np-anotice-stock.eastmoney.com",  SettingKind::https_url, "src/quotes"},
  {"market.eastmoney.search_base",        "https://searchapi.eastmoney.com",         SettingKind::https_url, "src/search"},
  {"market.eastmoney.home_origin",        "https://www.eastmoney.com",               SettingKind::origin,    "src/search"},
  {"market.sina.finance_report_base",     "https://quotes.sina.cn",                  SettingKind::https_url, "src/financials"},
  {"market.sina.finance_referer",         "https://finance.sina.com.cn/",            SettingKind::https_url, "src/financials"},
  {"market.eastmoney.securities_base",    "https://datacenter.eastmoney.com",        SettingKind::https_url, "src/financials"},
  {"market.eastmoney.data_referer",       "https://data.eastmoney.com/",             SettingKind::https_url, "src/financials"},
  {"market.eastmoney.fund_api_base",      "https://api.fund.eastmoney.com",          SettingKind::https_url, "src/etf"},
  {"market.eastmoney.fund_archive_base",  "https://fundf10.eastmoney.com",           SettingKind::https_url, "src/etf"},
  {"market.eastmoney.quote_ut",           "7c0d3e9a51b84f26ad90c3e7b815f42d",        SettingKind::client_token, "src/etf"},
  {"market.spy_issuer.base",              "https://www.ssga.com",                    SettingKind::https_url, "src/etf"},
};
// clang-format on

// The default of a registered key; a key missing from the table does not
// compile.
consteval std::string_view registered_default(std::string_view key) {
  for (const auto& entry : kSettingRegistry) {
    if (entry.key == key) return entry.fallback;
  }
  throw "setting key missing from kSettingRegistry";
}

// A registered key with its default, as an area hands both to Settings.
struct SettingKey {
  std::string_view key;
  std::string_view fallback;
};

consteval SettingKey registered_key(std::string_view key) { return {key, registered_default(key)}; }

std::span<const SettingEntry> setting_registry();
const SettingEntry* find_setting(std::string_view key);

// Checks every registered key's value (the file's, else the default) by its
// kind, in table order; throws SettingsError with the first bad value's
// reason. Returns one warning line for each key of the file that the table
// does not hold.
std::vector<std::string> check_settings(const Settings& settings);

// Whether a key of this kind names an address (a URL, an origin or a
// host:port), which the app contacts or sends as it stands.
bool is_address_kind(SettingKind kind);

// The first registered address, in table order, whose value (the file's,
// else the built-in default) names a host beyond loopback; nullptr when
// every one is on loopback.
const SettingEntry* first_address_beyond_loopback(const Settings& settings);

// The origins (scheme://host[:port]) of the services the page itself
// contacts: the account service, then the update host (which also serves
// the support image), without repeats. The market is reached only through
// the back end, so its hosts are no peers of the page. Values that break
// their kind's rule are left out.
std::vector<std::string> page_service_origins(const Settings& settings);

}  // namespace app_config
