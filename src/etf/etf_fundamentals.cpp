/*
 * Builds one fundamentals bundle for an ETF from several public sources and caches its JSON form.
 * fetch_etf_fundamentals normalizes the asset, tries the cache, then picks a route by market: five
 * fetches for Shanghai and Shenzhen, two for SPY, and a fixed bundle without fetching for the
 * rest. The fetch functions keep each source's success or error apart, and the merge functions
 * turn successes into fields and failures into warnings. One working source is enough for a reply;
 * with none, an older cached bundle is served as stale, or an error is returned.
 */
#include "etf/etf_fundamentals.hpp"

#include <algorithm>
#include <cmath>

#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include "market_core/fetches_together.hpp"
#include "market_core/security_identity.hpp"
#include "etf/sources/eastmoney_fund.hpp"
#include "etf/sources/etf_text.hpp"
#include "etf/sources/ssga_spy.hpp"
#include "text/text.hpp"

namespace market {
namespace {

using ojson = nlohmann::ordered_json;

MarketError refuse(const char* text) { return MarketError::source_unavailable(text); }

std::string trimmed(std::string_view s) { return std::string(etf::trim(s)); }

// A fund ticker starts with a letter, beyond the general US symbol rule.
bool is_us_ticker(const std::string& upper) {
  return is_us_symbol_text(upper) && upper.front() >= 'A' && upper.front() <= 'Z';
}

bool provider_ids_match(const AssetKey& a) {
  if (a.market == "sh") return ashare_provider_ids_match(a, Exchange::Sh);
  if (a.market == "sz") return ashare_provider_ids_match(a, Exchange::Sz);
  if (a.market == "hk") return hk_provider_ids_match(a);
  return us_provider_ids_match(a);
}

// Gives null when the result holds an error; the merge functions branch on that. The pointer
// refers into the result and lives no longer than it.
template <class T>
const T* success(const EtfResult<T>& result) {
  return std::get_if<T>(&result);
}

// Call this only after success() gave null: std::get throws std::bad_variant_access when the
// result holds a value.
template <class T>
std::string failure_text(const EtfResult<T>& result) {
  return to_text(std::get<MarketError>(result));
}

// Clamped at 0, so a clock that steps back cannot put a negative time in the log.
std::int64_t elapsed_ms(MonotonicClock::duration d) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  return ms < 0 ? 0 : ms;
}

// Every source fails alike when its host setting cannot be used.
template <class T>
EtfResult<T> settings_failure(const std::string& what) {
  return MarketError::source_unavailable(what);
}

}  // namespace

// Cleans every text field first and validates afterwards, so the checks and the cache key see one
// spelling: " SH " with "cny" becomes "sh" with "CNY". The first failed check decides the error,
// in the order Tencent ids, instrument type, market and currency, symbol, provider ids. The input
// is left untouched.
std::variant<AssetKey, MarketError> normalize_asset(const AssetKey& in) {
  AssetKey a;
  a.market = text::ascii_lower(trimmed(in.market));
  a.symbol = text::ascii_upper(trimmed(in.symbol));
  a.instrument_type = text::ascii_lower(trimmed(in.instrument_type));
  a.currency = text::ascii_upper(trimmed(in.currency));
  if (in.venue) {
    std::string venue = text::ascii_upper(trimmed(*in.venue));
    // A venue of blanks only is left unset, so it equals a venue that was never given. The Sina id
    // below is treated the same way.
    if (!venue.empty()) a.venue = std::move(venue);
  }
  a.provider_ids.eastmoney = trimmed(in.provider_ids.eastmoney);
  if (in.provider_ids.tencent) {
    a.provider_ids.tencent =
        TencentProviderIds{trimmed(in.provider_ids.tencent->quote), trimmed(in.provider_ids.tencent->kline)};
  }
  if (in.provider_ids.sina) {
    std::string sina = trimmed(*in.provider_ids.sina);
    if (!sina.empty()) a.provider_ids.sina = std::move(sina);
  }

  // The Tencent ids are optional as a pair, but once given, both parts must hold text after
  // trimming.
  if (a.provider_ids.tencent && (a.provider_ids.tencent->quote.empty() || a.provider_ids.tencent->kline.empty())) {
    return refuse("ETF腾讯证券标识不能为空");
  }
  if (a.instrument_type != "etf") return refuse("ETF深层数据拒绝非ETF证券");
  // Each market admits one currency, and a market outside these four is refused here, which lets
  // the last branch of the symbol checks stand for "us".
  std::string expected;
  if (a.market == "sh" || a.market == "sz") {
    expected = "CNY";
  } else if (a.market == "hk") {
    expected = "HKD";
  } else if (a.market == "us") {
    expected = "USD";
  } else {
    return refuse("ETF深层数据不支持该市场");
  }
  if (a.currency != expected) return MarketError::source_unavailable(a.market + " ETF币种必须为" + expected);

  if (a.market == "sh" || a.market == "sz") {
    if (a.symbol.size() != 6 || !text::is_ascii_digits(a.symbol)) return refuse("A股ETF代码必须为6位数字");
    if (!provider_ids_match(a)) return refuse("A股ETF公开源证券标识不匹配");
  } else if (a.market == "hk") {
    if (a.symbol.size() != 5 || !text::is_ascii_digits(a.symbol)) return refuse("港股ETF代码必须为5位数字");
    if (!provider_ids_match(a)) return refuse("港股ETF公开源证券标识不匹配");
  } else {
    if (!is_us_ticker(a.symbol)) return refuse("美股ETF代码格式无效");
    if (!provider_ids_match(a)) return refuse("美股ETF公开源证券标识不匹配");
  }
  return a;
}

// The symbol stands in as the name until a source supplies a better one, so the name is filled
// even when that source fails.
EtfFundamentalsBundle empty_bundle(const AssetKey& asset) {
  EtfFundamentalsBundle b;
  b.asset = asset;
  b.name = asset.symbol;
  b.limitations = {kEtfLimitationIntraday, kEtfLimitationHongKong};
  return b;
}

// For assets that no source is asked about. It lists the missing sections itself and does not pass
// through finish_bundle, so a section added there has to be added here too.
EtfFundamentalsBundle unsupported_bundle(const AssetKey& asset, const std::string& reason) {
  EtfFundamentalsBundle b = empty_bundle(asset);
  b.warnings.push_back(reason);
  b.missing_sections = {"nav", "iopv", "premiumDiscount", "aum", "fees", "holdings"};
  b.degraded = true;
  return b;
}

// Run this last in a merge, once all fields are set, because missing sections, data date and the
// degraded flag are derived from them. A source that answered without a value leaves its section
// missing just as a failed source does.
EtfFundamentalsBundle finish_bundle(EtfFundamentalsBundle b) {
  auto& missing = b.missing_sections;
  if (!b.nav_per_share) missing.push_back("nav");
  if (!b.iopv) missing.push_back("iopv");
  if (!b.premium_discount_percent) missing.push_back("premiumDiscount");
  if (!b.aum) missing.push_back("aum");
  if (!b.fees) missing.push_back("fees");
  if (b.holdings.empty()) missing.push_back("holdings");
  // std::unique drops only neighbouring duplicates, so the sort must come first. It also gives the
  // list a fixed order.
  std::sort(missing.begin(), missing.end());
  missing.erase(std::unique(missing.begin(), missing.end()), missing.end());

  b.data_date.reset();
  for (const auto* date : {&b.price_as_of, &b.nav_as_of, &b.iopv_as_of, &b.aum_as_of, &b.holdings_as_of}) {
    // The latest date wins by text comparison, which follows the calendar for year-first dates:
    // "2024-05-10" beats "2024-05-09". Texts of another length, such as one with a time attached,
    // are passed over because they would not compare evenly.
    if (*date && (*date)->size() == 10 && (!b.data_date || **date > *b.data_date)) b.data_date = **date;
  }
  b.degraded = !missing.empty();
  return b;
}

// Works on the JSON form, since that is what the cache holds. The stale warning goes in front of
// the bundle's own warnings, and a missing or non-array "warnings" is replaced first so that the
// insert is valid.
ojson mark_stale(ojson bundle) {
  bundle["degraded"] = true;
  bundle["isStale"] = true;
  auto& warnings = bundle["warnings"];
  if (!warnings.is_array()) warnings = ojson::array();
  warnings.insert(warnings.begin(), kEtfStaleWarning);
  return bundle;
}

// Positive for a premium, negative for a discount, rounded to four decimals: price 3.95 against
// 4.00 gives -1.25, and 1.003 against 1.001 gives 0.1998. The caller must make sure that iopv is
// above zero.
double premium_percent(double price, double iopv) {
  const double p = (price / iopv - 1.0) * 100.0;
  return std::round(p * 10000.0) / 10000.0;
}

// Each source is merged on its own, so one failure costs only its fields and adds one warning. An
// entry in b.sources means that the source answered, not that all its fields were filled;
// fetch_etf_fundamentals counts these entries to decide how long to keep the bundle.
EtfFundamentalsBundle merge_ashare(const AssetKey& asset, AshareResults r) {
  EtfFundamentalsBundle b = empty_bundle(asset);
  if (const auto* nav = success(r.nav)) {
    b.nav_per_share = nav->nav_per_share;
    b.nav_as_of = nav->nav_as_of;
    b.sources.push_back(nav->source);
  } else {
    b.warnings.push_back("日终净值未取到: " + failure_text(r.nav));
  }
  if (const auto* live = success(r.live)) {
    b.name = live->name;
    b.market_price = live->price;
    b.price_as_of = live->price_as_of;
    b.iopv = live->iopv;
    b.iopv_as_of = live->iopv_as_of;
    // Both values come from the same snapshot, and both must be above zero, which rules out
    // dividing by zero and a premium based on an empty quote.
    if (live->price && live->iopv && *live->price > 0 && *live->iopv > 0) {
      b.premium_discount_percent = premium_percent(*live->price, *live->iopv);
    }
    // The source still counts as successful here, so a missing IOPV degrades the bundle but does
    // not make its cache entry partial.
    if (!live->iopv) b.warnings.push_back("当前行情响应无有效IOPV（非交易时段可能返回空值），未计算溢折价");
    b.sources.push_back(live->source);
  } else {
    b.warnings.push_back("市价/IOPV未取到: " + failure_text(r.live));
  }
  if (const auto* size = success(r.size)) {
    b.aum = size->net_assets_yuan;
    b.aum_currency = "CNY";
    b.aum_as_of = size->as_of;
    b.sources.push_back(size->source);
  } else {
    b.warnings.push_back("基金规模未取到: " + failure_text(r.size));
  }
  if (const auto* fees = success(r.fees)) {
    b.fees = fees->fees;
    b.sources.push_back(fees->source);
  } else {
    b.warnings.push_back("基金费率未取到: " + failure_text(r.fees));
  }
  if (const auto* holdings = success(r.holdings)) {
    b.holdings = holdings->holdings;
    b.holdings_as_of = holdings->as_of;
    b.sources.push_back(holdings->source);
  } else {
    b.warnings.push_back("基金持仓未取到: " + failure_text(r.holdings));
  }
  return finish_bundle(std::move(b));
}

// One profile reply feeds the name, NAV, assets and fee, so its failure leaves all of them missing
// under a single warning. The SPY limitation is added whether or not the fetches worked.
EtfFundamentalsBundle merge_spy(const AssetKey& asset, SpyResults r) {
  EtfFundamentalsBundle b = empty_bundle(asset);
  if (const auto* profile = success(r.profile)) {
    b.name = profile->name;
    b.nav_per_share = profile->nav_per_share;
    b.nav_as_of = profile->nav_as_of;
    b.aum = profile->net_assets;
    b.aum_currency = "USD";
    b.aum_as_of = profile->net_assets_as_of;
    EtfFees fees;
    fees.expense_ratio_percent = profile->gross_expense_ratio_percent;
    b.fees = fees;
    b.sources.push_back(profile->source);
  } else {
    b.warnings.push_back("SPY发行商NAV/规模/费率未取到: " + failure_text(r.profile));
  }
  if (const auto* holdings = success(r.holdings)) {
    b.holdings = holdings->holdings;
    b.holdings_as_of = holdings->as_of;
    b.sources.push_back(holdings->source);
  } else {
    b.warnings.push_back("SPY发行商每日持仓未取到: " + failure_text(r.holdings));
  }
  b.limitations.push_back(kEtfLimitationSpy);
  return finish_bundle(std::move(b));
}

AshareResults fetch_ashare(MarketState& state, const AssetKey& asset) {
  etf::EastmoneyFundEndpoints endpoints;
  try {
    endpoints = etf::eastmoney_fund_endpoints(state);
  } catch (const std::exception& e) {
    // The same settings error fills all five results, so the merge yields five warnings and no
    // source, and the caller turns to its stale copy or an error.
    return {settings_failure<NavSnapshot>(e.what()), settings_failure<LiveSnapshot>(e.what()),
            settings_failure<FundSizeSnapshot>(e.what()), settings_failure<FeeSnapshot>(e.what()),
            settings_failure<HoldingsSnapshot>(e.what())};
  }
  const etf::Requester requester(state);
  const std::string& code = asset.symbol;
  AshareResults r;
  // Each task writes its own member of r, so the tasks need no lock between them. They hold
  // references to locals of this function, so every task must have ended before it returns.
  run_fetches_together({
      [&] { r.nav = etf::fetch_eastmoney_nav(requester, endpoints, code); },
      [&] { r.live = etf::fetch_eastmoney_live(requester, endpoints, code, asset.provider_ids.eastmoney); },
      [&] { r.size = etf::fetch_eastmoney_scale(requester, endpoints, code); },
      [&] { r.fees = etf::fetch_eastmoney_fees(requester, endpoints, code); },
      [&] { r.holdings = etf::fetch_eastmoney_holdings(requester, endpoints, code); },
  });
  return r;
}

SpyResults fetch_spy(MarketState& state) {
  etf::SpyEndpoints endpoints;
  try {
    endpoints = etf::spy_endpoints(state);
  } catch (const std::exception& e) {
    return {settings_failure<IssuerProfileSnapshot>(e.what()), settings_failure<HoldingsSnapshot>(e.what())};
  }
  const etf::Requester requester(state);
  SpyResults r;
  run_fetches_together({
      [&] { r.profile = etf::fetch_ssga_spy_profile(requester, endpoints); },
      [&] { r.holdings = etf::fetch_ssga_spy_holdings(requester, endpoints); },
  });
  return r;
}

// The real fetchers in the form that fetch_etf_fundamentals takes as a parameter, which lets
// another caller pass its own.
EtfSources live_etf_sources() { return {fetch_ashare, fetch_spy}; }

// Sorts an entry by age into three cases. Within its fresh time it is returned as fresh and also
// as the stale fallback; past that but within kEtfUsableAge, only as the fallback; older still, it
// is erased and nothing is returned.
EtfCacheRead read_cache(MarketState& state, const std::string& key) {
  auto entry = state.etf_fundamentals_cache.get(key);
  if (!entry) return {};
  // write_cache sets fresh_for only for partial bundles, so its presence alone marks the entry as
  // partial.
  const bool partial = entry->fresh_for.has_value();
  const auto age = state.now() - entry->stored_at;
  if (age <= entry->fresh_for.value_or(kEtfFreshAge)) return {entry->value, entry->value, partial};
  if (age <= kEtfUsableAge) return {std::nullopt, std::move(entry->value), partial};
  state.etf_fundamentals_cache.erase(key);
  return {};
}

void write_cache(MarketState& state, const std::string& key, const ojson& bundle, bool partial) {
  std::optional<MonotonicClock::duration> fresh_for;
  if (partial) fresh_for = kEtfPartialFreshAge;
  state.etf_fundamentals_cache.put(key, bundle, state.now(), fresh_for);
}

std::variant<ojson, MarketError> fetch_etf_fundamentals(MarketState& state, const AssetKey& requested,
                                                        const EtfSources& sources, bool force) {
  auto normalized = normalize_asset(requested);
  if (auto* error = std::get_if<MarketError>(&normalized)) return *error;
  const AssetKey& asset = std::get<AssetKey>(normalized);
  const std::string key = asset.market + ":" + asset.symbol;
  EtfCacheRead cached = read_cache(state, key);
  // Force skips a fresh entry only when that entry is partial; a complete one is returned even to
  // a forced call. The skipped entry stays available in cached.stale should every source fail now.
  if (cached.fresh && !(force && cached.partial)) return std::move(*cached.fresh);

  const auto started = state.now();
  EtfFundamentalsBundle bundle;
  bool fetched = true;
  std::size_t source_count = 0;  // the sources this route asks
  if (asset.market == "sh" || asset.market == "sz") {
    bundle = merge_ashare(asset, sources.ashare(state, asset));
    source_count = 5;
  } else if (asset.market == "us" && asset.symbol == "SPY") {
    bundle = merge_spy(asset, sources.spy(state));
    source_count = 2;
  } else if (asset.market == "us") {
    // With fetched left false, having no sources is not taken for a failure below, and the bundle
    // is cached as complete.
    bundle = unsupported_bundle(asset, "美股ETF首期仅开放已实测的 SPY/State Street；其他发行商待逐只验证");
    fetched = false;
  } else {
    bundle = unsupported_bundle(asset, "港股ETF持仓、净值和盘中iNAV缺少可稳定复用的免费源，当前不承诺提供");
    fetched = false;
  }

  // Neither way out writes to the cache, so the old entry keeps its age and the next call asks the
  // sources again.
  if (fetched && bundle.sources.empty()) {
    if (cached.stale) return mark_stale(std::move(*cached.stale));
    return MarketError::source_unavailable(kEtfAllSourcesFailed);
  }
  // Cut before serializing, so the reply and the cached copy hold the same list. Warnings merged
  // last are lost first.
  if (bundle.warnings.size() > kEtfMaxWarnings) bundle.warnings.resize(kEtfMaxWarnings);
  ojson reply = bundle;
  // Partial means that some source failed: four of five answers give 4 < 5 and the partial fresh
  // time, while five of five get the normal one.
  write_cache(state, key, reply, fetched && bundle.sources.size() < source_count);
  etf_fundamentals_logger()->info(
      "ETF fundamentals fetched market={} symbol={} sources={} holdings={} degraded={} elapsed_ms={}", asset.market,
      asset.symbol, bundle.sources.size(), bundle.holdings.size(), bundle.degraded, elapsed_ms(state.now() - started));
  return reply;
}

framework::CommandOutcome fetch_etf_fundamentals_command(MarketState& state, const nlohmann::json& args) {
  // The dispatcher has checked the argument against the asset rules.
  const auto asset = read_asset_key(args.at("asset"));
  if (!asset) return framework::CommandOutcome::rejected(asset.error());
  const auto force = args.find("force");
  // Only a JSON true forces a refresh; a missing value, null, 1 or "true" counts as false.
  const bool forced = force != args.end() && force->is_boolean() && force->get<bool>();
  auto outcome = fetch_etf_fundamentals(state, *asset, live_etf_sources(), forced);
  // A market error is rejected as a JSON object, unlike the reader's error above, which is passed
  // on as it is.
  if (auto* error = std::get_if<MarketError>(&outcome)) return framework::CommandOutcome::rejected(nlohmann::ordered_json(*error));
  return framework::CommandOutcome::resolved(std::move(std::get<ojson>(outcome)));
}

// The static makes the lookup run once, and C++ guards its first use across threads. A logger
// already registered under this name is preferred, so settings made on it elsewhere stay in force.
std::shared_ptr<spdlog::logger> etf_fundamentals_logger() {
  static const std::shared_ptr<spdlog::logger> logger = [] {
    if (auto existing = spdlog::get("market::etf_fundamentals")) return existing;
    auto created = std::make_shared<spdlog::logger>("market::etf_fundamentals",
                                                    std::make_shared<spdlog::sinks::stderr_sink_mt>());
    created->set_level(spdlog::level::info);
    try {
      spdlog::register_logger(created);
    } catch (const spdlog::spdlog_ex&) {
      // Registering throws if the name was taken after the lookup above; the logger that got there
      // first is then used.
      if (auto existing = spdlog::get("market::etf_fundamentals")) return existing;
    }
    return created;
  }();
  return logger;
}

}  // namespace market
