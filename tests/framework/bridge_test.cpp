// The command road: envelopes, routing to the application's handler or a
// plugin, the permission check by window label and origin, bad messages.

#include <gtest/gtest.h>

#include <thread>

#include "framework/builder.hpp"
#include "framework/json_depth.hpp"
#include "framework/plugins.hpp"
#include "framework/recording_backend.hpp"
#include "test_context.hpp"

namespace {

using json = nlohmann::ordered_json;
using testing_support::RecordingBackend;

// Sends page messages through a Runtime built on a recording backend and compares the answers with
// the expected JSON. SetUp registers the plugins and one application handler whose replies depend
// on the command name, so a test picks an outcome by the name it sends. Names of the form
// "plugin:module|command" go to the permission check and the plugins, the other names to the
// handler, which notes what it got in the shared list of handled calls. An unchanged list
// therefore shows that a message never got that far. Answers given on another thread wait until
// the test runs the posted work.
struct Bridge : ::testing::Test {
  RecordingBackend platform;
  std::vector<framework::CommandCall> handled;
  // Declared last so that it is destroyed first: the handler inside it holds a pointer to this
  // fixture and writes to the list above.
  std::unique_ptr<framework::Runtime> runtime;

  void SetUp() override {
    framework::Builder builder;
    builder.plugin(framework::opener_plugin())
        .plugin(framework::notification_plugin())
        .plugin(framework::autostart_plugin({{"--hidden"}, ::testing::TempDir() + "bridge-config", "/opt/t/tavelund"}))
        .plugin(framework::updater_plugin())
        .plugin(framework::process_plugin());
    builder.invoke_handler([this](framework::App&, framework::CommandCall call, framework::CommandResponder r) {
      // The arguments have to be read before they are used below. A refusal is passed on and the
      // call is not noted, so the list of handled calls counts messages whose arguments were
      // readable.
      if (auto refusal = framework::read_call_args(call)) {
        r.reject(*refusal);
        return;
      }
      // Noted before the command is chosen, so commands that fail or throw are counted too.
      handled.push_back(call);
      if (call.name == "echo") r.resolve(call.args);
      else if (call.name == "fail") r.reject("it failed");
      else if (call.name == "market") r.reject({{"code", "SOURCE_EMPTY"}});
      else if (call.name == "quote_back") {
        const std::string code = call.args.value("code", "");
        // The same text goes out either as the message of an error object or as a bare string, so
        // one test can compare how both forms are shortened.
        if (call.args.value("object", false)) r.reject({{"code", "SOURCE_UNAVAILABLE"}, {"message", "无效的股票代码: " + code}});
        else r.reject("无效的股票代码: " + code);
      }
      else if (call.name == "throws") throw std::runtime_error("handler threw");
      else if (call.name == "twice") {
        r.resolve(1);
        r.reject("late");
      } else if (call.name == "later") {
        // The join makes sure the answer has been given before the handler returns. If it is still
        // undelivered then, it is waiting for the main thread and not for a slow worker.
        std::thread([r] { r.resolve("from a thread"); }).join();
      } else r.reject("Command " + call.name + " not found");
    });
    runtime = builder.build_runtime(platform.backend(), testing_support::test_context(), {"tavelund"});
  }

  json invoke(const std::string& label, const std::string& cmd, const json& args = json::object()) {
    auto reply = platform.invoke(*runtime, label, cmd, args);
    EXPECT_TRUE(reply.has_value()) << cmd << " got no answer";
    // A missing answer is reported above and becomes a JSON null here.
    return reply.value_or(json());
  }
};

TEST_F(Bridge, ApplicationCommandsReachTheHandlerWithTheirCallerAndAnswerInEnvelopes) {
  const auto ok = invoke("ticker", "echo", {{"b", 1}, {"a", 2}});
  // The page sent b before a, and the answer has a before b: the arguments do not keep the page's
  // key order on their way through the handler.
  EXPECT_EQ(ok.dump(), R"({"ok":true,"value":{"a":2,"b":1}})");
  ASSERT_EQ(handled.size(), 1u);
  EXPECT_EQ(handled[0].name, "echo");
  EXPECT_EQ(handled[0].window_label, "ticker");

  EXPECT_EQ(invoke("main", "fail").dump(), R"({"ok":false,"error":"it failed"})");
  EXPECT_EQ(invoke("main", "market").dump(), R"({"ok":false,"error":{"code":"SOURCE_EMPTY"}})");
  // An exception thrown by the handler becomes an ordinary rejection that carries the text of
  // what().
  EXPECT_EQ(invoke("main", "throws").dump(), R"({"ok":false,"error":"handler threw"})");
  // Any label, even one with no grants, reaches the application's commands.
  EXPECT_EQ(invoke("automation-1", "echo")["ok"], true);
}

TEST_F(Bridge, ARejectionQuotingAHugeArgumentIsCutAtACharacter) {
  // 600 three-byte characters: past the cut of a refusal's text.
  std::string code;
  // 1800 bytes in UTF-8. The quoted prefix takes 23 bytes, so 333 whole characters end at byte
  // 1022 and a plain cut at 1024 would split the next one.
  for (int i = 0; i < 600; ++i) code += "码";
  const auto reply = invoke("main", "quote_back", {{"code", code}});
  const std::string text = reply["error"].get<std::string>();
  // Up to 1024 bytes of text are kept, plus three for the ellipsis, which is one character of
  // three bytes.
  EXPECT_LE(text.size(), 1024u + 3);
  EXPECT_EQ(text.rfind("无效的股票代码: 码码", 0), 0u);
  // Six bytes are one whole 码 and the ellipsis. Half a character before the ellipsis would fail
  // here.
  EXPECT_EQ(text.substr(text.size() - 6), "码…");
  const auto object = invoke("main", "quote_back", {{"code", code}, {"object", true}});
  EXPECT_EQ(object["error"]["code"], "SOURCE_UNAVAILABLE");
  // The message inside an error object is cut by the same rule as a bare string.
  EXPECT_EQ(object["error"]["message"], text);
  // A short one is quoted whole.
  EXPECT_EQ(invoke("main", "quote_back", {{"code", "60051"}})["error"], "无效的股票代码: 60051");
}

TEST_F(Bridge, TheKeyOrderOfTheEnvelopeIsOkThenValueOrError) {
  runtime->on_message("main", true, R"({"cmd":"echo","args":{}})", [](nlohmann::ordered_json e) {
    EXPECT_EQ(e.begin().key(), "ok");
    EXPECT_EQ(std::next(e.begin()).key(), "value");
  });
}

TEST_F(Bridge, OnlyTheFirstAnswerCountsAndAnswersFromOtherThreadsArriveOnTheMainThread) {
  // The handler resolves with 1 and then rejects. The rejection is dropped and does not replace
  // the first answer.
  EXPECT_EQ(invoke("main", "twice").dump(), R"({"ok":true,"value":1})");
  int answers = 0;
  runtime->on_message("main", true, R"({"cmd":"later"})", [&](nlohmann::ordered_json e) {
    ++answers;
    EXPECT_EQ(e["value"], "from a thread");
  });
  EXPECT_EQ(answers, 0) << "an answer from another thread must wait for the main thread";
  platform.run_posted();
  EXPECT_EQ(answers, 1);
}

TEST_F(Bridge, MalformedMessagesAreRejectedWithoutReachingAnyHandler) {
  // In turn: text that is no JSON, JSON that is no object, an object without a command, and a
  // command that is not a string.
  for (const std::string message : {"not json", "[]", R"({"args":{}})", R"({"cmd":5})"}) {
    const auto reply = platform.call(*runtime, "main", message);
    ASSERT_TRUE(reply) << message;
    // value() falls back to null when the key is absent, so an envelope without "ok" fails the
    // comparison as well.
    EXPECT_EQ(reply->value("ok", json()), false) << message;
    EXPECT_TRUE(reply->value("error", json()).is_string()) << message;
  }
  EXPECT_TRUE(handled.empty());
  // Missing or null args mean an empty object.
  EXPECT_EQ(platform.call(*runtime, "main", R"({"cmd":"echo","args":null})")->dump(), R"({"ok":true,"value":{}})");
  EXPECT_EQ(platform.call(*runtime, "main", R"({"cmd":"echo"})")->dump(), R"({"ok":true,"value":{}})");
}

TEST_F(Bridge, ArgumentsThatAreNotAnObjectReachTheCommandWhoseReaderFindsNoKeys) {
  EXPECT_EQ(platform.call(*runtime, "main", R"({"cmd":"echo","args":[1]})")->dump(), R"({"ok":true,"value":[1]})");
  EXPECT_EQ(platform.call(*runtime, "main", R"({"cmd":"echo","args":"x"})")->dump(), R"({"ok":true,"value":"x"})");
  // A plugin command reads them as an empty object.
  EXPECT_EQ(platform.call(*runtime, "main", R"({"cmd":"plugin:app|version","args":[]})")->dump(),
            R"({"ok":true,"value":"1.8.6"})");
}

TEST_F(Bridge, AMessageNestedDeeperThanTheLimitIsRefusedWithoutBeingRead) {
  const auto nested = [](std::size_t depth) {
    // The message object and its args are two levels themselves, so depth - 2 arrays make up the
    // rest: 254 for the limit of 256. The depth must be at least 2, or the subtraction wraps
    // around.
    return R"({"cmd":"echo","args":{"v":)" + std::string(depth - 2, '[') + std::string(depth - 2, ']') + "}}";
  };
  EXPECT_EQ(framework::nesting_depth(nested(framework::kMaxMessageDepth)), framework::kMaxMessageDepth);
  EXPECT_EQ((*platform.call(*runtime, "main", nested(framework::kMaxMessageDepth)))["ok"], true);
  // One level too many, and far too many: both get the same refusal.
  for (const std::size_t depth : {framework::kMaxMessageDepth + 1, std::size_t{100000}}) {
    EXPECT_EQ(platform.call(*runtime, "main", nested(depth))->dump(),
              R"({"ok":false,"error":"invalid bridge message: nested deeper than 256 levels"})");
  }
  // Brackets inside strings do not count.
  EXPECT_EQ(framework::nesting_depth(R"({"a":"[[[[\"[[["})"), 1u);
  // Only the message exactly at the limit got to the handler.
  EXPECT_TRUE(handled.size() == 1);
}

TEST_F(Bridge, AMessageLargerThanTheLimitIsRefusedWithoutBeingRead) {
  const auto sized = [](std::size_t bytes) {
    const std::string frame = R"({"cmd":"echo","args":{"v":""}})";
    // The frame already holds the empty string's quotes, so the padding brings the text to exactly
    // the size asked for. The frame is 30 bytes long; a smaller size would wrap around.
    return R"({"cmd":"echo","args":{"v":")" + std::string(bytes - frame.size(), 'x') + "\"}}";
  };
  EXPECT_EQ((*platform.call(*runtime, "main", sized(framework::kMaxMessageLength)))["ok"], true);
  EXPECT_EQ(platform.call(*runtime, "main", sized(framework::kMaxMessageLength + 1))->dump(),
            R"({"ok":false,"error":"invalid bridge message: larger than 4 MiB"})");
  EXPECT_EQ(handled.size(), 1u);
}

TEST(JsonFromOutside, IsHeldToTheNestingLimitBeforeAValueIsBuilt) {
  const auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  EXPECT_FALSE(framework::parse_json_or_discarded(nested(framework::kMaxJsonDepth)).is_discarded());
  EXPECT_TRUE(framework::parse_json_or_discarded<nlohmann::ordered_json>(nested(100000)).is_discarded());
  EXPECT_TRUE(framework::parse_json_or_discarded("[1,").is_discarded());
  // Each level is written as one opening and one closing bracket without spaces, so the length
  // shows that no level was lost.
  EXPECT_EQ(framework::parse_json(nested(framework::kMaxJsonDepth)).dump().size(), 2 * framework::kMaxJsonDepth);
  // Caught by hand because the text is checked as well as the type: it follows the form of the
  // library's own parse errors.
  try {
    framework::parse_json(nested(framework::kMaxJsonDepth + 1));
    ADD_FAILURE() << "a text one level too deep was read";
  } catch (const nlohmann::json::parse_error& e) {
    EXPECT_STREQ(e.what(), "[json.exception.parse_error.101] parse error: nested deeper than 256 levels");
  }
}

TEST_F(Bridge, PluginCommandsAreCheckedAgainstThePermissionTableByWindowLabel) {
  struct Case {
    const char* label;
    const char* cmd;
    bool allowed;
  };
  // Labels are compared whole and with their case: "Main" and "mainx" get nothing of what "main"
  // is granted.
  const Case cases[] = {
      {"main", "plugin:window|minimize", true},       {"ticker", "plugin:window|minimize", false},
      {"main", "plugin:window|center", true},         {"ticker", "plugin:window|center", false},
      {"main", "plugin:window|set_focus", true},      {"ticker", "plugin:window|set_focus", false},
      {"main", "plugin:window|set_decorations", true}, {"ticker", "plugin:window|set_decorations", false},
      {"ticker", "plugin:window|hide", true},         {"ticker", "plugin:app|version", true},
      {"main", "plugin:updater|download", true},      {"ticker", "plugin:updater|check", false},
      {"main", "plugin:autostart|is_enabled", true},  {"ticker", "plugin:autostart|is_enabled", false},
      {"main", "plugin:notification|is_permission_granted", true},
      {"ticker", "plugin:notification|is_permission_granted", false},
      {"ticker", "plugin:opener|open_url", false},    {"ticker", "plugin:process|exit", false},
      {"main", "plugin:opener|open_path", false},     {"main", "plugin:window|create", false},
      {"main", "plugin:window|set_title", false},     {"main", "plugin:app|app_hide", false},
      {"main", "plugin:nothing|at_all", false},       {"Main", "plugin:app|version", false},
      {"mainx", "plugin:app|version", false},         {"Ticker", "plugin:window|hide", false},
  };
  for (const auto& c : cases) {
    handled.clear();
    const auto reply = invoke(c.label, c.cmd, {{"url", "https://example.test"}, {"value", true}});
    const std::string refusal = std::string("Command ") + c.cmd + " not allowed by ACL";
    if (c.allowed) {
      // Allowed means only that the permission check did not refuse. The command may still fail
      // later, as plugin:updater|download does because no plugin serves it.
      EXPECT_NE(reply.value("error", json()), refusal) << c.label << " " << c.cmd;
    } else {
      EXPECT_EQ(reply.dump(), json({{"ok", false}, {"error", refusal}}).dump()) << c.label << " " << c.cmd;
    }
    EXPECT_TRUE(handled.empty()) << "plugin commands never reach the application's handler";
  }
}

TEST_F(Bridge, APageFromAnotherOriginGetsNoPluginCommand) {
  runtime->on_ready();
  // The same message and label as the accepted call below; the origin alone makes the difference.
  const auto reply = platform.call(*runtime, "main", R"({"cmd":"plugin:app|version"})", /*local_origin=*/false);
  EXPECT_EQ(reply->dump(), R"({"ok":false,"error":"Command plugin:app|version not allowed by ACL"})");
  EXPECT_EQ(platform.call(*runtime, "main", R"({"cmd":"plugin:app|version"})")->dump(),
            R"({"ok":true,"value":"1.8.6"})");
}

TEST_F(Bridge, AGrantedCommandThatNoPluginServesIsNotFound) {
  // The grant is looked up first, so a granted command without a plugin gets "not found" and not
  // the ACL refusal.
  EXPECT_EQ(invoke("main", "plugin:menu|new").dump(),
            R"({"ok":false,"error":"Command plugin:menu|new not found"})");
}

TEST_F(Bridge, TheAppModuleAnswersTheIdentity) {
  EXPECT_EQ(invoke("ticker", "plugin:app|version")["value"], "1.8.6");
  EXPECT_EQ(invoke("main", "plugin:app|name")["value"], "Tavelund");
  EXPECT_EQ(invoke("main", "plugin:app|identifier")["value"], "cn.vantrelo.tavelund");
}

}  // namespace
