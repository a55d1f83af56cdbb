/*
 * Turns what the page sent into QuoteCode values by two routes. Loose texts are stripped of
 * separators, given an exchange from a prefix, a suffix or the leading digits, and completed with
 * provider ids built by legacy_quote_code. Structured asset keys are never repaired: their market,
 * symbol, type, currency and provider ids must already agree with each other. The list functions
 * apply the single-item ones in order, the text list skipping what is bad or repeated and the
 * asset list failing on it.
 */
#include "stock/codes.hpp"

#include <algorithm>
#include <array>

#include "stock/text.hpp"

namespace stock {
namespace {

using market::Result;

std::string trimmed(const std::string& s) { return std::string(trim_space(s)); }

// Counts characters, not bytes, by skipping UTF-8 continuation bytes (10xxxxxx): a three-byte
// Chinese character counts as one.
std::size_t utf8_length(std::string_view text) {
  return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

bool is_stock_or_etf(const std::string& type) { return type == "stock" || type == "etf"; }

// Absent ids pass, since this provider is optional; once present, both the quote and the K-line id
// must match.
bool tencent_matches(const market::AssetKey& asset, const std::string& quote,
                     const std::string& kline) {
  if (!asset.provider_ids.tencent) return true;
  return trimmed(asset.provider_ids.tencent->quote) == quote &&
         trimmed(asset.provider_ids.tencent->kline) == kline;
}

bool sina_matches(const market::AssetKey& asset, const std::string& expected) {
  return !asset.provider_ids.sina || trimmed(*asset.provider_ids.sina) == expected;
}

}  // namespace

std::string_view to_string(Exchange exchange) {
  switch (exchange) {
    case Exchange::Sh: return "sh";
    case Exchange::Sz: return "sz";
    case Exchange::Bj: return "bj";
    case Exchange::Hk: return "hk";
    case Exchange::Us: return "us";
  }
  // Reached only by a value outside the enum; the switch above covers every enumerator.
  return "sh";
}

std::optional<Exchange> exchange_from_text(std::string_view market) {
  if (market == "sh") return Exchange::Sh;
  if (market == "sz") return Exchange::Sz;
  if (market == "bj") return Exchange::Bj;
  if (market == "hk") return Exchange::Hk;
  if (market == "us") return Exchange::Us;
  return std::nullopt;
}

bool is_ashare_exchange(Exchange exchange) {
  return exchange == Exchange::Sh || exchange == Exchange::Sz || exchange == Exchange::Bj;
}

// Meaningful for A-share exchanges only: hk and us would also get "0", and their ids are checked
// by functions of their own.
std::string_view eastmoney_market_number(Exchange exchange) {
  return exchange == Exchange::Sh ? "1" : "0";
}

bool is_etf_code(std::string_view code) {
  static constexpr std::array<std::string_view, 18> kPrefixes = {
      "158", "159", "510", "511", "512", "513", "515", "516", "517",
      "518", "520", "530", "560", "561", "562", "563", "588", "589"};
  if (code.size() != 6 || !is_ascii_digits(code)) return false;
  const auto prefix = code.substr(0, 3);
  return std::find(kPrefixes.begin(), kPrefixes.end(), prefix) != kPrefixes.end();
}

Exchange infer_exchange(std::string_view code) {
  if (code.empty()) return Exchange::Sz;
  const char first = code.front();
  // "920" has to be tested before the leading 9 below: 920001 is bj, while 900901 is sh.
  if (first == '4' || first == '8' || code.substr(0, 3) == "920") return Exchange::Bj;
  if (first == '5' || first == '6' || first == '9') return Exchange::Sh;
  return Exchange::Sz;
}

QuoteCode legacy_quote_code(std::string code, Exchange exchange) {
  const std::string market(to_string(exchange));
  QuoteCode out;
  out.exchange = exchange;
  out.asset.market = market;
  out.asset.symbol = code;
  out.asset.instrument_type = is_etf_code(code) ? "etf" : "stock";
  out.asset.currency = "CNY";
  // 600519 on sh gives "1.600519" here and "sh600519" for the other providers; 000001 on sz gives
  // "0.000001" and "sz000001". ashare_provider_ids_match expects these same forms, so the two must
  // change together.
  out.asset.provider_ids.eastmoney = std::string(eastmoney_market_number(exchange)) + "." + code;
  out.asset.provider_ids.tencent = market::TencentProviderIds{market + code, market + code};
  out.asset.provider_ids.sina = market + code;
  // Moved last, because the lines above still read the code.
  out.code = std::move(code);
  return out;
}

std::optional<QuoteCode> normalize_quote_code(std::string_view text) {
  std::string s = ascii_lower(trim_space(text));
  // Separators go wherever they stand, not just between code and market, so "sh:600-519" and
  // "600519.SH" become "sh600519" and "600519sh".
  std::erase_if(s, [](char c) {
    return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ' || c == '-' || c == '.' ||
           c == ':' || c == '_';
  });
  // Two characters mean at least two bytes, which the suffix lookup needs: s.size() - 2 would wrap
  // around on a shorter text.
  if (utf8_length(s) < 2) return std::nullopt;

  auto exchange_of = [](std::string_view two) -> std::optional<Exchange> {
    if (two == "sh") return Exchange::Sh;
    if (two == "sz") return Exchange::Sz;
    if (two == "bj") return Exchange::Bj;
    return std::nullopt;
  };
  std::string code;
  Exchange exchange;
  // A text that starts with a market is never retried as a suffix or bare form, so "sh60051" is
  // refused for its length of 7.
  if (const auto prefix = exchange_of(std::string_view(s).substr(0, 2))) {
    if (s.size() != 8) return std::nullopt;
    code = s.substr(2);
    exchange = *prefix;
  } else if (const auto suffix = exchange_of(std::string_view(s).substr(s.size() - 2))) {
    if (s.size() != 8) return std::nullopt;
    code = s.substr(0, 6);
    exchange = *suffix;
  } else {
    if (s.size() != 6) return std::nullopt;
    code = s;
    // The exchange is inferred before the digits are checked; a six-byte text such as "abcdef"
    // gets sz here and is refused below.
    exchange = infer_exchange(code);
  }
  // Also catches a market at both ends: "sh6005sz" has the right length but leaves "6005sz" as its
  // code.
  if (!is_ascii_digits(code)) return std::nullopt;
  return legacy_quote_code(std::move(code), exchange);
}

std::vector<QuoteCode> normalize_quote_codes(const std::vector<std::string>& texts) {
  std::vector<QuoteCode> out;
  for (const auto& text : texts) {
    auto code = normalize_quote_code(text);
    if (!code) continue;
    // Compares the exchange and code, not the spelling: "600519" and "SH600519" are one security,
    // "sz600519" is another.
    const bool repeat = std::any_of(out.begin(), out.end(),
                                    [&](const QuoteCode& seen) { return seen.same_identity(*code); });
    if (!repeat) out.push_back(std::move(*code));
  }
  return out;
}

bool ashare_provider_ids_match(const market::AssetKey& asset, Exchange exchange) {
  const std::string market(to_string(exchange));
  const std::string expected_eastmoney =
      std::string(eastmoney_market_number(exchange)) + "." + asset.symbol;
  // The provider ids are trimmed before comparing but the symbol is not, so a padded symbol cannot
  // match clean ids.
  return trimmed(asset.provider_ids.eastmoney) == expected_eastmoney &&
         tencent_matches(asset, market + asset.symbol, market + asset.symbol) &&
         sina_matches(asset, market + asset.symbol);
}

bool hk_provider_ids_match(const market::AssetKey& asset) {
  // Symbol 00700 needs "116.00700", and where the optional ids are present "hk00700" and
  // "rt_hk00700".
  return trimmed(asset.provider_ids.eastmoney) == "116." + asset.symbol &&
         tencent_matches(asset, "hk" + asset.symbol, "hk" + asset.symbol) &&
         sina_matches(asset, "rt_hk" + asset.symbol);
}

bool us_provider_ids_match(const market::AssetKey& asset) {
  const std::string eastmoney = trimmed(asset.provider_ids.eastmoney);
  // The first dot must follow a three-digit market number, and everything after it must be the
  // symbol, which may then hold dots itself. "105.AAPL" fits AAPL.
  const bool eastmoney_ok = eastmoney.size() > 4 && eastmoney.find('.') == 3 &&
                            (eastmoney.starts_with("105.") || eastmoney.starts_with("106.") ||
                             eastmoney.starts_with("107.")) &&
                            eastmoney.substr(4) == asset.symbol;
  if (!eastmoney_ok) return false;
  if (asset.provider_ids.tencent) {
    const std::string quote = trimmed(asset.provider_ids.tencent->quote);
    const std::string kline = trimmed(asset.provider_ids.tencent->kline);
    bool found = false;
    // The quote id names a venue and the K-line id repeats it: AAPL passes with "AAPL.OQ" and
    // "usAAPL.OQ", but not with "AAPL.OQ" and "usAAPL.N".
    for (const char* venue : {".AM", ".OQ", ".N"}) {
      if (quote == asset.symbol + venue) {
        found = true;
        break;
      }
    }
    if (!found || kline != "us" + quote) return false;
  }
  return sina_matches(asset, "gb_" + ascii_lower(asset.symbol));
}

Result<QuoteCode> quote_code_from_asset(const market::AssetKey& asset) {
  // The cleaned market serves only to choose the refusal: "SH" is recognised and then refused as
  // not exact, while an unknown market is refused as unsupported.
  const std::string m = ascii_lower(trim_space(asset.market));
  const auto exchange = exchange_from_text(m);
  if (!exchange) return Result<QuoteCode>::fail("不支持的证券市场: " + asset.market);
  const std::string named = "market=" + asset.market + " symbol=" + asset.symbol;
  if (asset.market != m) return Result<QuoteCode>::fail("无效的结构化证券身份: " + named);

  bool ok = is_stock_or_etf(asset.instrument_type);
  const auto& symbol = asset.symbol;
  switch (*exchange) {
    case Exchange::Sh:
    case Exchange::Sz:
    case Exchange::Bj:
      // The symbol's shape is tested before the provider ids, which are built from it; && stops at
      // the first failure.
      ok = ok && symbol.size() == 6 && is_ascii_digits(symbol) && asset.currency == "CNY" &&
           ashare_provider_ids_match(asset, *exchange);
      break;
    case Exchange::Hk:
      ok = ok && symbol.size() == 5 && is_ascii_digits(symbol) && asset.currency == "HKD" &&
           hk_provider_ids_match(asset);
      break;
    case Exchange::Us:
      ok = ok && market::is_us_symbol_text(symbol) && asset.currency == "USD" && us_provider_ids_match(asset);
      break;
  }
  if (!ok) return Result<QuoteCode>::fail("不完整或不一致的结构化证券身份: " + named);
  // The asset is kept as it came, so blanks around a provider id that the comparison ignored are
  // still in it.
  return Result<QuoteCode>::ok(QuoteCode{asset.symbol, asset, *exchange});
}

Result<std::vector<QuoteCode>> normalize_asset_quote_codes(const std::vector<market::AssetKey>& assets) {
  std::vector<QuoteCode> out;
  out.reserve(assets.size());
  for (const auto& asset : assets) {
    auto code = quote_code_from_asset(asset);
    // One refused asset fails the whole list, and results gathered so far are dropped.
    if (!code) return Result<std::vector<QuoteCode>>::fail(code.error());
    const bool repeat = std::any_of(out.begin(), out.end(),
                                    [&](const QuoteCode& seen) { return seen.same_identity(*code); });
    // A repeat is an error here, so on success the result has exactly one entry per asset, in the
    // same order.
    if (repeat) {
      return Result<std::vector<QuoteCode>>::fail("重复的结构化证券身份: " +
                                                  std::string(to_string(code->exchange)) + ":" +
                                                  code->code);
    }
    out.push_back(std::move(code).value());
  }
  return Result<std::vector<QuoteCode>>::ok(std::move(out));
}

Result<QuoteCode> normalize_kline_code(std::string_view code, std::string_view market) {
  const std::string c(trim_space(code));
  // Stricter than normalize_quote_code: only outer blanks are removed, and "600.519" is refused.
  if (c.size() != 6 || !is_ascii_digits(c)) return Result<QuoteCode>::fail("无效的股票代码: " + c);
  const std::string m = ascii_lower(trim_space(market));
  const auto exchange = exchange_from_text(m);
  // The market is required and taken as given, not compared with what infer_exchange would say; hk
  // and us are known but refused.
  if (!exchange || !is_ashare_exchange(*exchange)) {
    return Result<QuoteCode>::fail("不支持的股票市场: " + m);
  }
  return Result<QuoteCode>::ok(legacy_quote_code(c, *exchange));
}

}  // namespace stock
