/*
 * Sends command names and JSON arguments through shell::dispatch_command and checks when the
 * answer comes, what it says and what changed in the application. Most fixture tests go through
 * call(), which dispatches against a FakeApp, runs whatever was spawned and hands back the
 * recorded Answer. Tests about timing dispatch directly instead and call run_spawned() themselves,
 * so that they can look at the state in between. The CommandArgs tests leave the dispatcher out
 * and give JSON straight to read_args and check_value. The last test uses a real Runtime with pool
 * threads and raw message text, so there the order of holding, sending and releasing matters.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "framework/builder.hpp"
#include "framework/recording_backend.hpp"
#include "framework/test_context.hpp"

#include "notification/navigation_state.hpp"
#include "shell/close_behavior.hpp"
#include "shell/command_args.hpp"
#include "shell/command_table.hpp"
#include "shell/dispatcher.hpp"
#include "shell/fake_app.hpp"

namespace {

using nlohmann::json;
using testing_support::Answer;
using testing_support::FakeApp;

// GoogleTest builds a new fixture for each test, so windows, managed states and spawned work do
// not carry over from one test to the next.
class DispatcherTest : public ::testing::Test {
 protected:
  // Two windows are needed to tell an effect on the calling window from an effect on "main". The
  // two states must be managed before a command runs, because tests and handlers look them up by
  // type in the app.
  void SetUp() override {
    app.add_window("main");
    app.add_window("ticker");
    app.manage(std::make_shared<notification::NotificationNavigationState>());
    app.manage(std::make_shared<shell::CloseBehaviorState>());
  }

  // Dispatches and, like the task pool would later, runs what was spawned.
  std::shared_ptr<Answer> call(const std::string& name, json args, const std::string& window = "main") {
    // The record is shared because the responder keeps its own copy of the pointer. A task that
    // answers later still has somewhere to write, whoever else has let go by then.
    auto answer = std::make_shared<Answer>();
    shell::dispatch_command(app, {name, std::move(args), window}, testing_support::record_into(answer));
    // For a command that runs in place nothing was spawned and this does nothing. For a task
    // command it is the step that fills the answer; without it count would still be 0 on return.
    app.run_spawned();
    return answer;
  }

  // The label must be one that SetUp added: window() gives a null pointer for an unknown label,
  // and it is dereferenced here.
  double opacity(const std::string& label) { return app.window(label)->opacity(); }

  FakeApp app;
};

TEST_F(DispatcherTest, KnowsExactlyTheTwentyNames) {
  const char* names[] = {"set_tray_title",
                         "set_window_alpha",
                         "set_close_to_tray",
                         "set_background_drag",
                         "set_ticker_window",
                         "fetch_quotes",
                         "fetch_asset_quotes",
                         "fetch_kline",
                         "fetch_asset_kline",
                         "fetch_stock_news",
                         "fetch_fund_flow",
                         "fetch_dragon_tiger",
                         "fetch_financials",
                         "search_stocks",
                         "fetch_financial_reports",
                         "fetch_etf_fundamentals",
                         "auth_request",
                         "send_alert_notification",
                         "list_pending_notification_navigations",
                         "ack_pending_notification_navigation"};
  // The size and the lookups work together. The twenty listed names all differ, so finding each of
  // them in a table of twenty leaves no room for an unlisted one; a command added to the table
  // fails here until the list is extended.
  EXPECT_EQ(shell::command_table().size(), 20u);
  for (const char* name : names) EXPECT_NE(shell::find_command(name), nullptr) << name;
}

// Eight commands are answered before the dispatcher returns (the ticker
// window's calls run in place so that they take effect in call order); the
// twelve others only from their task.
TEST_F(DispatcherTest, EightRunInPlaceAndTwelveAsTasks) {
  // Only the in-place names are listed. A table entry that is not in this set is expected to run
  // as a task, so a new command lands on the task side by default and then upsets the total
  // checked after the loop.
  const std::set<std::string> in_place = {"set_tray_title",
                                          "set_ticker_window",
                                          "set_window_alpha",
                                          "set_close_to_tray",
                                          "set_background_drag",
                                          "send_alert_notification",
                                          "list_pending_notification_navigations",
                                          "ack_pending_notification_navigation"};
  std::size_t tasks = 0;
  // Walking the table itself, and not a list of names, means that a command cannot be left out of
  // this check.
  for (const auto& entry : shell::command_table()) {
    const std::string name(entry.name);
    auto answer = std::make_shared<Answer>();
    // Every command gets an empty object, which many of them refuse; set_tray_title, for one,
    // misses its title. That does not disturb the test, since a refusal counts as an answer and
    // only the moment of answering is examined.
    shell::dispatch_command(app, {name, json::object(), "main"}, testing_support::record_into(answer));
    // The bridge lets long messages in for the tasks alone.
    EXPECT_EQ(shell::runs_as_task(name), in_place.count(name) == 0) << name;
    if (in_place.count(name) != 0) {
      EXPECT_EQ(answer->count, 1) << name;
      // This holds only because the task branch empties the queue on each pass. A task left over
      // from an earlier command would be blamed on this one.
      EXPECT_TRUE(app.spawned.empty()) << name;
    } else {
      ++tasks;
      // Still unanswered although the dispatcher has returned: even a refusal for missing
      // arguments has to wait for the task.
      EXPECT_EQ(answer->count, 0) << name;
      // Exactly one task per command. The return value counts the tasks run, so a handler split
      // over two tasks would give 2 here.
      EXPECT_EQ(app.run_spawned(), 1u) << name;
      EXPECT_EQ(answer->count, 1) << name;
    }
  }
  // With eight names in the set and twenty in the table, 20 - 8 = 12 must have taken the task
  // branch.
  EXPECT_EQ(tasks, 12u);
  // Names outside the table are not tasks, including near misses in case or with a trailing space.
  // They are therefore answered in place with the "not found" text.
  for (const char* other : {"plugin:app|version", "Fetch_kline", "fetch_kline ", ""}) {
    EXPECT_FALSE(shell::runs_as_task(other)) << other;
  }
}

TEST_F(DispatcherTest, NamesThatOnlyResembleOneAreNotFound) {
  // The variants cover a changed case, a space before or after, a missing last letter, an added
  // newline and the empty name. The lookup is an exact comparison, with no trimming or folding.
  for (const char* name : {"Set_tray_title", "set_tray_title ", "set_tray_titl", " set_tray_title", "",
                           "SET_WINDOW_ALPHA", "fetch_quotes\n", "plugin:event|emit"}) {
    auto answer = call(name, json::object());
    EXPECT_EQ(answer->count, 1);
    EXPECT_FALSE(answer->ok);
    // The name is echoed as it came, unquoted and untrimmed: the empty name gives "Command  not
    // found" with two spaces, and "fetch_quotes\n" keeps its newline inside the text.
    EXPECT_EQ(answer->value, "Command " + std::string(name) + " not found");
  }
}

// A macro and not a constant, because neighbouring string literals are joined at compile time:
// R"({"asset":)" ASSET "}" becomes one JSON text. It expands to a complete object, with its own
// closing brace.
#define ASSET                                                                                          \
  R"({"market":"sh","symbol":"600519","instrumentType":"stock","venue":null,"currency":"CNY",)" \
  R"("providerIds":{"eastmoney":"1.600519"}})"

// One row of the refusal table. The arguments must be valid JSON, since the loop parses them
// before dispatching, and the rejection is compared in full, not as a prefix.
struct RuleCase {
  const char* command;
  const char* args;  // JSON text
  const char* rejection;
};

// Every refusal is answered with its exact text, also for task commands.
TEST_F(DispatcherTest, ArgumentRulesRejectWithTheirExactTexts) {
  // A required key that is absent and one that is null are refused differently: {} for alpha gives
  // "missing required key alpha", {"alpha":null} gives "invalid type: null". Arguments that are no
  // object count as having no keys, so [] and "title" both report the title as missing. Numbers
  // are refused by kind and by range: periods 1.5 is an invalid type, periods -1 an invalid value,
  // and limit 4294967296 is one more than the largest u32, 4294967295.
  const RuleCase cases[] = {
      {"set_window_alpha", "{}",
       "invalid args `alpha` for command `set_window_alpha`: command set_window_alpha missing required key alpha"},
      {"set_window_alpha", R"({"alpha":"0.5"})",
       R"(invalid args `alpha` for command `set_window_alpha`: invalid type: string "0.5", expected a number)"},
      {"set_window_alpha", R"({"alpha":null})",
       "invalid args `alpha` for command `set_window_alpha`: invalid type: null, expected a number"},
      {"set_tray_title", "[]",
       "invalid args `title` for command `set_tray_title`: command set_tray_title missing required key title"},
      {"set_tray_title", R"("title")",
       "invalid args `title` for command `set_tray_title`: command set_tray_title missing required key title"},
      {"set_tray_title", R"({"title":7})",
       "invalid args `title` for command `set_tray_title`: invalid type: integer `7`, expected a string"},
      {"set_close_to_tray", R"({"enabled":null})",
       "invalid args `enabled` for command `set_close_to_tray`: invalid type: null, expected a boolean"},
      {"set_close_to_tray", R"({"enabled":"true"})",
       R"(invalid args `enabled` for command `set_close_to_tray`: invalid type: string "true", expected a boolean)"},
      {"set_background_drag", R"({"enabled":1})",
       "invalid args `enabled` for command `set_background_drag`: invalid type: integer `1`, expected a boolean"},
      {"set_ticker_window", R"({"x":1,"y":2})",
       "invalid args `visible` for command `set_ticker_window`: command set_ticker_window missing required key "
       "visible"},
      {"set_ticker_window", R"({"visible":true,"x":"10"})",
       R"(invalid args `x` for command `set_ticker_window`: invalid type: string "10", expected a number)"},
      {"fetch_quotes", R"({"codes":["600519",1]})",
       "invalid args `codes` for command `fetch_quotes`: element 1: invalid type: integer `1`, expected a string"},
      {"fetch_quotes", R"({"codes":["600519"],"source":false})",
       "invalid args `source` for command `fetch_quotes`: invalid type: boolean `false`, expected a string"},
      {"fetch_asset_quotes", R"({"assets":{}})",
       "invalid args `assets` for command `fetch_asset_quotes`: invalid type: map, expected a sequence"},
      {"fetch_asset_quotes", R"({"assets":["sh600519"]})",
       R"(invalid args `assets` for command `fetch_asset_quotes`: invalid type: string "sh600519", expected struct AssetKey)"},
      {"fetch_asset_kline", R"({"asset":{"market":"sh","symbol":"600519"},"period":"day"})",
       "invalid args `asset` for command `fetch_asset_kline`: missing field `instrumentType`"},
      // The first argument that cannot be read is the one reported.
      {"fetch_kline", R"({"market":5})",
       "invalid args `code` for command `fetch_kline`: command fetch_kline missing required key code"},
      {"fetch_asset_kline", R"({"asset":)" ASSET "}",
       "invalid args `period` for command `fetch_asset_kline`: command fetch_asset_kline missing required key "
       "period"},
      {"fetch_stock_news", R"({"code":"600519","startDate":"2024-01-01","endDate":null})",
       "invalid args `endDate` for command `fetch_stock_news`: invalid type: null, expected a string"},
      {"fetch_financial_reports", R"({"code":"600519","market":"sh","periods":-1})",
       "invalid args `periods` for command `fetch_financial_reports`: invalid value: integer `-1`, expected a "
       "non-negative whole number"},
      {"fetch_financial_reports", R"({"code":"600519","market":"sh","periods":1.5})",
       "invalid args `periods` for command `fetch_financial_reports`: invalid type: floating point `1.5`, expected "
       "a non-negative whole number"},
      {"fetch_etf_fundamentals", R"({"asset":null})",
       "invalid args `asset` for command `fetch_etf_fundamentals`: invalid type: null, expected struct AssetKey"},
      // Record arguments travel under `args`; fields at the top level do not count.
      {"search_stocks", R"({"q":"maotai","limit":5})",
       "invalid args `args` for command `search_stocks`: command search_stocks missing required key args"},
      {"search_stocks", R"({"args":{"limit":5}})",
       "invalid args `args` for command `search_stocks`: missing field `q`"},
      {"search_stocks", R"({"args":{"q":"a","markets":["sh",2]}})",
       "invalid args `args` for command `search_stocks`: invalid type: integer `2`, expected a string"},
      {"search_stocks", R"({"args":{"q":"a","limit":-3}})",
       "invalid args `args` for command `search_stocks`: invalid value: integer `-3`, expected u32"},
      {"search_stocks", R"({"args":{"q":"a","limit":4294967296}})",
       "invalid args `args` for command `search_stocks`: invalid value: integer `4294967296`, expected u32"},
      {"search_stocks", R"({"args":[]})",
       "invalid args `args` for command `search_stocks`: invalid length 0, expected struct SearchArgs with 4 "
       "elements"},
      {"search_stocks", R"({"args":[7]})",
       "invalid args `args` for command `search_stocks`: invalid type: integer `7`, expected a string"},
      {"search_stocks", R"({"args":null})",
       "invalid args `args` for command `search_stocks`: invalid type: null, expected struct SearchArgs"},
      {"auth_request", R"({"path":"/auth/login","method":"POST"})",
       "invalid args `args` for command `auth_request`: command auth_request missing required key args"},
      {"auth_request", R"({"args":{"path":"/x","accessToken":1}})",
       "invalid args `args` for command `auth_request`: field `accessToken`: invalid type: integer `1`, expected a "
       "string"},
      {"send_alert_notification", R"({"title":"t","body":"b"})",
       "invalid args `focusOnClick` for command `send_alert_notification`: command send_alert_notification missing "
       "required key focusOnClick"},
      {"send_alert_notification", R"({"title":"t","body":"b","focusOnClick":true,"navigation":{"code":"600519"}})",
       "invalid args `navigation` for command `send_alert_notification`: missing field `ownerUserId`"},
      {"send_alert_notification",
       R"({"title":"t","body":"b","focusOnClick":true,"navigation":{"ownerUserId":"u","code":"600519","name":"n","market":"sh","price":"9","triggeredAt":"2024-01-01T10:00:00+08:00"}})",
       R"(invalid args `navigation` for command `send_alert_notification`: field `price`: invalid type: string "9", expected a number)"},
      {"ack_pending_notification_navigation", R"({"notificationId":3})",
       "invalid args `notificationId` for command `ack_pending_notification_navigation`: invalid type: integer "
       "`3`, expected a string"},
      {"ack_pending_notification_navigation", "{}",
       "invalid args `notificationId` for command `ack_pending_notification_navigation`: command "
       "ack_pending_notification_navigation missing required key notificationId"},
  };
  for (const auto& c : cases) {
    // Going through call() treats both kinds of command alike: in-place ones have answered before
    // the queue is run, task ones answer while it runs.
    auto answer = call(c.command, json::parse(c.args));
    // The command and its arguments are printed with each failure, because the rows share these
    // lines and nothing else would tell them apart.
    EXPECT_EQ(answer->count, 1) << c.command << " " << c.args;
    EXPECT_FALSE(answer->ok) << c.command << " " << c.args;
    // The value is compared as JSON with a string, so this also requires the error to be a plain
    // string and not an object wrapped around one.
    EXPECT_EQ(answer->value, c.rejection) << c.command << " " << c.args;
  }
}

TEST(CommandArgs, OptionalArgumentsAbsentOrNullAreNotGiven) {
  // The rules come from the command table itself, so these checks follow what the dispatcher would
  // use. The lookup is dereferenced at once and needs a name that exists.
  const auto& rules = shell::find_command("fetch_financial_reports")->args;
  // The key x is not among the command's arguments. It causes no refusal, but it is dropped: the
  // values read hold code, market and periods alone.
  auto twelve = shell::read_args("fetch_financial_reports", rules,
                                 json::parse(R"({"code":"600519","market":"sh","periods":12,"x":1})"));
  ASSERT_FALSE(twelve.rejection);
  EXPECT_EQ(twelve.values, json::parse(R"({"code":"600519","market":"sh","periods":12})"));

  // Leaving periods out and sending it as null come to the same thing: the key is missing from the
  // values. Code that uses them needs one test for "not given" and never meets a null here.
  for (const char* args : {R"({"code":"600519","market":"sh"})", R"({"code":"600519","market":"sh","periods":null})"}) {
    auto read = shell::read_args("fetch_financial_reports", rules, json::parse(args));
    ASSERT_FALSE(read.rejection) << args;
    EXPECT_FALSE(read.values.contains("periods")) << args;
  }

  const auto& quotes = shell::find_command("fetch_asset_quotes")->args;
  auto assets = json::parse(R"({"assets":[)" ASSET "]}");
  auto with_null = assets;
  // The second input differs from the first only by "source":null, so both must lead to the same
  // values.
  with_null["source"] = nullptr;
  for (const auto& args : {assets, with_null}) {
    auto no_source = shell::read_args("fetch_asset_quotes", quotes, args);
    // The streamed dereference is evaluated only when the assertion fails, which is when rejection
    // holds a text.
    ASSERT_FALSE(no_source.rejection) << *no_source.rejection;
    // Comparing with the input that has no source shows both things at once: the null was left
    // out, and the asset came through unaltered, nested providerIds included.
    EXPECT_EQ(no_source.values, assets);
  }
}

TEST(CommandArgs, RecordFieldsThatAreOptionalMayBeNull) {
  // check_value returns the refusal text, or nothing when the value is accepted, so EXPECT_FALSE
  // here means "accepted". Only q is given a real value; the other three fields are null.
  EXPECT_FALSE(shell::check_value(shell::ArgType::search_args,
                                  json::parse(R"({"q":"a","limit":null,"markets":null,"traceId":null})")));
  // Search arguments may also come as the array of all four values, in order.
  EXPECT_TRUE(shell::check_value(shell::ArgType::search_args, json::parse(R"(["maotai"])")));
  // The four values stand for q, limit, markets and traceId in that order. An array of one is
  // refused even though q alone is enough in the object form.
  EXPECT_FALSE(shell::check_value(shell::ArgType::search_args, json::parse(R"(["maotai",5,["sh"],"t-1"])")));
  // The body may be any JSON: a null nested inside it is content and is not checked, while the
  // null method counts as not given.
  EXPECT_FALSE(shell::check_value(shell::ArgType::auth_request_args,
                                  json::parse(R"({"path":"/x","body":[1,{"a":null}],"method":null})")));
  // The same record without changePercent is accepted, so the field may be absent as well as null.
  EXPECT_FALSE(shell::check_value(
      shell::ArgType::alert_navigation,
      json::parse(R"({"ownerUserId":"u","code":"600519","name":"n","market":"sh","price":9.5,"triggeredAt":"T"})")));
  // changePercent may be null, but when given it must be a number.
  EXPECT_EQ(*shell::check_value(shell::ArgType::alert_navigation,
                                json::parse(R"({"ownerUserId":"u","code":"600519","name":"n","market":"sh",)"
                                            R"("price":9.5,"changePercent":"1%","triggeredAt":"T"})")),
            R"(field `changePercent`: invalid type: string "1%", expected a number)");
}

TEST_F(DispatcherTest, InPlaceCommandsAnswerBeforeTheDispatcherReturns) {
  auto answer = std::make_shared<Answer>();
  // Dispatched directly, because call() would run the queue and so hide whether the answer came
  // from a task. The key "other" is unknown to the command and is passed over without a refusal.
  shell::dispatch_command(app, {"set_close_to_tray", json{{"enabled", true}, {"other", "x"}}, "main"},
                          testing_support::record_into(answer));
  EXPECT_TRUE(app.spawned.empty());
  EXPECT_EQ(answer->count, 1);
  EXPECT_TRUE(answer->ok);
  // Success with nothing to report is answered as null; ok is what tells it from a failure.
  EXPECT_TRUE(answer->value.is_null());
  // The new setting is already in force when the dispatcher returns, so a command sent next would
  // see it.
  EXPECT_TRUE(app.state<shell::CloseBehaviorState>().close_to_tray.load());

  // Switching off again shows that the argument's value is stored, and not merely that the command
  // was called.
  EXPECT_TRUE(call("set_close_to_tray", {{"enabled", false}})->value.is_null());
  EXPECT_FALSE(app.state<shell::CloseBehaviorState>().close_to_tray.load());
}

TEST_F(DispatcherTest, RefusedCallChangesNothing) {
  // 0.7 lies inside the permitted range and differs from the fake's initial 1.0, so either a reset
  // or a clamped write would show.
  app.window("main")->set_opacity(0.7);
  call("set_window_alpha", json::object());
  EXPECT_DOUBLE_EQ(opacity("main"), 0.7);

  // The flag is first set to true, so that a string "false" read as a boolean would be noticed.
  // The refused call must leave true in place.
  call("set_close_to_tray", {{"enabled", true}});
  call("set_close_to_tray", {{"enabled", "false"}});
  EXPECT_TRUE(app.state<shell::CloseBehaviorState>().close_to_tray.load());
}

TEST_F(DispatcherTest, TaskCommandsAnswerFromTheirTaskAfterTheDispatcherReturned) {
  auto bad = std::make_shared<Answer>();
  auto good = std::make_shared<Answer>();
  // This one lacks its code and is bound to be refused, yet it is queued like the good one. The
  // dispatcher does not look at a task command's arguments before it returns.
  shell::dispatch_command(app, {"fetch_kline", json{{"market", 5}}, "main"}, testing_support::record_into(bad));
  shell::dispatch_command(app, {"fetch_quotes", json{{"codes", {"600519"}}}, "main"},
                          testing_support::record_into(good));
  EXPECT_EQ(bad->count, 0);
  EXPECT_EQ(good->count, 0);
  // Two tasks, one for each call: a refusal takes up a task of its own.
  EXPECT_EQ(app.run_spawned(), 2u);
  EXPECT_EQ(bad->value, "invalid args `code` for command `fetch_kline`: command fetch_kline missing required key code");
  // Whatever the handler answers, it answers from the task. (The fake has
  // no market state, so this one rejects without touching the network.)
  EXPECT_EQ(good->count, 1);
  EXPECT_FALSE(good->ok);
}

TEST_F(DispatcherTest, WindowAlphaIsClampedOnTheCallingWindow) {
  // The value is held between 0.2 and 1.0. Both limits pass unchanged, 0.19 and -3 are raised to
  // 0.2, and 1.5 is lowered to 1.0; 0.55 lies between them and is kept as it is.
  const std::pair<double, double> cases[] = {{0, 0.2},     {-3, 0.2}, {0.19, 0.2}, {0.2, 0.2},
                                             {0.55, 0.55}, {1, 1.0},  {1.5, 1.0}};
  for (auto [alpha, expected] : cases) {
    // A value out of range is no error: the call succeeds with null and does not tell the page
    // which opacity was applied.
    auto answer = call("set_window_alpha", {{"alpha", alpha}}, "ticker");
    EXPECT_TRUE(answer->ok);
    EXPECT_TRUE(answer->value.is_null());
    EXPECT_DOUBLE_EQ(opacity("ticker"), expected) << alpha;
  }
  // After seven calls from "ticker", "main" still has its initial opacity, so the target is the
  // window that called and not a fixed one.
  EXPECT_DOUBLE_EQ(opacity("main"), 1.0);
}

TEST_F(DispatcherTest, BackgroundDragFollowsTheCallingWindow) {
  // App::window returns the interface type, which can set the drag mode but not read it back. The
  // cast is valid because FakeApp creates nothing but FakeWindow objects.
  auto* ticker = static_cast<testing_support::FakeWindow*>(app.window("ticker"));
  auto* main = static_cast<testing_support::FakeWindow*>(app.window("main"));
  // Set beforehand so that the later "false" from the ticker would be seen if it reached the wrong
  // window; with main at its initial false that mistake would go unnoticed.
  main->background_drag = true;
  call("set_background_drag", {{"enabled", true}}, "ticker");
  EXPECT_TRUE(ticker->background_drag);
  call("set_background_drag", {{"enabled", false}}, "ticker");
  EXPECT_FALSE(ticker->background_drag);
  EXPECT_TRUE(main->background_drag);
}

// FakeApp::window returns a null pointer for "gone", so these handlers have to check the pointer
// before using it. A window that has closed is not an error for its page: the call still succeeds.
TEST_F(DispatcherTest, WindowCommandsReplyNullWhenTheirWindowIsGone) {
  EXPECT_TRUE(call("set_window_alpha", {{"alpha", 0.5}}, "gone")->ok);
  EXPECT_TRUE(call("set_background_drag", {{"enabled", true}}, "gone")->ok);
}

TEST_F(DispatcherTest, TrayTitleWithoutStatusItemIsSkippedWithALine) {
  // Capturing has to begin before the call. The whole captured text is compared, so a second line,
  // or one without its newline, would fail the test.
  testing::internal::CaptureStderr();
  auto answer = call("set_tray_title", {{"title", "茅 +1.20%"}});
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[tray] tray 'main' not found; title skipped\n");
  // A title that could not be shown still counts as success for the page; the line on standard
  // error is the only trace of it.
  EXPECT_TRUE(answer->ok);
  EXPECT_TRUE(answer->value.is_null());
}

TEST_F(DispatcherTest, NavigationListIgnoresItsArguments) {
  // Queued directly, not through a command. The std::nullopt is the missing change in percent and
  // must come out as "changePercent":null, not as a key left out.
  notification::enqueue_navigation(app.state<notification::NotificationNavigationState>(),
                                   {"id-1", "u", "600519", "贵州茅台", "sh", 1500.5, std::nullopt, "T"});
  // Compared as dumped text, so the order of the keys counts too: ordered_json writes them in the
  // order they were inserted.
  const char* expected =
      R"([{"notificationId":"id-1","ownerUserId":"u","code":"600519","name":"贵州茅台","market":"sh",)"
      R"("price":1500.5,"changePercent":null,"triggeredAt":"T"}])";
  // An array, a bare string and a notificationId of the wrong type, which the ack command refuses,
  // all give the same list. Four listings in a row also show that reading does not take the entry
  // out.
  for (json args : {json::object(), json::array(), json("x"), json{{"notificationId", 3}}}) {
    auto answer = call("list_pending_notification_navigations", args);
    EXPECT_TRUE(answer->ok);
    EXPECT_EQ(answer->value.dump(), expected);
  }
  // An empty id is a string and passes the argument rules. The refusal comes from the handler,
  // hence a text without the "invalid args" beginning.
  auto empty = call("ack_pending_notification_navigation", {{"notificationId", ""}});
  EXPECT_EQ(empty->value, "notificationId is required");
  // The refused ack has left the entry alone, so this one still finds it; only afterwards is the
  // list empty.
  EXPECT_TRUE(call("ack_pending_notification_navigation", {{"notificationId", "id-1"}})->value.is_null());
  EXPECT_EQ(call("list_pending_notification_navigations", json::object())->value.dump(), "[]");
}

// The whole road from the page's message: the window's thread matches the
// name and hands the text on; the task reads the arguments. Every pool thread
// is held first, so nothing of the task can have run when on_message returns.
TEST(ShellRouting, ATaskIsRoutedByItsNameAloneAndItsArgumentsAreReadOnItsThread) {
  testing_support::RecordingBackend platform;
  framework::Builder builder;
  // The dispatcher under test is installed as the handler for page calls, so on_message reaches
  // the same function the other tests call directly.
  builder.invoke_handler(shell::dispatch_command);
  auto runtime = builder.build_runtime(platform.backend(), testing_support::test_context(), {"tavelund"});
  std::promise<void> release;
  // A shared future can be copied into each of the waiting tasks, and setting the promise once
  // wakes them all.
  auto held = release.get_future().share();
  // The count must be no less than the number of pool threads. With one thread free, the
  // fetch_quotes task could run early and the check for "not yet answered" would depend on timing.
  for (int i = 0; i < 8; ++i) runtime->spawn([held] { held.wait(); });

  const auto send = [&](const std::string& message) {
    // An empty optional means "no answer so far", which a plain JSON value could not tell from an
    // answer of null. It is shared because the answer may come long after send has returned.
    auto answer = std::make_shared<std::optional<nlohmann::ordered_json>>();
    runtime->on_message("main", true, message, [answer](nlohmann::ordered_json e) { *answer = std::move(e); });
    return answer;
  };
  // Arguments that are not JSON at all: only a read of them could tell.
  const std::string message = R"({"cmd":"fetch_quotes","args":{"codes":["600000",]}})";
  auto task = send(message);
  // The value is printed only if the expectation fails, and then there is one to print.
  EXPECT_FALSE(task->has_value()) << "answered on the window's thread: " << task->value().dump();
  // The count is the length of the whole message, not of its args part, and it equals this single
  // message since no other is waiting.
  EXPECT_EQ(runtime->waiting_message_text(), message.size()) << "the text waits unread for its task";
  // A name that is no command is answered at once, whatever its arguments.
  EXPECT_EQ(send(R"({"cmd":"fetch_quote","args":{"codes":[,]}})")->value_or(nullptr).dump(),
            R"({"ok":false,"error":"Command fetch_quote not found"})");

  // Ends the waits, so a pool thread becomes free for the fetch_quotes task. It must come after
  // the checks above, which rely on the pool being held.
  release.set_value();
  // The time limit turns an answer that never comes into a failed test and not an endless wait; a
  // normal run leaves the loop as soon as the answer is there.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!task->has_value() && std::chrono::steady_clock::now() < deadline) {
    // The test's thread stands in for the window loop and runs what was posted to it, once per
    // round, because the pool may post at any moment.
    platform.run_posted();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Stops the test here when the time ran out, since the next line dereferences the optional.
  ASSERT_TRUE(task->has_value());
  // The trailing comma makes the text invalid JSON, so the error speaks of the message as a whole
  // and names no argument.
  EXPECT_EQ((*task)->dump(), R"({"ok":false,"error":"invalid bridge message: expected {cmd, args}"})");
  // The length counted while the message waited has been taken off again, also for a message that
  // could not be read.
  EXPECT_EQ(runtime->waiting_message_text(), 0u);
}

}  // namespace
