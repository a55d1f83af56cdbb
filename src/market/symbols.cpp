/*
 * Chooses the identifier to send to a data provider for an asset. symbol_for looks for a stored id
 * first, then builds one from market and symbol using the shape checks is_ashare, is_hk_symbol and
 * is_us_symbol, and otherwise fails with a message that names the asset, source and purpose. The
 * functions keep no state.
 */
#include "market/symbols.hpp"

#include "market/text.hpp"

#include <algorithm>

#include "market/search_query.hpp"

namespace market {
namespace {

// True for empty text, so the callers also test the exact length.
bool all_digits(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::string_view to_string(MarketSource source) {
  switch (source) {
    case MarketSource::Eastmoney: return "Eastmoney";
    case MarketSource::Tencent: return "Tencent";
    case MarketSource::Sina: return "Sina";
    case MarketSource::Yahoo: return "Yahoo";
  }
  // Reached only by a value that is none of the enumerators.
  return "Unknown";
}

std::string_view to_string(SymbolPurpose purpose) {
  return purpose == SymbolPurpose::Quote ? "Quote" : "Kline";
}

// Returns a view into the caller's text, which must outlive the result; text made up of white
// space gives an empty view.
std::string_view trim_ascii(std::string_view text) {
  auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

bool is_ashare(const AssetKey& asset) {
  return (asset.market == "sh" || asset.market == "sz" || asset.market == "bj") &&
         asset.symbol.size() == 6 && all_digits(asset.symbol);
}

bool is_hk_symbol(const AssetKey& asset) {
  return asset.market == "hk" && asset.symbol.size() == 5 && all_digits(asset.symbol);
}

bool is_us_symbol(const AssetKey& asset) {
  return asset.market == "us" && is_us_symbol_text(asset.symbol);
}

Result<std::string> symbol_for(const AssetKey& asset, MarketSource source, SymbolPurpose purpose) {
  // Stays null when the asset has no id for this source, as with Yahoo, which has no stored id
  // here.
  const std::string* stored = nullptr;
  switch (source) {
    case MarketSource::Eastmoney:
      stored = &asset.provider_ids.eastmoney;
      break;
    case MarketSource::Tencent:
      if (asset.provider_ids.tencent) {
        // Tencent is the one source whose stored id depends on the purpose.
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
    const auto trimmed = trim_unicode_whitespace(*stored);
    // A blank stored id counts as missing and falls through to the derived one.
    if (!trimmed.empty()) return Result<std::string>::ok(std::string(trimmed));
  }

  std::string derived;
  if (is_ashare(asset)) {
    switch (source) {
      case MarketSource::Eastmoney:
        // "sh" with "600519" gives "1.600519"; "sz" and "bj" share the prefix "0.".
        derived = (asset.market == "sh" ? "1." : "0.") + asset.symbol;
        break;
      case MarketSource::Tencent:
      case MarketSource::Sina:
        derived = asset.market + asset.symbol;
        break;
      case MarketSource::Yahoo:
        break;
    }
  } else if (is_hk_symbol(asset)) {
    switch (source) {
      case MarketSource::Eastmoney: derived = "116." + asset.symbol; break;
      case MarketSource::Tencent: derived = "hk" + asset.symbol; break;
      case MarketSource::Sina: derived = "rt_hk" + asset.symbol; break;
      case MarketSource::Yahoo: break;
    }
  } else if (is_us_symbol(asset) && source == MarketSource::Yahoo) {
    // US symbols are derived for Yahoo alone. Eastmoney's numeric prefix and Tencent's suffix vary
    // among US listings and cannot be told from market and symbol.
    derived = asset.symbol;
  }
  // Empty here means that no rule fits this pair of asset and source, such as Yahoo for a mainland
  // or Hong Kong asset.
  if (!derived.empty()) return Result<std::string>::ok(std::move(derived));

  return Result<std::string>::fail("missing provider id: market=" + asset.market +
                                   " symbol=" + asset.symbol +
                                   " source=" + std::string(to_string(source)) +
                                   " purpose=" + std::string(to_string(purpose)));
}

}  // namespace market
