/*
 * Asks Sina for all requested symbols in one GET and reads the answer as semicolon-separated
 * assignments, each holding one comma-separated record. The parser keeps only entries whose symbol
 * was requested and whose price fields all parse, and computes the change figures itself from
 * price and previous close. A reply with no usable entry gives a successful, empty list, so
 * callers must compare the result with their request to notice gaps.
 */
#include "quotes/sources/sina_quote.hpp"

#include <unordered_set>

#include "market_core/security_identity.hpp"
#include "market_core/state.hpp"
#include "quotes/http.hpp"
#include "quotes/quote_settings.hpp"
#include "quotes/china_time.hpp"
#include "quotes/quote_text.hpp"
#include "text/text.hpp"

namespace quotes {
namespace {

constexpr std::string_view kKeyPrefix = "var hq_str_";

// Callers check beforehand that the text is all digits, and pass at most four of them, so the sum
// cannot overflow.
unsigned digits_value(std::string_view s) {
  unsigned v = 0;
  for (char c : s) v = v * 10 + static_cast<unsigned>(c - '0');
  return v;
}

// Cuts "2024-01-05" and "09:30:00" at fixed positions into six digit groups. Only the shape is
// checked here, so a month of 13 still reaches build_china_quote_time.
std::optional<std::string> sina_quote_time(std::string_view date, std::string_view time) {
  date = text::trim_unicode_whitespace(date);
  time = text::trim_unicode_whitespace(time);
  if (date.size() != 10 || date[4] != '-' || date[7] != '-') return std::nullopt;
  if (time.size() != 8 || time[2] != ':' || time[5] != ':') return std::nullopt;
  const std::string_view parts[] = {date.substr(0, 4), date.substr(5, 2), date.substr(8, 2),
                                    time.substr(0, 2), time.substr(3, 2), time.substr(6, 2)};
  for (auto p : parts) {
    if (!text::is_ascii_digits(p)) return std::nullopt;
  }
  return build_china_quote_time(digits_value(parts[0]), digits_value(parts[1]), digits_value(parts[2]),
                                digits_value(parts[3]), digits_value(parts[4]), digits_value(parts[5]));
}

}  // namespace

std::vector<StockQuote> parse_sina_quotes(std::string_view reply, const std::vector<market::QuoteCode>& requested) {
  // Keys as the reply writes them: "sh600519".
  std::unordered_set<std::string> wanted;
  wanted.reserve(requested.size());
  // Reply symbols are lowercased before the lookup, so these keys match only if the exchange text
  // is lowercase too.
  for (const auto& code : requested) wanted.insert(std::string(to_string(code.exchange)) + code.code);

  std::vector<StockQuote> quotes;
  quotes.reserve(requested.size());
  // Declared outside the loop so that one buffer serves all entries. Its views point into `reply`,
  // which is why text kept in a quote is copied into a std::string.
  std::vector<std::string_view> fields;
  for (std::string_view entry : split_all(reply, ';')) {
    const std::size_t eq = entry.find('=');
    // Also drops the blank remainder after the last semicolon.
    if (eq == std::string_view::npos) continue;
    const std::string_view key = text::trim_unicode_whitespace(entry.substr(0, eq));
    if (key.size() < kKeyPrefix.size() || key.substr(0, kKeyPrefix.size()) != kKeyPrefix) continue;
    const std::string symbol = text::ascii_lower(text::trim_unicode_whitespace(key.substr(kKeyPrefix.size())));
    // Two exchange letters plus six digits; this length must be checked before the substr calls
    // split the symbol.
    if (symbol.size() != 8) continue;
    const std::string exchange = symbol.substr(0, 2);
    const std::string digits = symbol.substr(2);
    if ((exchange != "sh" && exchange != "sz" && exchange != "bj") || !text::is_ascii_digits(digits)) continue;
    if (!wanted.contains(symbol)) continue;

    const std::string_view value = strip_quotes(text::trim_unicode_whitespace(entry.substr(eq + 1)));
    // An assignment of an empty string carries no record and is skipped like an unknown symbol.
    if (value.empty()) continue;
    split_into(value, ',', fields);
    // Index 9 is the highest required field. The order differs from Tencent's: open and previous
    // close come before the price.
    if (fields.size() < 10) continue;
    const std::string_view name = text::trim_unicode_whitespace(fields[0]);
    if (name.empty()) continue;

    const auto open = parse_finite_decimal(fields[1]);
    const auto prev_close = parse_finite_decimal(fields[2]);
    const auto price = parse_finite_decimal(fields[3]);
    const auto high = parse_finite_decimal(fields[4]);
    const auto low = parse_finite_decimal(fields[5]);
    const auto volume = parse_finite_decimal(fields[8]);
    const auto amount = parse_finite_decimal(fields[9]);
    if (!open || !prev_close || !price || !high || !low || !volume || !amount) continue;

    StockQuote q;
    q.market = exchange;
    q.code = digits;
    q.name = std::string(name);
    q.price = *price;
    // The record's change is derived, not read: price 9.8 over a close of 10 gives -2 percent and
    // -0.2. If either price is not positive, both results are 0.
    q.change_percent = computed_change_percent(*price, *prev_close);
    q.change_amount = computed_change_amount(*price, *prev_close);
    q.prev_close = *prev_close;
    q.open = *open;
    q.high = *high;
    q.low = *low;
    q.volume = *volume;  // Sina already counts shares
    q.amount = *amount;
    // Date and time sit at indexes 30 and 31, so shorter records are still accepted but carry no
    // quote time.
    if (fields.size() >= 32) q.quote_time = sina_quote_time(fields[30], fields[31]);
    q.source = "sina-native";
    quotes.push_back(std::move(q));
  }
  return quotes;
}


QuoteList fetch_sina_quotes(market::MarketState& state, const std::vector<market::QuoteCode>& requested) {
  if (requested.empty()) return QuoteList::ok({});
  std::string symbols;
  for (const auto& code : requested) {
    auto sym = market::symbol_for(code.asset, market::MarketSource::Sina, market::SymbolPurpose::Quote);
    // A single symbol that cannot be formed fails the batch; nothing has been sent at this point.
    if (!sym) return QuoteList::fail(sym.error());
    if (!symbols.empty()) symbols += ',';
    symbols += sym.value();
  }
  std::string base;
  std::string referer;
  try {
    base = setting_url(state.settings, kSinaQuoteBase);
    referer = setting_url(state.settings, kSinaWebOrigin);
  } catch (const std::exception& e) {
    return QuoteList::fail(std::string("新浪行情请求失败: ") + e.what());
  }
  auto text = fetch_quote_text(state.quote_client, base + "/list=" + symbols, referer, "新浪");
  if (!text) return QuoteList::fail(text.error());
  return QuoteList::ok(parse_sina_quotes(text.value(), requested));
}

}  // namespace quotes
