// The updater and process plugins as the page calls them, against an HTTPS
// fake update host, installing into a temporary folder.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "fakes/http_fake.hpp"
#include "framework/builder.hpp"
#include "framework/plugins.hpp"
#include "framework/recording_backend.hpp"
#include "framework/update/minisign.hpp"
#include "framework/test_context.hpp"
#include "update/signer.hpp"

namespace {

using json = nlohmann::ordered_json;
namespace fs = std::filesystem;
using tavelund::fakes::HttpFake;

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Bytes that do not compress, so the archive is as large as its content.
std::string noise(std::size_t n) {
  std::string out(n, '\0');
  std::uint32_t x = 2463534242u;
  // A xorshift generator that stores the low 8 bits of each state. The fixed start value gives the
  // same bytes on every run, and it must not be 0, since shifts and xors of 0 stay 0.
  for (auto& c : out) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    c = static_cast<char>(x);
  }
  return out;
}

// Holds a fake host, a recording platform and a runtime whose updater installs over exe. Tests
// publish a release, invoke a plugin command as the page would, and then look at the reply, the
// recorded events and the folder. The runtime is declared after the fake and the platform, so it
// is destroyed before them.
struct Updater : ::testing::Test {
  HttpFake fake{fs::path(::testing::TempDir()) / "no-routes", 0, /*tls=*/true};
  testing_support::RecordingBackend platform;
  std::unique_ptr<framework::Runtime> runtime;
  update_testing::KeyPair keys = update_testing::generate_key_pair();
  fs::path dir = fs::path(::testing::TempDir()) / ("updater-" + std::to_string(::getpid()));
  // Built from dir, which must stay declared above it. The plugin receives this path in build, so
  // a test that changes it has to build again.
  fs::path exe = dir / "tavelund";
  const std::string old_bytes = "#!/bin/sh\necho old\n";
  const std::string new_bytes = "#!/bin/sh\necho new\n";

  void SetUp() override {
    fs::remove_all(dir);
    fs::create_directories(dir);
    { std::ofstream(exe, std::ios::binary) << old_bytes; }
    fs::permissions(exe, fs::perms(0755));
    build(fake.base_url());
  }
  void TearDown() override { fs::remove_all(dir); }

  // May be called again within a test to change the host, the limit or the path; the fake and its
  // routes stay as they are.
  void build(const std::string& host, std::size_t max_bytes = 1 << 20) {
    app_config::Settings settings;
    settings.values["updater.host"] = host;
    framework::Builder builder;
    builder.plugin(framework::updater_plugin({update_testing::public_key_base64(keys),
                                              HttpFake::tls_ca_file().string(), exe, max_bytes}));
    // Destroys the old runtime first. With the assignment alone, the new one would be built on the
    // same platform while the old one still existed.
    runtime.reset();
    runtime = builder.build_runtime(platform.backend(), testing_support::test_context(settings), {"/x/tavelund"});
    runtime->on_ready();
  }

  // Serves a manifest for `version` and an archive (signed by `signer`).
  void publish(const std::string& version, const std::string& archive, const update_testing::KeyPair& signer) {
    // The signature field is the base64 of the whole signature text, whose own lines are base64
    // too. A signer other than keys gives a release that the configured key must refuse.
    json manifest = {{"version", version}, {"notes", "新版本说明"}, {"pub_date", "2026-12-01T00:00:00Z"},
                     {"platforms", {{"linux-x86_64", {{"url", fake.base_url() + "/releases/tavelund.tar.gz"},
                                                       {"signature", framework::update::base64_encode(
                                                                         update_testing::sign(archive, signer))}}}}}};
    // Newer routes answer first; the latest archive route is "archive".
    const std::string n = std::to_string(++published);
    fake.add_route({.name = "manifest" + n, .service = "update", .path = "/releases/latest.json",
                    .headers = {{"Content-Type", "application/json"}}, .body = manifest.dump()});
    fake.add_route({.name = "archive" + n, .service = "update", .path = "/releases/tavelund.tar.gz", .body = archive});
    latest_archive = "archive" + n;
  }
  int published = 0;
  std::string latest_archive;
  std::string archive_of(const std::string& bytes) { return update_testing::tar_gz({{"tavelund", bytes, ""}}); }

  // Invokes and waits for the answer, which comes from the task pool.
  json invoke(const std::string& cmd, const json& args = json::object()) {
    // Shared with the callback, so an answer that comes after the wait has been given up still has
    // somewhere to go.
    auto answer = std::make_shared<std::optional<json>>();
    runtime->on_message("main", true, json{{"cmd", cmd}, {"args", args}}.dump(),
                        [answer](json envelope) { *answer = std::move(envelope); });
    for (int i = 0; i < 3000 && !*answer; ++i) {  // 30 s at least: generous for a loaded machine
      // Posted work runs here, on the test's thread. The answer is read without a lock, which
      // relies on the callback running on this thread as well.
      platform.run_posted();
      if (!*answer) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // One more round runs what was still queued when the answer came, so that recorded events are
    // in place for the caller.
    platform.run_posted();
    // A timeout gives JSON null in place of an envelope.
    return answer->value_or(json());
  }
  std::vector<json> progress() const {
    std::vector<json> out;
    // Matches the channel name that the tests pass in their arguments, so the two must be changed
    // together. The order of arrival is kept.
    for (const auto& e : platform.events) if (e.event == "updater:progress:1") out.push_back(e.payload);
    return out;
  }
};

TEST_F(Updater, ChecksTheManifestAndOffersOnlyANewerVersion) {
  publish("1.9.0", archive_of(new_bytes), keys);
  // Comparing the dumped text also fixes the order of the keys, which ordered_json preserves.
  EXPECT_EQ(invoke("plugin:updater|check").dump(),
            R"({"ok":true,"value":{"version":"1.9.0","currentVersion":"1.8.6","notes":"新版本说明","pubDate":"2026-12-01T00:00:00Z"}})");
  // The same version, an older one, and a pre-release, which ranks below 1.8.6 itself.
  for (const char* version : {"1.8.6", "1.8.5", "1.8.6-rc.1"}) {
    fake.clear_overrides();
    publish(version, archive_of(new_bytes), keys);
    EXPECT_EQ(invoke("plugin:updater|check").dump(), R"({"ok":true,"value":null})") << version;
    // The install command has to refuse on its own, whatever the check said: the check answers
    // null as a success, the install an error.
    const auto reply = invoke("plugin:updater|download_and_install", {{"channel", "updater:progress:1"}});
    EXPECT_NE(reply["error"].get<std::string>().find("is not newer than the running version 1.8.6"), std::string::npos)
        << reply;
  }
  EXPECT_EQ(read_file(exe), old_bytes);
}

TEST_F(Updater, InstallsASignedUpdateAndStreamsItsProgress) {
  // 614,400 bytes of content, below the limit of 1,048,576 that build sets by default.
  const std::string big(600 * 1024, 'z');
  const std::string archive = archive_of(new_bytes + "#" + big);
  publish("1.9.0", archive, keys);
  EXPECT_EQ(invoke("plugin:updater|download_and_install", {{"channel", "updater:progress:1"}}).dump(),
            R"({"ok":true,"value":{"version":"1.9.0"}})");
  EXPECT_EQ(read_file(exe), new_bytes + "#" + big);
  EXPECT_EQ(::access(exe.c_str(), X_OK), 0);

  const auto events = progress();
  // Started, at least one Progress and Finished.
  ASSERT_GE(events.size(), 3u);
  // The length announced is that of the compressed archive, not of the executable inside.
  EXPECT_EQ(events.front().dump(), R"({"event":"Started","data":{"contentLength":)" + std::to_string(archive.size()) + "}}");
  EXPECT_EQ(events.back().dump(), R"({"event":"Finished","data":{}})");
  std::size_t sum = 0;
  // Skips the first and last events: with 5 events, i runs over 1, 2 and 3.
  for (std::size_t i = 1; i + 1 < events.size(); ++i) {
    EXPECT_EQ(events[i]["event"], "Progress");
    sum += events[i]["data"]["chunkLength"].get<std::size_t>();
  }
  EXPECT_EQ(sum, archive.size());
  for (const auto& e : platform.events) EXPECT_EQ(e.label, "main") << "progress goes to the caller only";
}

TEST_F(Updater, EveryBadDownloadFailsWithItsTextAndLeavesTheExecutableAlone) {
  const auto other = update_testing::generate_key_pair();
  std::string flipped = archive_of(new_bytes);
  struct Case {
    const char* what;
    std::function<void()> arrange;
    const char* says;
  };
  // Each arrange step runs later, in the loop. The oversize and second-entry archives carry a
  // valid signature, so the signature cannot be what refuses them. The oversize one holds 3 MiB of
  // noise against a limit of 1 MiB, and since noise does not shrink, the download itself is over
  // the limit too.
  const std::vector<Case> cases = {
      {"flipped byte",
       [&] {
         const std::string good = archive_of(new_bytes);
         publish("1.9.0", good, keys);
         std::string bad = good;
         // Flips one bit in the middle of the served body while the manifest keeps the signature
         // of the good archive.
         bad[bad.size() / 2] ^= 0x01;
         fake.set_override(latest_archive, {.body = bad});
       },
       "invalid signature"},
      {"another key", [&] { publish("1.9.0", archive_of(new_bytes), other); }, "another key"},
      {"oversize", [&] { publish("1.9.0", archive_of(noise(3 << 20)), keys); },
       "too large"},
      {"second entry",
       [&] {
         publish("1.9.0", update_testing::tar_gz({{"tavelund", new_bytes, ""}, {"evil", "x", ""}}), keys);
       },
       "more than one entry"},
      {"archive missing", [&] { publish("1.9.0", archive_of(new_bytes), keys); fake.set_override(latest_archive, {.status = 404}); },
       "404"},
  };
  for (const auto& c : cases) {
    fake.clear_overrides();
    c.arrange();
    const auto reply = invoke("plugin:updater|download_and_install", {{"channel", "updater:progress:1"}});
    // Has to stop the test on a success, because the next line reads an error text that would not
    // be there.
    ASSERT_EQ(reply["ok"], false) << c.what;
    EXPECT_NE(reply["error"].get<std::string>().find(c.says), std::string::npos) << c.what << ": " << reply;
    EXPECT_EQ(read_file(exe), old_bytes) << c.what;
    // The old executable is the folder's one file; a leftover download or staging folder would
    // raise the count.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1) << c.what;
  }
}

TEST_F(Updater, AnInstallFolderThatCannotTakeTheFileIsSaidBeforeAnythingIsFetched) {
  publish("1.9.0", archive_of(new_bytes), keys);
  exe = dir / "not-there" / "tavelund";
  // Needed because the running plugin still has the previous path.
  build(fake.base_url());
  const auto reply = invoke("plugin:updater|download_and_install");
  EXPECT_NE(reply["error"].get<std::string>().find("is not writable"), std::string::npos) << reply;
  // The archive route saw no request, so the folder is tested before the download. Requests for
  // the manifest are not checked.
  EXPECT_TRUE(fake.hits_for(latest_archive).empty());
  // Reads the original path, since exe now points into the folder that does not exist.
  EXPECT_EQ(read_file(dir / "tavelund"), old_bytes);
}

TEST_F(Updater, InsecureOrUnreachableHostsFailTheCheck) {
  // The same port with plain http. Both commands must refuse with the fixed text because of the
  // scheme.
  build("http://127.0.0.1:" + std::to_string(fake.port()));
  EXPECT_EQ(invoke("plugin:updater|check")["error"], framework::kInsecureUpdaterEndpoint);
  EXPECT_EQ(invoke("plugin:updater|download_and_install")["error"], framework::kInsecureUpdaterEndpoint);
  // The fake's certificate is trusted only through the CA file: a host name
  // it does not carry fails the certificate check.
  build("https://127.0.0.2:" + std::to_string(fake.port()));
  // The scheme is https this time, so the failure comes from the connection and not from the
  // address rule.
  EXPECT_NE(invoke("plugin:updater|check")["error"].get<std::string>().find("network error"), std::string::npos);
  EXPECT_EQ(read_file(exe), old_bytes);
}

TEST_F(Updater, OneInstallationAtATime) {
  publish("1.9.0", archive_of(new_bytes), keys);
  // Holds the first download open for 400 ms, so that the second request arrives while the first
  // is still under way.
  fake.set_override(latest_archive, {.delay_before_headers = std::chrono::milliseconds(400)});
  auto first = std::make_shared<std::optional<json>>();
  // Sent directly because invoke would wait for the answer, and the two installs would then run
  // one after the other.
  runtime->on_message("main", true, R"({"cmd":"plugin:updater|download_and_install","args":{}})",
                      [first](json envelope) { *first = std::move(envelope); });
  // This wait also runs posted work, so the first answer may already arrive during it; the loop
  // below then ends at once.
  EXPECT_EQ(invoke("plugin:updater|download_and_install")["error"], "an update is already being installed");
  for (int i = 0; i < 3000 && !*first; ++i) {
    platform.run_posted();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(*first);
  EXPECT_EQ((**first)["ok"], true) << **first;
  // The refused second call must not have disturbed the first installation.
  EXPECT_EQ(read_file(exe), new_bytes);
}

}  // namespace
