#pragma once
// Hosts and Referer origins of the ETF sources, with their public production
// defaults; each may be overridden in the settings file.

namespace market::etf {

struct EtfSettingKey {
  const char* key;
  const char* fallback;
};

inline constexpr EtfSettingKey kFundApiBase{"market.eastmoney.fund_api_base", "https://api.fund.eastmoney.com"};
inline constexpr EtfSettingKey kFundArchiveBase{"market.eastmoney.fund_archive_base",
                                                "https://fundf10.eastmoney.com"};
// The quote service of the quote engine and its Referer origin.
inline constexpr EtfSettingKey kQuoteBase{"market.eastmoney.push2_base", "https://push2.eastmoney.com"};
inline constexpr EtfSettingKey kQuoteWebOrigin{"market.eastmoney.web_origin", "https://quote.eastmoney.com"};
// The client token the quote API expects: 32 lower-case hexadecimal characters.
inline constexpr EtfSettingKey kQuoteClientToken{"market.eastmoney.quote_ut", "7c0d3e9a51b84f26ad90c3e7b815f42d"};
inline constexpr EtfSettingKey kSpyIssuerBase{"market.spy_issuer.base", "https://www.ssga.com"};

}  // namespace market::etf
