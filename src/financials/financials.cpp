/*
 * Answers the command that returns several report periods of one stock, choosing between cached
 * and live data. A request is normalised first, then looked up in the cache; a fresh entry ends
 * the run, while a stale one is held back until the live fetch has shown what it can deliver. Live
 * results are merged, built into a bundle, turned into JSON, cached and returned. The cache lives
 * in MarketState, and the sources are passed in as functions, so the flow itself does not depend
 * on where the data comes from.
 */
#include "financials/financials.hpp"

#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include "financials/sources/sina_reports.hpp"

namespace market::financials {
namespace {

using json = nlohmann::json;
using ojson = nlohmann::ordered_json;
using framework::CommandOutcome;

CommandOutcome rejected(const MarketError& error) { return CommandOutcome::rejected(nlohmann::ordered_json(error)); }

CommandOutcome refuse_args(const char* key, const std::string& detail) {
  return CommandOutcome::rejected(std::string("invalid args `") + key + "` for command `fetch_financial_reports`: " +
                                  detail);
}

std::int64_t elapsed_ms(MonotonicClock::time_point since, MonotonicClock::time_point now) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(now - since).count();
}

}  // namespace

// Age is measured on the state's monotonic clock. A partial entry aged 61 s is past its own 60 s
// limit but within 86400 s, so it comes back as stale rather than being dropped.
CacheRead read_cache(MarketState& state, const std::string& key) {
  CacheRead out;
  auto entry = state.financial_report_cache.get(key);
  if (!entry) return out;
  const auto age = state.now() - entry->stored_at;
  if (age <= entry->fresh_for.value_or(kFreshFor)) {
    out.fresh = std::move(entry->value);
  } else if (age <= kUsableFor) {
    out.stale = std::move(entry->value);
  } else {
    state.financial_report_cache.erase(key);
  }
  return out;
}

void write_cache(MarketState& state, const std::string& key, ojson bundle, bool partial) {
  // Left empty for a complete bundle, in which case read_cache applies kFreshFor.
  std::optional<MonotonicClock::duration> fresh_for;
  if (partial) fresh_for = kPartialFreshFor;
  state.financial_report_cache.put(key, std::move(bundle), state.now(), fresh_for);
}

// Both functions keep a reference to the state, so the returned object must not outlive it.
FinancialSources live_financial_sources(MarketState& state) {
  return {
      [&state](const NormalizedRequest& request, std::uint32_t periods) {
        return fetch_six(state, request.paper_code, request.security_code, request.code, periods);
      },
      [&state](const std::string& paper_code, std::uint32_t periods) {
        return fetch_sina_indicators(state, paper_code, periods);
      },
  };
}

CommandOutcome fetch_financial_reports(MarketState& state, std::string_view code, std::string_view market,
                                       std::optional<std::uint64_t> requested, const FinancialSources& sources) {
  auto normalized = normalize_stock_code(code, market);
  if (!normalized) return rejected(normalized.error);
  const NormalizedRequest& request = *normalized.value;
  const std::uint32_t periods = effective_periods(requested);
  // Built from the effective count, so requests for 1 and for 4 periods share one entry.
  const std::string key = cache_key(request, periods);
  const auto log = financials_logger();

  CacheRead cached = read_cache(state, key);
  if (cached.fresh) {
    log->info("financial report cache hit code={} market={} periods={} cache=fresh", request.code, request.market,
              periods);
    return CommandOutcome::resolved(std::move(*cached.fresh));
  }
  // Moves the stale bundle out of `cached`, so it may run once, and only after cached.stale was
  // checked.
  auto serve_stale = [&] {
    log->warn("financial sources unavailable; stale cache returned code={} market={} cache=stale", request.code,
              request.market);
    return CommandOutcome::resolved(stale_reply(std::move(*cached.stale)));
  };

  const auto started = state.now();
  // The second function runs only if the indicators in the first result failed, so the Sina
  // indicator request is not made otherwise.
  MergedSources merged = merge_sources(sources.fetch_six(request, periods), [&] {
    return sources.sina_indicators(request.paper_code, periods);
  });
  if (merged.periods.empty()) {
    if (cached.stale) return serve_stale();
    return rejected(MarketError::source_unavailable(kNothingFetchedMessage));
  }
  // Indicators alone do not displace an older bundle: with no statement set fetched, the stale
  // entry wins. Without one, the run goes on and returns what there is.
  if (merged.statements_absorbed == 0 && cached.stale) return serve_stale();

  auto bundle = build_fresh_bundle(std::move(merged), request, periods);
  if (!bundle) return rejected(bundle.error);
  // The conversion leaves the struct intact, since its degraded flag and source count are still
  // read below.
  ojson reply = *bundle.value;
  // The cached copy carries isStale false; stale_reply changes the marks only when the entry is
  // served later.
  write_cache(state, key, reply, bundle.value->degraded);
  log->info("financial reports fetched code={} market={} periods={} sources={} degraded={} elapsed_ms={}", request.code,
            request.market, periods, bundle.value->sources.size(), bundle.value->degraded,
            elapsed_ms(started, state.now()));
  return CommandOutcome::resolved(std::move(reply));
}

CommandOutcome fetch_financial_reports_command(MarketState& state, const json& args) {
  // The bridge checks the arguments first; this guards callers without it.
  const auto text = [&](const char* key) -> const std::string* {
    const auto it = args.find(key);
    return it != args.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
  };
  if (!args.is_object()) return refuse_args("code", "expected an object of arguments");
  const std::string* code = text("code");
  if (!code) return refuse_args("code", "expected a string");
  const std::string* market = text("market");
  if (!market) return refuse_args("market", "expected a string");
  std::optional<std::uint64_t> periods;
  if (const auto it = args.find("periods"); it != args.end() && !it->is_null()) {
    // Integers built in C++ code may be stored as signed, so a signed 8 is accepted as well as an
    // unsigned one; -1 and 8.0 are refused.
    const bool whole = it->is_number_unsigned() || (it->is_number_integer() && it->get<std::int64_t>() >= 0);
    if (!whole) return refuse_args("periods", "expected a non-negative integer");
    periods = it->get<std::uint64_t>();
  }
  return fetch_financial_reports(state, *code, *market, periods, live_financial_sources(state));
}

std::shared_ptr<spdlog::logger> financials_logger() {
  // Initialised once, even when several threads make the first call together.
  static const std::shared_ptr<spdlog::logger> logger = [] {
    if (auto existing = spdlog::get("market::financials")) return existing;
    auto created =
        std::make_shared<spdlog::logger>("market::financials", std::make_shared<spdlog::sinks::stderr_sink_mt>());
    created->set_level(spdlog::level::info);
    try {
      spdlog::register_logger(created);
    } catch (const spdlog::spdlog_ex&) {
      // Registration throws if the name was taken after the lookup above; the logger already
      // registered is then used, so both callers share one.
      if (auto existing = spdlog::get("market::financials")) return existing;
    }
    return created;
  }();
  return logger;
}

}  // namespace market::financials
