#pragma once
// The "fetch_etf_fundamentals" command: the identity check of the requested
// ETF, routing (Shanghai/Shenzhen to Eastmoney, SPY to its issuer, every
// other Hong Kong or US fund to an "unsupported" bundle), the merge of the
// source results into one bundle, and the 30-minute cache with a 24-hour
// stale fallback. Log target `market::etf_fundamentals`.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "framework/command.hpp"
#include "market_core/errors.hpp"
#include "etf/etf_fundamentals_types.hpp"
#include "market_core/state.hpp"

namespace spdlog {
class logger;
}

namespace market {

template <class T>
using EtfResult = std::variant<T, MarketError>;

struct AshareResults {
  EtfResult<NavSnapshot> nav;
  EtfResult<LiveSnapshot> live;
  EtfResult<FundSizeSnapshot> size;
  EtfResult<FeeSnapshot> fees;
  EtfResult<HoldingsSnapshot> holdings;
};

struct SpyResults {
  EtfResult<IssuerProfileSnapshot> profile;
  EtfResult<HoldingsSnapshot> holdings;
};

// Where the source results come from; tests hand in canned ones.
struct EtfSources {
  std::function<AshareResults(MarketState&, const AssetKey&)> ashare;
  std::function<SpyResults(MarketState&)> spy;
};
// The five Eastmoney fetches (or the two SPY fetches) run concurrently.
EtfSources live_etf_sources();
AshareResults fetch_ashare(MarketState& state, const AssetKey& asset);
SpyResults fetch_spy(MarketState& state);

inline constexpr std::chrono::seconds kEtfFreshAge{1800};
// A bundle built while one of its sources failed is fresh only this long: the
// outage may be over by the next call.
inline constexpr std::chrono::seconds kEtfPartialFreshAge{60};
inline constexpr std::chrono::seconds kEtfUsableAge{86400};
inline constexpr std::size_t kEtfMaxWarnings = 8;

inline constexpr const char* kEtfLimitationIntraday = "美股/港股盘中 iNAV 暂无稳定免费源，本功能不承诺提供";
inline constexpr const char* kEtfLimitationHongKong = "部分港股 ETF 持仓/净值暂无稳定免费源，本功能不承诺提供";
inline constexpr const char* kEtfLimitationSpy = "SPY持仓与基金资料来自发行商公开文件；再分发与展示范围仍需遵守源站条款";
inline constexpr const char* kEtfStaleWarning = "实时公开源不可用，已回退24小时内缓存；请以各字段截至日期为准";
inline constexpr const char* kEtfAllSourcesFailed = "ETF深层数据公开源均不可用";

std::variant<AssetKey, MarketError> normalize_asset(const AssetKey& asset);

EtfFundamentalsBundle empty_bundle(const AssetKey& asset);
EtfFundamentalsBundle unsupported_bundle(const AssetKey& asset, const std::string& reason);
EtfFundamentalsBundle finish_bundle(EtfFundamentalsBundle bundle);
// On the cached JSON form: both flags set, the stale warning first.
nlohmann::ordered_json mark_stale(nlohmann::ordered_json bundle);

// (price / iopv - 1) x 100, rounded half away from zero to 4 places.
double premium_percent(double price, double iopv);

EtfFundamentalsBundle merge_ashare(const AssetKey& asset, AshareResults results);
EtfFundamentalsBundle merge_spy(const AssetKey& asset, SpyResults results);

struct EtfCacheRead {
  std::optional<nlohmann::ordered_json> fresh;  // at most 1800 s old (60 s for a partial bundle)
  std::optional<nlohmann::ordered_json> stale;  // at most 86400 s old
  bool partial = false;                         // built while a source failed
};
EtfCacheRead read_cache(MarketState& state, const std::string& key);
// `partial`: a source failed while the bundle was built.
void write_cache(MarketState& state, const std::string& key, const nlohmann::ordered_json& bundle,
                 bool partial = false);

// The bundle's JSON, or the MarketError to reject with. `force` (a reload the
// user asked for) passes over a fresh partial bundle; a whole one still answers.
std::variant<nlohmann::ordered_json, MarketError> fetch_etf_fundamentals(MarketState& state, const AssetKey& asset,
                                                                         const EtfSources& sources,
                                                                         bool force = false);

// The bridge command: {"asset": AssetKey, "force"?: boolean}.
framework::CommandOutcome fetch_etf_fundamentals_command(MarketState& state, const nlohmann::json& args);

std::shared_ptr<spdlog::logger> etf_fundamentals_logger();

}  // namespace market
