/*
 * Turns user text or a structured asset into a QuoteCode and decides which symbol each market data
 * provider is asked for. Loose text goes through normalize_quote_code, which settles the exchange
 * and hands over to legacy_quote_code to build the ids; structured assets go through
 * quote_code_from_asset, which builds nothing and only checks that the ids they carry agree with
 * market and symbol. Both paths rest on the same id builders, so an id made here also passes the
 * checks here. symbol_for then picks the stored id, or derives one when it is blank. The functions
 * keep no state between calls.
 */
#include "market_core/security_identity.hpp"

#include <algorithm>
#include <array>

#include "text/text.hpp"

namespace market {
namespace {

std::string trimmed(std::string_view s) { return std::string(text::trim_unicode_whitespace(s)); }

bool is_stock_or_etf(const std::string& type) { return type == "stock" || type == "etf"; }

// The one rule for the ids of an A-share code on its exchange.
struct AshareIds {
  std::string eastmoney;  // 1.600519, 0.000001
  std::string own;        // sh600519: Tencent quote and K-line, Sina
};

// Sh with 600519 gives 1.600519 and sh600519; Bj with 430047 gives 0.430047 and bj430047. Both the
// building and the checking of A-share ids use this, so a change here moves them together.
AshareIds ashare_ids(Exchange exchange, const std::string& code) {
  return {std::string(eastmoney_market_number(exchange)) + "." + code, std::string(to_string(exchange)) + code};
}

std::string hk_symbol(MarketSource source, const std::string& code) {
  switch (source) {
    case MarketSource::Eastmoney: return "116." + code;
    case MarketSource::Tencent: return "hk" + code;
    case MarketSource::Sina: return "rt_hk" + code;
    case MarketSource::Yahoo: break;
  }
  // Yahoo has no Hong Kong form here; the empty string tells symbol_for that nothing could be
  // derived.
  return {};
}

// Absent Tencent ids pass, since they are optional. Once present, both the quote and the K-line id
// must match, so a blank one fails.
bool tencent_matches(const AssetKey& asset, const std::string& quote, const std::string& kline) {
  if (!asset.provider_ids.tencent) return true;
  return trimmed(asset.provider_ids.tencent->quote) == quote && trimmed(asset.provider_ids.tencent->kline) == kline;
}

bool sina_matches(const AssetKey& asset, const std::string& expected) {
  return !asset.provider_ids.sina || trimmed(*asset.provider_ids.sina) == expected;
}

}  // namespace

// --- Markets

std::string_view to_string(Exchange exchange) {
  switch (exchange) {
    case Exchange::Sh: return "sh";
    case Exchange::Sz: return "sz";
    case Exchange::Bj: return "bj";
    case Exchange::Hk: return "hk";
    case Exchange::Us: return "us";
  }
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

// Sz and Bj share 0, so the number alone cannot tell them apart; only Sh gets 1.
std::string_view eastmoney_market_number(Exchange exchange) { return exchange == Exchange::Sh ? "1" : "0"; }

// The reverse lookup is lossy: 0 comes back as sz although bj securities carry it too. Use
// eastmoney_prefix_fits to test a prefix against a market that is already known.
std::optional<std::string> market_of_eastmoney_prefix(std::string_view prefix) {
  if (prefix == "1") return "sh";
  if (prefix == "0") return "sz";
  if (prefix == "116") return "hk";
  if (prefix == "105" || prefix == "106" || prefix == "107") return "us";
  return std::nullopt;
}

bool eastmoney_prefix_fits(std::string_view market, std::string_view prefix) {
  if (market == "sh") return prefix == "1";
  if (market == "sz" || market == "bj") return prefix == "0";
  if (market == "hk") return prefix == "116";
  // Any market not matched above lands here, so an unknown market text is held to the US prefixes
  // rather than refused outright.
  return prefix == "105" || prefix == "106" || prefix == "107";
}

// --- Codes

bool is_etf_code(std::string_view code) {
  // The first three digits decide: 510300 counts as an ETF, 600519 does not. The array size is
  // spelled out, so adding a prefix means raising 18 as well.
  static constexpr std::array<std::string_view, 18> kPrefixes = {
      "158", "159", "510", "511", "512", "513", "515", "516", "517",
      "518", "520", "530", "560", "561", "562", "563", "588", "589"};
  if (code.size() != 6 || !text::is_ascii_digits(code)) return false;
  return std::find(kPrefixes.begin(), kPrefixes.end(), code.substr(0, 3)) != kPrefixes.end();
}

Exchange infer_exchange(std::string_view code) {
  // Must come before front(), which is undefined on an empty view.
  if (code.empty()) return Exchange::Sz;
  const char first = code.front();
  // The 920 test has to precede the test for a leading 9: 920001 belongs to Bj, while 900901 falls
  // through to Sh.
  if (first == '4' || first == '8' || code.substr(0, 3) == "920") return Exchange::Bj;
  if (first == '5' || first == '6' || first == '9') return Exchange::Sh;
  return Exchange::Sz;
}

// Only upper case is accepted, so callers must not lower-case a US symbol first. Dots and hyphens
// allow share classes such as BRK.B.
bool is_us_symbol_text(std::string_view symbol) {
  if (symbol.empty() || symbol.size() > 20) return false;
  return std::all_of(symbol.begin(), symbol.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
  });
}

bool is_ashare(const AssetKey& asset) {
  return (asset.market == "sh" || asset.market == "sz" || asset.market == "bj") && asset.symbol.size() == 6 &&
         text::is_ascii_digits(asset.symbol);
}

bool is_hk_symbol(const AssetKey& asset) {
  return asset.market == "hk" && asset.symbol.size() == 5 && text::is_ascii_digits(asset.symbol);
}

bool is_us_symbol(const AssetKey& asset) { return asset.market == "us" && is_us_symbol_text(asset.symbol); }

// --- Provider symbols

std::string_view to_string(MarketSource source) {
  switch (source) {
    case MarketSource::Eastmoney: return "Eastmoney";
    case MarketSource::Tencent: return "Tencent";
    case MarketSource::Sina: return "Sina";
    case MarketSource::Yahoo: return "Yahoo";
  }
  return "Unknown";
}

std::string_view to_string(SymbolPurpose purpose) { return purpose == SymbolPurpose::Quote ? "Quote" : "Kline"; }

// Builds an id from market and symbol alone, ignoring stored ids and instrument type. An empty
// result means there is no rule for the pair: A-shares have none for Yahoo, and US symbols have
// one for Yahoo only.
std::string derived_symbol(const AssetKey& asset, MarketSource source) {
  if (is_ashare(asset)) {
    // The dereference holds because is_ashare has already limited the market to sh, sz or bj,
    // which exchange_from_text knows.
    const auto ids = ashare_ids(*exchange_from_text(asset.market), asset.symbol);
    switch (source) {
      case MarketSource::Eastmoney: return ids.eastmoney;
      case MarketSource::Tencent:
      case MarketSource::Sina: return ids.own;
      case MarketSource::Yahoo: return {};
    }
  }
  if (is_hk_symbol(asset)) return hk_symbol(source, asset.symbol);
  if (is_us_symbol(asset) && source == MarketSource::Yahoo) return asset.symbol;
  return {};
}

std::string us_sina_symbol(std::string_view symbol) { return "gb_" + text::ascii_lower(symbol); }

// A stored id wins over a derived one, and it is not compared with the asset here; that is the job
// of quote_code_from_asset. A US asset without a stored Eastmoney, Tencent or Sina id ends in the
// failure text, because its venue part cannot be derived from the symbol.
base::Result<std::string> symbol_for(const AssetKey& asset, MarketSource source, SymbolPurpose purpose) {
  const std::string* stored = nullptr;
  switch (source) {
    case MarketSource::Eastmoney:
      stored = &asset.provider_ids.eastmoney;
      break;
    case MarketSource::Tencent:
      if (asset.provider_ids.tencent) {
        stored = purpose == SymbolPurpose::Quote ? &asset.provider_ids.tencent->quote
                                                 : &asset.provider_ids.tencent->kline;
      }
      break;
    case MarketSource::Sina:
      if (asset.provider_ids.sina) stored = &*asset.provider_ids.sina;
      break;
    case MarketSource::Yahoo:
      break;
  }
  if (stored) {
    // The identity checks trim stored ids of any Unicode white space; the id
    // sent must be the one they accepted.
    const auto trimmed_id = text::trim_unicode_whitespace(*stored);
    // An id of white space only counts as missing and falls through to derivation.
    if (!trimmed_id.empty()) return base::Result<std::string>::ok(std::string(trimmed_id));
  }
  if (auto derived = derived_symbol(asset, source); !derived.empty()) {
    return base::Result<std::string>::ok(std::move(derived));
  }
  return base::Result<std::string>::fail("missing provider id: market=" + asset.market + " symbol=" + asset.symbol +
                                   " source=" + std::string(to_string(source)) +
                                   " purpose=" + std::string(to_string(purpose)));
}

// The Eastmoney id is mandatory, as a blank one never equals the expected text; Tencent and Sina
// ids are checked only when present.
bool ashare_provider_ids_match(const AssetKey& asset, Exchange exchange) {
  const auto ids = ashare_ids(exchange, asset.symbol);
  return trimmed(asset.provider_ids.eastmoney) == ids.eastmoney && tencent_matches(asset, ids.own, ids.own) &&
         sina_matches(asset, ids.own);
}

bool hk_provider_ids_match(const AssetKey& asset) {
  const auto& code = asset.symbol;
  return trimmed(asset.provider_ids.eastmoney) == hk_symbol(MarketSource::Eastmoney, code) &&
         tencent_matches(asset, hk_symbol(MarketSource::Tencent, code), hk_symbol(MarketSource::Tencent, code)) &&
         sina_matches(asset, hk_symbol(MarketSource::Sina, code));
}

// US ids cannot be rebuilt from the symbol, because the Eastmoney number and the Tencent venue
// vary. They are checked by shape instead: for AAPL, 105.AAPL, AAPL.OQ, usAAPL.OQ and gb_aapl fit
// together.
bool us_provider_ids_match(const AssetKey& asset) {
  const std::string eastmoney = trimmed(asset.provider_ids.eastmoney);
  // The size test demands at least one character after the four of the prefix, and substr(4) then
  // compares the whole rest, so dots within the symbol itself do no harm.
  const bool eastmoney_ok = eastmoney.size() > 4 && eastmoney.find('.') == 3 &&
                            (eastmoney.starts_with("105.") || eastmoney.starts_with("106.") ||
                             eastmoney.starts_with("107.")) &&
                            eastmoney.substr(4) == asset.symbol;
  if (!eastmoney_ok) return false;
  if (asset.provider_ids.tencent) {
    const std::string quote = trimmed(asset.provider_ids.tencent->quote);
    const std::string kline = trimmed(asset.provider_ids.tencent->kline);
    static constexpr std::array<const char*, 3> kVenues = {".AM", ".OQ", ".N"};
    const bool venue_known = std::any_of(kVenues.begin(), kVenues.end(),
                                         [&](const char* venue) { return quote == asset.symbol + venue; });
    // The K-line id must repeat the venue of the quote id: AAPL.OQ with usAAPL.N is refused.
    if (!venue_known || kline != "us" + quote) return false;
  }
  return sina_matches(asset, us_sina_symbol(asset.symbol));
}

// One hand is 100 shares, so 12 hands of an A-share stock become 1200. Other instrument types and
// the hk and us markets keep their figure even when hands is set.
double normalize_volume(const AssetKey& asset, bool hands, double volume) {
  const bool ashare_market = asset.market == "sh" || asset.market == "sz" || asset.market == "bj";
  const bool counted_in_hands = asset.instrument_type == "stock" || asset.instrument_type == "etf";
  return hands && ashare_market && counted_in_hands ? volume * 100.0 : volume;
}

// --- Requested securities

QuoteCode legacy_quote_code(std::string code, Exchange exchange) {
  const auto ids = ashare_ids(exchange, code);
  QuoteCode out;
  out.exchange = exchange;
  out.asset.market = std::string(to_string(exchange));
  out.asset.symbol = code;
  out.asset.instrument_type = is_etf_code(code) ? "etf" : "stock";
  out.asset.currency = "CNY";
  out.asset.provider_ids.eastmoney = ids.eastmoney;
  out.asset.provider_ids.tencent = TencentProviderIds{ids.own, ids.own};
  out.asset.provider_ids.sina = ids.own;
  // Moved last, because the symbol, the instrument type and the ids above all read code.
  out.code = std::move(code);
  return out;
}

// Accepts sh600519, 600519.SH and plain 600519 alike: case and separators are dropped first, then
// the exchange is read from the front, from the end, or inferred from the digits. The result is
// always an A-share code; anything else gives nullopt.
std::optional<QuoteCode> normalize_quote_code(std::string_view text) {
  std::string s = text::ascii_lower(text::trim_unicode_whitespace(text));
  std::erase_if(s, [](char c) {
    return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ' || c == '-' || c == '.' || c == ':' ||
           c == '_';
  });
  // At least two characters also means at least two bytes, which keeps s.size() - 2 below from
  // wrapping around.
  if (text::utf8_length(s) < 2) return std::nullopt;

  auto exchange_of = [](std::string_view two) -> std::optional<Exchange> {
    if (two == "sh") return Exchange::Sh;
    if (two == "sz") return Exchange::Sz;
    if (two == "bj") return Exchange::Bj;
    return std::nullopt;
  };
  std::string code;
  Exchange exchange;
  // The prefix is tried first and is final: text starting with sh but not eight bytes long is
  // refused without a look at its end.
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
    exchange = infer_exchange(code);
  }
  // Lengths were counted in bytes, so this check is what keeps letters and multi-byte characters
  // out of the code.
  if (!text::is_ascii_digits(code)) return std::nullopt;
  return legacy_quote_code(std::move(code), exchange);
}

// Lenient by design of the loop: unreadable texts are skipped without notice and repeats dropped,
// the first one keeping its place. The result can therefore be shorter than the input, or empty.
std::vector<QuoteCode> normalize_quote_codes(const std::vector<std::string>& texts) {
  std::vector<QuoteCode> out;
  for (const auto& text : texts) {
    auto code = normalize_quote_code(text);
    if (!code) continue;
    const bool repeat =
        std::any_of(out.begin(), out.end(), [&](const QuoteCode& seen) { return seen.same_identity(*code); });
    if (!repeat) out.push_back(std::move(*code));
  }
  return out;
}

base::Result<QuoteCode> quote_code_from_asset(const AssetKey& asset) {
  const std::string m = text::ascii_lower(text::trim_unicode_whitespace(asset.market));
  const auto exchange = exchange_from_text(m);
  if (!exchange) return base::Result<QuoteCode>::fail("不支持的证券市场: " + asset.market);
  const std::string named = "market=" + asset.market + " symbol=" + asset.symbol;
  // The market must already be in its canonical form. SH is recognised above but still refused
  // here, with a different message from an unknown market.
  if (asset.market != m) return base::Result<QuoteCode>::fail("无效的结构化证券身份: " + named);

  // Each case narrows ok further, and the id checks come last, after the symbol's length and
  // characters are known to be right.
  bool ok = is_stock_or_etf(asset.instrument_type);
  const auto& symbol = asset.symbol;
  switch (*exchange) {
    case Exchange::Sh:
    case Exchange::Sz:
    case Exchange::Bj:
      ok = ok && symbol.size() == 6 && text::is_ascii_digits(symbol) && asset.currency == "CNY" &&
           ashare_provider_ids_match(asset, *exchange);
      break;
    case Exchange::Hk:
      ok = ok && symbol.size() == 5 && text::is_ascii_digits(symbol) && asset.currency == "HKD" &&
           hk_provider_ids_match(asset);
      break;
    case Exchange::Us:
      ok = ok && is_us_symbol_text(symbol) && asset.currency == "USD" && us_provider_ids_match(asset);
      break;
  }
  if (!ok) return base::Result<QuoteCode>::fail("不完整或不一致的结构化证券身份: " + named);
  // The asset is kept as received, including white space around its ids, which is why symbol_for
  // trims them again.
  return base::Result<QuoteCode>::ok(QuoteCode{asset.symbol, asset, *exchange});
}

// Strict counterpart of normalize_quote_codes: the first invalid or repeated asset fails the whole
// list, and no partial result is returned.
base::Result<std::vector<QuoteCode>> normalize_asset_quote_codes(const std::vector<AssetKey>& assets) {
  std::vector<QuoteCode> out;
  out.reserve(assets.size());
  for (const auto& asset : assets) {
    auto code = quote_code_from_asset(asset);
    if (!code) return base::Result<std::vector<QuoteCode>>::fail(code.error());
    const bool repeat =
        std::any_of(out.begin(), out.end(), [&](const QuoteCode& seen) { return seen.same_identity(*code); });
    if (repeat) {
      return base::Result<std::vector<QuoteCode>>::fail("重复的结构化证券身份: " + std::string(to_string(code->exchange)) +
                                                  ":" + code->code);
    }
    out.push_back(std::move(code).value());
  }
  return base::Result<std::vector<QuoteCode>>::ok(std::move(out));
}

// Unlike quote text, the code must be six bare digits, and the exchange comes from the market
// argument, never from the digits. The market may be in any case, but hk and us are refused.
base::Result<QuoteCode> normalize_kline_code(std::string_view code, std::string_view market) {
  const std::string c(text::trim_unicode_whitespace(code));
  if (c.size() != 6 || !text::is_ascii_digits(c)) return base::Result<QuoteCode>::fail("无效的股票代码: " + c);
  const std::string m = text::ascii_lower(text::trim_unicode_whitespace(market));
  const auto exchange = exchange_from_text(m);
  if (!exchange || !is_ashare_exchange(*exchange)) return base::Result<QuoteCode>::fail("不支持的股票市场: " + m);
  return base::Result<QuoteCode>::ok(legacy_quote_code(c, *exchange));
}

}  // namespace market
