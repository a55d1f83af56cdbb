/*
 * Turns a checked code and market into an Eastmoney query, sends it through an injected HTTP
 * function and maps the reply rows into records. The three commands share one course: read the
 * code, build the URL and Referer from settings, call http, find the rows, map them, then take the
 * data date from the first or last kept record. A failed step ends the command with a rejected
 * outcome carrying its message, and a reply that yields no usable row is rejected too. The
 * overloads without an http argument supply one bound to the state's quote client.
 */
#include "quotes/structured/structured_commands.hpp"

#include "market_core/form_url.hpp"
#include "market_core/security_identity.hpp"
#include "quotes/json_values.hpp"
#include "quotes/kline/kline_settings.hpp"
#include "quotes/structured/structured_records.hpp"

namespace quotes {
namespace {

using framework::CommandOutcome;
using nlohmann::json;

// Yields a shared null value instead of throwing when obj is not an object or lacks the key, so
// lookups can be chained. The result refers into obj or to the static null, so obj must outlive
// its use.
const json& member(const json& obj, const char* key) {
  static const json absent;
  if (!obj.is_object()) return absent;
  const auto it = obj.find(key);
  return it == obj.end() ? absent : *it;
}

// The code and market arguments (the shell's reader has checked both).
base::Result<market::QuoteCode> read_code(const json& args) {
  return market::normalize_kline_code(args.at("code").get_ref<const std::string&>(),
                              args.at("market").get_ref<const std::string&>());
}

struct Prepared {
  std::string url;
  std::string referer;
};

// Both addresses are read from the settings on each call. An exception thrown while reading them
// or building the URL becomes a failed result whose text starts with invalid_prefix, so the
// command can reject before it sends a request.
base::Result<Prepared> prepare(const market::MarketState& state, const SettingKey& base, const char* path,
                                 const market::QueryPairs& query, const char* invalid_prefix) {
  try {
    return base::Result<Prepared>::ok(
        {market::build_form_url(setting_url(state.settings, base), path, query),
         setting_url(state.settings, kEastmoneyWebOrigin)});
  } catch (const std::exception& e) {
    return base::Result<Prepared>::fail(std::string(invalid_prefix) + e.what());
  }
}

// Leaves name, data_date and records empty. The commands fill them from the reply, the date last
// because it is taken from a kept record.
template <class Record>
StructuredMarketData<Record> envelope(const char* kind, const market::QuoteCode& code, std::string url) {
  StructuredMarketData<Record> data;
  data.kind = kind;
  data.code = code.code;
  data.market = std::string(to_string(code.exchange));
  data.source.url = std::move(url);
  return data;
}

// The callers take the first record's date as the data date, so they depend on the sort column and
// sortTypes sent here.
market::QueryPairs datacenter_query(const char* sort_column, const char* page_size, const char* report,
                                    std::string filter) {
  return {{"sortColumns", sort_column}, {"sortTypes", "-1"},  {"pageSize", page_size},
          {"pageNumber", "1"},          {"reportName", report}, {"columns", "ALL"},
          {"filter", std::move(filter)}, {"source", "WEB"},    {"client", "WEB"}};
}

// Null means that result.data is absent or not an array. An empty array still gives a pointer, so
// the callers report it as no records rather than as missing data. The pointer leads into reply,
// which must stay alive while the rows are read.
const json* result_rows(const json& reply) {
  const json& rows = member(member(reply, "result"), "data");
  return rows.is_array() ? &rows : nullptr;
}

std::string secucode_suffix(market::Exchange exchange) {
  switch (exchange) {
    case market::Exchange::Sh: return "SH";
    case market::Exchange::Sz: return "SZ";
    default: return "BJ";
  }
}

}  // namespace

CommandOutcome fetch_dragon_tiger_command(market::MarketState& state, const json& args, const StructuredHttp& http) {
  const auto code = read_code(args);
  if (!code) return CommandOutcome::rejected(code.error());
  const auto request = prepare(state, kEastmoneyDatacenterBase, "/api/data/v1/get",
                               datacenter_query("TRADE_DATE", "10", "RPT_DAILYBILLBOARD_DETAILSNEW",
                                                "(SECURITY_CODE=\"" + code->code + "\")"),
                               "东财龙虎榜 URL 无效: ");
  if (!request) return CommandOutcome::rejected(request.error());
  const auto reply = http(request->url, request->referer, "龙虎榜");
  if (!reply) return CommandOutcome::rejected(reply.error());
  const json* rows = result_rows(*reply);
  if (!rows) return CommandOutcome::rejected("东财龙虎榜响应缺少数据");
  auto data = envelope<DragonTigerRecord>("dragon_tiger", *code, request->url);
  for (const auto& row : *rows) {
    // The mapper sets data.name from the first row that has a name, even a row it then refuses,
    // which is why the name is passed along with the row.
    if (auto record = map_dragon_tiger_row(row, data.name)) data.records.push_back(std::move(*record));
  }
  if (data.records.empty()) return CommandOutcome::rejected("该股票暂无龙虎榜记录");
  // front() needs the empty check above.
  data.data_date = data.records.front().trade_date;
  return CommandOutcome::resolved(nlohmann::ordered_json(data));
}

CommandOutcome fetch_fund_flow_command(market::MarketState& state, const json& args, const StructuredHttp& http) {
  const auto code = read_code(args);
  if (!code) return CommandOutcome::rejected(code.error());
  const auto secid = market::symbol_for(code->asset, market::MarketSource::Eastmoney, market::SymbolPurpose::Quote);
  if (!secid) return CommandOutcome::rejected(secid.error());
  const auto request = prepare(state, kEastmoneyHistoryBase, "/api/qt/stock/fflow/daykline/get",
                               {{"lmt", "10"},
                                {"klt", "101"},
                                {"secid", *secid},
                                {"fields1", "f1,f2,f3,f7"},
                                {"fields2", "f51,f52,f53,f54,f55,f56,f57,f58,f59,f60,f61,f62,f63"}},
                               "东财资金流 URL 无效: ");
  if (!request) return CommandOutcome::rejected(request.error());
  const auto reply = http(request->url, request->referer, "资金流");
  if (!reply) return CommandOutcome::rejected(reply.error());
  // The key is checked first because operator[] on a const json requires it to exist. A null data
  // value passes here, but member() then finds no klines in it, so it ends in the rejection for
  // missing detail below.
  if (!reply->is_object() || !reply->contains("data")) return CommandOutcome::rejected("东财资金流响应缺少数据");
  const json& payload = (*reply)["data"];
  auto data = envelope<FundFlowRecord>("fund_flow", *code, request->url);
  data.name = json_text(member(payload, "name")).value_or("");
  const json& rows = member(payload, "klines");
  if (!rows.is_array()) return CommandOutcome::rejected("东财资金流响应缺少明细");
  for (const auto& row : rows) {
    if (auto record = map_fund_flow_row(row)) data.records.push_back(std::move(*record));
  }
  if (data.records.empty()) return CommandOutcome::rejected("东财未返回可用资金流数据");
  // The last record dates the data here, while the two datacenter commands use the first, so this
  // command depends on the newest row coming last.
  data.data_date = data.records.back().trade_date;
  return CommandOutcome::resolved(nlohmann::ordered_json(data));
}

CommandOutcome fetch_financials_command(market::MarketState& state, const json& args, const StructuredHttp& http) {
  const auto code = read_code(args);
  if (!code) return CommandOutcome::rejected(code.error());
  // Code 600000 on Sh gives 600000.SH, the form that the SECUCODE filter compares with.
  const std::string secucode = code->code + "." + secucode_suffix(code->exchange);
  const auto request = prepare(state, kEastmoneyDatacenterBase, "/api/data/v1/get",
                               datacenter_query("REPORT_DATE", "8", "RPT_F10_FINANCE_MAINFINADATA",
                                                "(SECUCODE=\"" + secucode + "\")"),
                               "东财财报 URL 无效: ");
  if (!request) return CommandOutcome::rejected(request.error());
  const auto reply = http(request->url, request->referer, "财报");
  if (!reply) return CommandOutcome::rejected(reply.error());
  const json* rows = result_rows(*reply);
  if (!rows) return CommandOutcome::rejected("东财财报响应缺少数据");
  auto data = envelope<FinancialRecord>("financials", *code, request->url);
  for (const auto& row : *rows) {
    if (auto record = map_financial_row(row, data.name)) data.records.push_back(std::move(*record));
  }
  if (data.records.empty()) return CommandOutcome::rejected("东财未返回可用财报数据");
  data.data_date = data.records.front().report_date;
  return CommandOutcome::resolved(nlohmann::ordered_json(data));
}

namespace {
// The closure holds a reference to state and must not outlive it. The overloads below use it only
// within their own call.
StructuredHttp quote_client_structured_http(market::MarketState& state) {
  return [&state](const std::string& url, const std::string& referer, const std::string& label) {
    return fetch_eastmoney_structured_json(state.quote_client, url, referer, label);
  };
}
}  // namespace

CommandOutcome fetch_dragon_tiger_command(market::MarketState& state, const json& args) {
  return fetch_dragon_tiger_command(state, args, quote_client_structured_http(state));
}
CommandOutcome fetch_fund_flow_command(market::MarketState& state, const json& args) {
  return fetch_fund_flow_command(state, args, quote_client_structured_http(state));
}
CommandOutcome fetch_financials_command(market::MarketState& state, const json& args) {
  return fetch_financials_command(state, args, quote_client_structured_http(state));
}

}  // namespace quotes
