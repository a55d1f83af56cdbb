// What the window's thread reads of a bridge message (the command name, its
// length in UTF-16 units) and how much unread message text may wait.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>
#include <optional>
#include <string>
#include <vector>

#include "framework/bridge_message.hpp"
#include "framework/builder.hpp"
#include "framework/recording_backend.hpp"
#include "test_context.hpp"

namespace {

using json = nlohmann::ordered_json;

TEST(FrameworkBridgeMessage, TheCommandNameIsReadFromTheTopLevelAlone) {
  struct Case {
    const char* message;
    std::optional<std::string> name;
  };
  const Case cases[] = {
      {R"({"cmd":"fetch_quotes","args":{"codes":["600000"]}})", "fetch_quotes"},
      {R"( { "args" : [1, {"a": "}"}] , "cmd" : "set_tray_title" } )", "set_tray_title"},
      {R"({"cmd":"first","cmd":"last"})", "first"},  // the scan ends at the first
      {R"({"cmd":"a","args":not json at all)", "a"},  // what follows is the command's to read
      {R"({"cmd":"fetch\u005fquotes"})", "fetch_quotes"},
      {R"({"c\u006dd":"x"})", "x"},
      {R"({"cmd":"a\"b"})", "a\"b"},
      {R"({"args":{"cmd":"inner"}})", std::nullopt},
      {R"({"cmd":5})", std::nullopt},
      {R"({"cmd":null})", std::nullopt},
      {R"({"args":[1,2,"cmd":"a"})", std::nullopt},
      {R"({"cmd":"a)", std::nullopt},
      {R"(["cmd","a"])", std::nullopt},
      {"not json", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(framework::message_command(c.message), c.name) << c.message;
}

// The page measures a string by its UTF-16 length, so both sides must count alike for a limit to
// mean the same. In the last case é is 1, the emoji 2 and x 1, which makes 4.
TEST(FrameworkBridgeMessage, LengthsAreCountedInUtf16UnitsAsThePageCountsThem) {
  EXPECT_EQ(framework::utf16_length("abc"), 3u);
  EXPECT_EQ(framework::utf16_length("茅台"), 2u);     // 6 bytes
  EXPECT_EQ(framework::utf16_length("😀"), 2u);       // 4 bytes, a surrogate pair
  EXPECT_EQ(framework::utf16_length("é😀x"), 4u);
}

TEST(FrameworkBridgeMessage, ACommandThatTakesSomeKeysReadsOnlyThose) {
  // Builds a call as it looks before its arguments are read: args empty, the raw text held by the
  // shared pointer.
  const auto call_with = [](const std::string& message) {
    framework::CommandCall call{"c", json::object(), "main", std::make_shared<const std::string>(message)};
    return call;
  };
  // With a repeated key the last value wins, the opposite of the command name, where the first
  // does. The unwanted key is left out, and a wanted key that is absent is not an error.
  auto call = call_with(R"({"cmd":"c","args":{"title":"t","junk":[[[1,2]]],"title":"last","n":1.5}})");
  EXPECT_EQ(framework::read_call_args(call, {"title", "n", "absent"}), std::nullopt);
  EXPECT_EQ(call.args.dump(), R"({"n":1.5,"title":"last"})");
  EXPECT_EQ(call.message, nullptr) << "the text is let go once read";

  // A broken value and a missing closing brace both come back as a returned refusal, not as an
  // exception.
  for (const char* message : {R"({"cmd":"c","args":{"title":tru}})", R"({"cmd":"c","args":{"title":"t"})"}) {
    auto bad = call_with(message);
    EXPECT_EQ(framework::read_call_args(bad, {"title"}), framework::not_a_message_text()) << message;
  }
  // Arguments that are not an object, or none: every key is absent.
  for (const char* message : {R"({"cmd":"c","args":[1]})", R"({"cmd":"c","args":null})", R"({"cmd":"c"})"}) {
    auto other = call_with(message);
    EXPECT_EQ(framework::read_call_args(other, {"title"}), std::nullopt) << message;
    EXPECT_FALSE(other.args.contains("title")) << message;
  }
}

// The runtime with every pool thread held, so that tasks wait.
struct WaitingMessages : ::testing::Test {
  // Declared before the runtime so that it is destroyed after it; the runtime works on this
  // platform's backend.
  testing_support::RecordingBackend platform;
  std::unique_ptr<framework::Runtime> runtime;
  std::promise<void> release;
  int answered = 0;

  void SetUp() override {
    framework::Builder builder;
    builder.invoke_handler([this](framework::App& app, framework::CommandCall call, framework::CommandResponder r) {
      // The text is read inside the pool task, not in the handler, so a message stays unread and
      // counted for as long as the pool is held. The answer is the number of arguments.
      app.spawn([call, r]() mutable {
        if (auto refusal = framework::read_call_args(call)) return r.reject(*refusal);
        r.resolve(call.args.size());
      });
    });
    runtime = builder.build_runtime(platform.backend(), testing_support::test_context(), {"tavelund"});
    auto held = release.get_future().share();
    // Each task blocks on its own copy of the shared future. This holds the whole pool only while
    // it has no more than eight threads; with more, messages would be read at once.
    for (int i = 0; i < 8; ++i) runtime->spawn([held] { held.wait(); });
  }
  void TearDown() override {
    // The held threads must be let go before the runtime is destroyed, because that joins them. A
    // promise can be set only once, so a test that releases it must also reset the runtime, which
    // makes this step skip.
    if (runtime) release.set_value();
  }

  std::shared_ptr<std::optional<json>> send(const std::string& message) {
    // The answer is shared with the callback because it may arrive after this function has
    // returned. An empty optional means not answered yet.
    auto answer = std::make_shared<std::optional<json>>();
    runtime->on_message("main", true, message, [answer](json envelope) { *answer = std::move(envelope); });
    return answer;
  }
};

// A message of exactly `units` UTF-16 units whose text is `unit` repeated.
std::string message_of(std::size_t units, const std::string& unit, std::size_t unit_width = 1) {
  const std::string head = R"({"cmd":"echo","args":{"v":")", tail = "\"}}";
  // The frame is plain ASCII, 30 units in all, so its bytes equal its units. A smaller request
  // would wrap around, as the type is unsigned.
  const std::size_t room = units - head.size() - tail.size();
  std::string text = head;
  for (std::size_t i = 0; i < room / unit_width; ++i) text += unit;
  // Fills what a wide unit cannot: with pairs of two and an odd room, one x brings the length to
  // exactly the requested number.
  text.append(room % unit_width, 'x');
  return text + tail;
}

TEST_F(WaitingMessages, TheLimitCountsUtf16UnitsSoCjkTextFitsAsThePageMeasuredIt) {
  const std::size_t limit = framework::kMaxMessageLength;
  const std::string too_large = R"({"ok":false,"error":"invalid bridge message: larger than 4 MiB"})";
  // Three bytes a character: over the limit in bytes, within it in units.
  const std::string cjk = message_of(limit, "茅");
  // Makes sure the text really separates the two ways of counting; a limit in bytes would refuse
  // it.
  ASSERT_GT(cjk.size(), 2 * limit);
  auto answer = send(cjk);
  EXPECT_FALSE(answer->has_value()) << "accepted and waiting for its thread";
  // The waiting total is kept in the same units as the limit, not in bytes.
  EXPECT_EQ(runtime->waiting_message_text(), limit);
  // One unit more is refused within the call itself, while the pool is still held. value_or turns
  // a missing answer into null, so the comparison fails cleanly and no empty optional is read.
  EXPECT_EQ(send(message_of(limit + 1, "茅"))->value_or(json()).dump(), too_large);
  // A surrogate pair counts two.
  EXPECT_EQ(send(message_of(limit + 1, "😀", 2))->value_or(json()).dump(), too_large);
}

TEST_F(WaitingMessages, UnreadTextPastTheBoundIsRefusedAndTheBoundFreesAsTasksReadIt) {
  const std::size_t limit = framework::kMaxMessageLength;
  // 64 MiB over 4 MiB: sixteen messages of full length fill the bound exactly.
  const std::size_t fit = framework::kMaxWaitingMessageText / limit;
  const std::string message = message_of(limit, "x");
  std::vector<std::shared_ptr<std::optional<json>>> answers;
  for (std::size_t i = 0; i < fit; ++i) answers.push_back(send(message));
  // Reaching the bound exactly is allowed; the next message, however short, is refused.
  EXPECT_EQ(runtime->waiting_message_text(), fit * limit);
  for (const auto& a : answers) EXPECT_FALSE(a->has_value());
  EXPECT_EQ(send(R"({"cmd":"echo","args":{}})")->value_or(json()).dump(),
            R"({"ok":false,"error":"invalid bridge message: more than 64 MiB of messages are waiting"})");

  release.set_value();
  const auto all_answered = [&] {
    for (const auto& a : answers) {
      if (!a->has_value()) return false;
    }
    return true;
  };
  // The wait has an end, so a lost answer fails the test and does not hang it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (!all_answered() && std::chrono::steady_clock::now() < deadline) {
    // Answers come back as work posted to the window's thread, whose part this loop plays; without
    // this call they would not be delivered.
    platform.run_posted();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_TRUE(all_answered()) << "the waiting calls were never answered";
  // Reading the arguments lets the text go, and each message gives its length back with it.
  EXPECT_EQ(runtime->waiting_message_text(), 0u);
  runtime.reset();  // joins the pool
  // The runtime is gone, but the answers are shared and still readable. The value is 1 because
  // each message has one argument.
  for (const auto& a : answers) EXPECT_EQ((*a)->dump(), R"({"ok":true,"value":1})");
}

TEST_F(WaitingMessages, AMessageIsCountedAgainstTheCapWhenItArrivesAndRefusedAtOncePastIt) {
  // As the platform side takes messages: by length, before any text is
  // copied, while none of them has had its turn yet.
  const std::size_t limit = framework::kMaxMessageLength;
  // Only the start of a message, cut off inside a string: admission needs the length and the
  // command name, not the rest.
  const std::string head = R"({"cmd":"echo","args":{"v":"xxxx)";
  std::vector<std::shared_ptr<framework::MessageTicket>> waiting;
  for (std::size_t i = 0; i < framework::kMaxWaitingMessageText / limit; ++i) {
    auto admission = runtime->admit_message(limit, head);
    ASSERT_TRUE(admission.ticket) << admission.refusal;
    // The ticket carries the message's share of the total, so it has to be kept for as long as the
    // message waits.
    waiting.push_back(std::move(admission.ticket));
    EXPECT_EQ(runtime->waiting_message_text(), (i + 1) * limit);
  }
  // A single unit is too many once the total stands at the bound.
  const auto refused = runtime->admit_message(1, "");
  EXPECT_EQ(refused.ticket, nullptr);
  EXPECT_EQ(refused.refusal, framework::too_much_waiting());
  // A message that waits gives its length back once its text is let go.
  waiting.pop_back();
  EXPECT_EQ(runtime->waiting_message_text(), framework::kMaxWaitingMessageText - limit);
  // The place given back can be taken again. This ticket is a temporary that ends with the
  // statement, so it adds nothing to the total checked at the end.
  EXPECT_TRUE(runtime->admit_message(limit, head).ticket);
  waiting.clear();
  EXPECT_EQ(runtime->waiting_message_text(), 0u);
}

TEST(FrameworkBridgeMessage, PastASmallSizeOnlyACommandWithAThreadOfItsOwnIsLetIn) {
  testing_support::RecordingBackend platform;
  framework::Builder builder;
  int handled = 0;
  // The second function tells the runtime which commands run on a thread of their own; here that
  // is fetch_kline alone.
  builder.invoke_handler([&](framework::App&, framework::CommandCall, framework::CommandResponder r) {
    ++handled;
    r.resolve(nullptr);
  }, [](std::string_view name) { return name == "fetch_kline"; });
  auto runtime = builder.build_runtime(platform.backend(), testing_support::test_context(), {"tavelund"});
  const std::size_t small = framework::kMaxWindowThreadMessageLength;
  // As long as the whole head, so whatever follows it lies beyond what admission can see.
  const std::string junk(framework::kMessageHeadLength, 'x');
  struct Case {
    std::string head;
    std::size_t units;
    bool admitted;
  };
  // A long message needs a complete command name within the head, and that name must have its own
  // thread. An unknown or unreadable name is treated like a command of the window's thread. The
  // small size itself is still admitted; one unit more is not.
  const Case cases[] = {
      {R"({"cmd":"fetch_kline","args":{"code":")", small + 1, true},
      {R"({"cmd":"fetch_kline","args":{"code":")", framework::kMaxMessageLength, true},
      {R"({"cmd":"plugin:app|version","args":{"junk":")", small + 1, false},
      {R"({"cmd":"set_tray_title","args":{"junk":")", small + 1, false},
      {R"({"cmd":"no_such_command","args":{")", small + 1, false},
      {R"({"cmd":")" + junk + "fetch_kline\"}", small + 1, false},  // the name does not end in the head
      {R"({"junk":")" + junk + R"(","cmd":"fetch_kline"})", small + 1, false},
      {"not json", small + 1, false},
      // Short messages of every kind come in; what they are is read later.
      {R"({"cmd":"plugin:app|version","args":{"junk":")", small, true},
      {R"({"cmd":"set_tray_title","args":{"junk":")", small, true},
      {"not json", small, true},
  };
  for (const auto& c : cases) {
    // The admission ends with each round, so the lengths do not add up and the waiting cap plays
    // no part in these cases.
    const auto admission = runtime->admit_message(c.units, c.head);
    EXPECT_EQ(admission.ticket != nullptr, c.admitted) << c.head.substr(0, 60) << " " << c.units;
    if (!c.admitted) {
      EXPECT_EQ(admission.refusal, framework::too_large_for_window_thread());
    }
  }
  EXPECT_EQ(framework::too_large_for_window_thread(),
            "invalid bridge message: larger than 256 KiB for a command that runs on the window's thread");

  // The same holds for a whole message handed over without its admission.
  const auto sized = [](const std::string& cmd, std::size_t units) {
    // The message with an empty value is measured first, so the padding brings the whole to
    // exactly the requested size; units must not be less than that frame.
    const std::string frame = R"({"cmd":")" + cmd + R"(","args":{"v":""}})";
    return R"({"cmd":")" + cmd + R"(","args":{"v":")" + std::string(units - frame.size(), 'x') + "\"}}";
  };
  EXPECT_EQ(platform.call(*runtime, "main", sized("plugin:app|version", small + 1))->dump(),
            R"({"ok":false,"error":"invalid bridge message: larger than 256 KiB for a command that runs on the window's thread"})");
  EXPECT_EQ(platform.call(*runtime, "main", sized("set_tray_title", small + 1))->dump(),
            R"({"ok":false,"error":"invalid bridge message: larger than 256 KiB for a command that runs on the window's thread"})");
  // The refusals came before the handler was reached.
  EXPECT_EQ(handled, 0);
  // The same length passes for the command with its own thread, and its handler answers null.
  EXPECT_EQ(platform.call(*runtime, "main", sized("fetch_kline", small + 1))->dump(), R"({"ok":true,"value":null})");
  EXPECT_EQ(platform.call(*runtime, "main", sized("plugin:app|version", small))->dump(),
            R"({"ok":true,"value":"1.8.6"})");
  // The framework answers the plugin command itself, so the handler has run once, for fetch_kline.
  EXPECT_EQ(handled, 1);
  // Refused and answered messages alike leave nothing in the count.
  EXPECT_EQ(runtime->waiting_message_text(), 0u);
}

}  // namespace
