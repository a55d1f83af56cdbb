/*
 * Requests all symbols in one GET and parses the answer, a series of assignments whose values are
 * fields separated by tildes. Each entry must pass two identity tests, the variable name and the
 * code inside the record, before its numbers are read. Volume and amount can come from several
 * fields, tried in a fixed order, and their units differ between mainland and foreign markets. An
 * answer without usable entries is a success with an empty list.
 */
#include "quotes/sources/tencent_quote.hpp"

#include "market_core/security_identity.hpp"
#include "market_core/state.hpp"
#include "quotes/http.hpp"
#include "quotes/quote_settings.hpp"
#include "quotes/china_time.hpp"
#include "quotes/quote_text.hpp"

namespace quotes {
namespace {

// Drops the error text, because the parser only needs to know that such a request can match
// nothing.
std::optional<std::string> tencent_quote_symbol(const market::QuoteCode& code) {
  auto sym = market::symbol_for(code.asset, market::MarketSource::Tencent, market::SymbolPurpose::Quote);
  if (!sym) return std::nullopt;
  return sym.value();
}

// Has no check of its own; the only caller passes pieces of a stamp already known to be 14 digits.
unsigned digits_value(std::string_view s) {
  unsigned v = 0;
  for (char c : s) v = v * 10 + static_cast<unsigned>(c - '0');
  return v;
}

}  // namespace

std::vector<StockQuote> parse_tencent_quotes(std::string_view reply, const std::vector<market::QuoteCode>& requested) {
  std::vector<StockQuote> quotes;
  if (requested.empty()) return quotes;

  // The symbol each request matches: "us"/"r_us" + code for US, else the
  // Tencent quote symbol (none when it cannot be formed).
  std::vector<std::optional<std::string>> symbols;
  // Runs parallel to `requested`, index by index, so a slot is pushed even when there is no
  // symbol.
  symbols.reserve(requested.size());
  for (const auto& code : requested) {
    symbols.push_back(code.exchange == market::Exchange::Us ? std::nullopt : tencent_quote_symbol(code));
  }

  for (std::string_view entry : split_all(reply, ';')) {
    const std::size_t eq = entry.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view key = text::trim_unicode_whitespace(entry.substr(0, eq));
    if (key.size() < 2 || key.substr(0, 2) != "v_") continue;
    const std::string_view symbol = text::trim_unicode_whitespace(key.substr(2));

    const market::QuoteCode* match = nullptr;
    // The loop stops at the first match, so of two equal requests the earlier one supplies the
    // quote's identity.
    for (std::size_t i = 0; i < requested.size() && !match; ++i) {
      const market::QuoteCode& code = requested[i];
      if (code.exchange == market::Exchange::Us) {
        // Comparing the full length first makes this an exact match: for AAPL only "usAAPL" and
        // "r_usAAPL" pass, not a longer symbol with the same start.
        if ((symbol.size() == 2 + code.code.size() && symbol.substr(0, 2) == "us" &&
             symbol.substr(2) == code.code) ||
            (symbol.size() == 4 + code.code.size() && symbol.substr(0, 4) == "r_us" &&
             symbol.substr(4) == code.code)) {
          match = &code;
        }
      } else if (symbols[i] && *symbols[i] == symbol) {
        match = &code;
      }
    }
    if (!match) continue;
    const market::QuoteCode& code = *match;

    const std::string_view value = strip_quotes(text::trim_unicode_whitespace(entry.substr(eq + 1)));
    if (value.empty()) continue;
    const auto fields = split_all(value, '~');
    // Index 34, the low, is the last field read without a further size check.
    if (fields.size() < 35) continue;

    const std::string_view identity = text::trim_unicode_whitespace(fields[2]);
    // For US securities the record repeats the Tencent symbol rather than the bare code, so the
    // expected text has to be formed anew. Elsewhere the bare code must match exactly.
    if (code.exchange == market::Exchange::Us) {
      const auto expected = tencent_quote_symbol(code);
      if (!expected || *expected != identity) continue;
    } else if (identity != code.code) {
      continue;
    }

    const auto price = parse_finite_decimal(fields[3]);
    const auto prev_close = parse_finite_decimal(fields[4]);
    const auto open = parse_finite_decimal(fields[5]);
    const auto high = parse_finite_decimal(fields[33]);
    const auto low = parse_finite_decimal(fields[34]);
    if (!price || !prev_close || !open || !high || !low) continue;
    const bool foreign = code.exchange == market::Exchange::Hk || code.exchange == market::Exchange::Us;
    // Only Hong Kong and US records are held to these sign rules; mainland ones need just
    // parseable numbers.
    if (foreign && (*price < 0 || *open < 0 || *high < 0 || *low < 0 || !(*prev_close > 0))) continue;

    std::optional<double> volume_35;
    std::optional<double> amount_35;
    // This field packs three values with slashes: "10.50/1200/1260000" gives a volume of 1200 and
    // an amount of 1260000.
    if (fields.size() > 35 && fields[35].find('/') != std::string_view::npos) {
      const auto parts = split_all(fields[35], '/');
      if (parts.size() > 1) volume_35 = parse_finite_decimal(parts[1]);
      if (parts.size() > 2) amount_35 = parse_finite_decimal(parts[2]);
    }
    std::optional<double> volume;
    // Volume is taken from field 36, then from the packed field, then from field 6, and ends as 0
    // if none parses.
    if (fields.size() >= 37) volume = parse_finite_decimal(fields[36]);
    if (!volume) volume = volume_35;
    if (!volume) volume = parse_finite_decimal(fields[6]);
    double amount = 0;
    if (amount_35) {
      amount = *amount_35;
    } else if (fields.size() >= 38) {
      // Mainland amounts in this field are in units of ten thousand, so 126 becomes 1260000. The
      // packed amount is already in full units and is used unscaled.
      if (auto a = parse_finite_decimal(fields[37])) amount = *a * (foreign ? 1.0 : 10000.0);
    }

    StockQuote q;
    q.market = std::string(to_string(code.exchange));
    q.code = code.code;
    const std::string_view name = text::trim_unicode_whitespace(fields[1]);
    q.name = name.empty() ? code.code : std::string(name);
    q.price = *price;
    q.prev_close = *prev_close;
    q.open = *open;
    q.high = *high;
    q.low = *low;
    // Mainland volume is passed on as hands, foreign volume as shares.
    q.volume = market::normalize_volume(code.asset, !foreign, volume.value_or(0.0));
    q.amount = amount;
    if (fields.size() >= 39) q.turnover_rate = parse_finite_decimal(fields[38]);
    // A price of 0 or less keeps the default change values, whatever fields 31 and 32 say.
    if (*price > 0) {
      q.change_amount = parse_finite_decimal(fields[31]).value_or(computed_change_amount(*price, *prev_close));
      q.change_percent = parse_finite_decimal(fields[32]).value_or(computed_change_percent(*price, *prev_close));
    }
    const std::string_view stamp = text::trim_unicode_whitespace(fields[30]);
    // Accepts only the compact form: "20240105093000" is cut into 2024, 1, 5, 9, 30 and 0. A stamp
    // in another form leaves the quote without a time.
    if (stamp.size() == 14 && text::is_ascii_digits(stamp)) {
      q.quote_time = build_china_quote_time(digits_value(stamp.substr(0, 4)), digits_value(stamp.substr(4, 2)),
                                            digits_value(stamp.substr(6, 2)), digits_value(stamp.substr(8, 2)),
                                            digits_value(stamp.substr(10, 2)), digits_value(stamp.substr(12, 2)));
    }
    q.source = "tencent-native";
    quotes.push_back(std::move(q));
  }
  return quotes;
}


QuoteList fetch_tencent_quotes(market::MarketState& state, const std::vector<market::QuoteCode>& requested) {
  if (requested.empty()) return QuoteList::ok({});
  std::string symbols;
  for (const auto& code : requested) {
    std::string symbol;
    if (code.exchange == market::Exchange::Us) {
      // US symbols are built directly from the code, without symbol_for, so they cannot fail the
      // batch here. One whose Tencent symbol cannot be formed is dropped later by the parser's
      // identity check.
      symbol = "r_us" + code.code;
    } else {
      auto sym = market::symbol_for(code.asset, market::MarketSource::Tencent, market::SymbolPurpose::Quote);
      if (!sym) return QuoteList::fail(sym.error());
      symbol = sym.value();
    }
    if (!symbols.empty()) symbols += ',';
    symbols += symbol;
  }
  std::string base;
  std::string referer;
  try {
    base = setting_url(state.settings, kTencentQuoteBase);
    referer = setting_url(state.settings, kTencentWebOrigin);
  } catch (const std::exception& e) {
    return QuoteList::fail(std::string("腾讯行情请求失败: ") + e.what());
  }
  auto text = fetch_quote_text(state.quote_client, base + "/q=" + symbols, referer, "腾讯");
  if (!text) return QuoteList::fail(text.error());
  return QuoteList::ok(parse_tencent_quotes(text.value(), requested));
}

}  // namespace quotes
