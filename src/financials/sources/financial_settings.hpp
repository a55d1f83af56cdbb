#pragma once
// Hosts and Referer values of the financial-report services (settings with
// their public production defaults; listed in src/financials/README.md).

#include <string_view>

namespace market::financials {

struct SettingKey {
  std::string_view key;
  std::string_view fallback;
};

inline constexpr SettingKey kSinaFinanceReportBase{"market.sina.finance_report_base", "https://quotes.sina.cn"};
inline constexpr SettingKey kSinaFinanceReferer{"market.sina.finance_referer", "https://finance.sina.com.cn/"};
inline constexpr SettingKey kEastmoneySecuritiesBase{"market.eastmoney.securities_base",
                                                     "https://datacenter.eastmoney.com"};
// The same data-centre host the quote engine's structured data reads.
inline constexpr SettingKey kEastmoneyDatacenterBase{"market.eastmoney.datacenter_base",
                                                     "https://datacenter-web.eastmoney.com"};
inline constexpr SettingKey kEastmoneyDataReferer{"market.eastmoney.data_referer", "https://data.eastmoney.com/"};

}  // namespace market::financials
