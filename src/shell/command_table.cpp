/*
 * Lists the commands of the application, each with its argument rules, the way it runs and its
 * handler, and finds them by name. Handlers take values with at() and get() and make few checks
 * themselves, so they depend on read_args having applied the rules of the same entry. State and
 * windows are fetched from the command context when a handler runs, not when the table is built.
 * The table is built once, and lookups return pointers into it.
 */
#include "shell/command_table.hpp"

#include "auth/auth_command.hpp"
#include "framework/app.hpp"
#include "framework/runtime.hpp"
#include "etf/etf_fundamentals.hpp"
#include "financials/financials.hpp"
#include "search/search_commands.hpp"
#include "market_core/state.hpp"
#include "notification/alert_notification.hpp"
#include "notification/navigation_commands.hpp"
#include "notification/navigation_state.hpp"
#include "notification/setup.hpp"
#include "shell/close_behavior.hpp"
#include "shell/ticker_window.hpp"
#include "shell/window_commands.hpp"
#include "quotes/kline/kline_commands.hpp"
#include "quotes/news/news_commands.hpp"
#include "quotes/quote_commands.hpp"
#include "quotes/structured/structured_commands.hpp"

namespace shell {

namespace {

using framework::CommandOutcome;
using nlohmann::json;
using T = ArgType;

// A home-area handler that borrows the shared market state.
using MarketHandler = CommandOutcome (*)(market::MarketState&, const json&);
// Captures only the function pointer and asks the app for the market state on each call, so the
// table can be built without an app at hand.
CommandFn with_market(MarketHandler handler) {
  return [handler](CommandContext& c, const json& v) { return handler(c.app.state<market::MarketState>(), v); };
}

// For commands that have nothing to return; the page gets JSON null.
CommandOutcome done() { return CommandOutcome::resolved(nullptr); }

// The financial-report and ETF commands wait on the shared low-frequency
// permits and pacing for many seconds when their sources are slow; on lanes
// of their own they never hold the threads quotes and the rest run on.
constexpr std::string_view kFinancialReportsLane = "financial_reports";
constexpr std::string_view kEtfFundamentalsLane = "etf_fundamentals";

// An optional argument that was absent or null is missing from values, which gives nothing here.
// Whole numbers count too: 100 becomes 100.0.
std::optional<double> optional_number(const json& values, const char* key) {
  const auto it = values.find(key);
  if (it == values.end() || !it->is_number()) return std::nullopt;
  return it->get<double>();
}

// The monitor of a window, as the desktop layer's platform reports it.
MonitorQuery monitor_query(framework::App& app) {
  // An app that is not a Runtime, or a backend without a current_monitor function, gives a default
  // query. Otherwise the result keeps a raw pointer to the runtime and must not be called after it
  // is gone.
  auto* runtime = dynamic_cast<framework::Runtime*>(&app);
  if (!runtime || !runtime->backend().current_monitor) return {};
  return [runtime](const std::string& label) { return runtime->backend().current_monitor(label); };
}

std::vector<CommandEntry> build_table() {
  // An entry is name, way of running, rules, handler and, for two of them, a lane. A rule with no
  // third value is required, as ArgRule defaults to that. The window and notification commands run
  // in place; auth_request and those going through with_market run as tasks. A key used in a
  // handler must be spelled as in its rule, because values holds no others.
  return {
      {"set_tray_title", CommandRuns::in_place, {{"title", T::text}},
       [](CommandContext& c, const json& v) {
         // at() throws on a missing key; it finds this one because the rule makes title required.
         set_tray_title(c.app, v.at("title").get<std::string>());
         return done();
       }},
      {"set_window_alpha", CommandRuns::in_place, {{"alpha", T::number}},
       [](CommandContext& c, const json& v) {
         // The window comes from the label in the context, so the page does not name it. The rule
         // checks only that alpha is a number, not its range.
         set_window_alpha(c.app.window(c.window_label), v.at("alpha").get<double>());
         return done();
       }},
      {"set_close_to_tray", CommandRuns::in_place, {{"enabled", T::boolean}},
       [](CommandContext& c, const json& v) {
         set_close_to_tray(c.app.state<CloseBehaviorState>(), v.at("enabled").get<bool>());
         return done();
       }},
      {"set_background_drag", CommandRuns::in_place, {{"enabled", T::boolean}},
       [](CommandContext& c, const json& v) {
         set_background_drag(c.app.window(c.window_label), v.at("enabled").get<bool>());
         return done();
       }},
      {"set_ticker_window", CommandRuns::in_place,
       {{"visible", T::boolean}, {"x", T::number, false}, {"y", T::number, false}},
       [](CommandContext& c, const json& v) {
         // x and y are independent: when one is given alone, the other is passed as nothing. The
         // monitor query is made afresh for each call.
         return set_ticker_window(c.app, monitor_query(c.app), v.at("visible").get<bool>(), optional_number(v, "x"),
                                  optional_number(v, "y"));
       }},
      {"fetch_quotes", CommandRuns::task, {{"codes", T::text_list}, {"source", T::text, false}},
       with_market(quotes::fetch_quotes_command)},
      {"fetch_asset_quotes", CommandRuns::task, {{"assets", T::asset_key_list}, {"source", T::text, false}},
       with_market(quotes::fetch_asset_quotes_command)},
      {"fetch_kline", CommandRuns::task, {{"code", T::text}, {"market", T::text}, {"period", T::text}},
       with_market(quotes::fetch_kline_command)},
      {"fetch_asset_kline", CommandRuns::task, {{"asset", T::asset_key}, {"period", T::text}},
       with_market(quotes::fetch_asset_kline_command)},
      {"fetch_stock_news", CommandRuns::task, {{"code", T::text}, {"startDate", T::text}, {"endDate", T::text}},
       with_market(quotes::fetch_stock_news_command)},
      {"fetch_fund_flow", CommandRuns::task, {{"code", T::text}, {"market", T::text}},
       with_market(quotes::fetch_fund_flow_command)},
      {"fetch_dragon_tiger", CommandRuns::task, {{"code", T::text}, {"market", T::text}},
       with_market(quotes::fetch_dragon_tiger_command)},
      {"fetch_financials", CommandRuns::task, {{"code", T::text}, {"market", T::text}},
       with_market(quotes::fetch_financials_command)},
      {"search_stocks", CommandRuns::task, {{"args", T::search_args}}, with_market(market::search_stocks_command)},
      {"fetch_financial_reports", CommandRuns::task,
       {{"code", T::text}, {"market", T::text}, {"periods", T::whole, false}},
       with_market(market::fetch_financial_reports_command), kFinancialReportsLane},
      {"fetch_etf_fundamentals", CommandRuns::task, {{"asset", T::asset_key}, {"force", T::boolean, false}},
       with_market(market::fetch_etf_fundamentals_command), kEtfFundamentalsLane},
      {"auth_request", CommandRuns::task, {{"args", T::auth_request_args}},
       [](CommandContext&, const json& v) { return auth::auth_request_from_settings(v); }},
      {"send_alert_notification", CommandRuns::in_place,
       {{"title", T::text}, {"body", T::text}, {"focusOnClick", T::boolean},
        {"navigation", T::alert_navigation, false}},
       [](CommandContext& c, const json& v) {
         // The handler gets the whole values object. navigation is missing from it when the page
         // left it out or sent null, and has passed the alert_navigation field checks otherwise.
         return notification::send_alert_notification(c.app, notification::desktop_notifications(), v);
       }},
      {"list_pending_notification_navigations", CommandRuns::in_place, {},
       [](CommandContext& c, const json&) {
         // The entry has no rules, so its values carry nothing and the parameter stays unnamed.
         return notification::list_pending_notification_navigations_command(
             c.app.state<notification::NotificationNavigationState>());
       }},
      {"ack_pending_notification_navigation", CommandRuns::in_place, {{"notificationId", T::text}},
       [](CommandContext& c, const json& v) {
         // The rule settles only that notificationId is a string; whether such a notification is
         // pending is for the called function to find out.
         return notification::ack_pending_notification_navigation_command(
             c.app.state<notification::NotificationNavigationState>(), v);
       }},
  };
}

}  // namespace

const std::vector<CommandEntry>& command_table() {
  // Built on the first call, once even with several threads, and const from then on. That is why
  // references and entry pointers can be kept for as long as the program runs.
  static const std::vector<CommandEntry> table = build_table();
  return table;
}

const CommandEntry* find_command(std::string_view name) {
  // Bound by reference, since the address of the entry is returned; a copy would leave the pointer
  // dangling.
  for (const auto& entry : command_table()) {
    // The match is exact and case-sensitive, and the first one wins, so a second entry with the
    // same name would not be reached. An unknown name gives nullptr, which the caller must test.
    if (entry.name == name) return &entry;
  }
  return nullptr;
}

}  // namespace shell
