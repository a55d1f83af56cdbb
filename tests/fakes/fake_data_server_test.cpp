/*
 * Runs the fake-data-server program as a child process and checks it from outside: its port line,
 * its settings file, its HTTP and HTTPS answers and how it ends on a signal. Server starts the
 * child, waits for the port line and parses the settings; the tests then talk to the port or to
 * addresses taken from those settings. One test forks the program by itself, since it must signal
 * it before any port is printed.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "app_config/setting_registry.hpp"

namespace {

// fake-data-server as a process, killed when the check is over.
struct Server {
  std::filesystem::path settings_file;
  // Positive while there is a child to reap; stop() sets it back to -1.
  pid_t pid = -1;
  FILE* out = nullptr;
  int port = 0;
  nlohmann::json settings;

  // Starts the program with its settings file first and the caller's arguments after it, and
  // returns once the port is known.
  explicit Server(std::vector<std::string> args) {
    settings_file = std::filesystem::temp_directory_path() /
                    ("fake-data-server-" + std::to_string(getpid()) + "-" + std::to_string(counter()++) + ".json");
    args.insert(args.begin(), {FAKE_DATA_SERVER, "--settings-out", settings_file.string()});
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) throw std::runtime_error("pipe");
    pid = fork();
    if (pid == 0) {
      dup2(pipe_fds[1], STDOUT_FILENO);
      close(pipe_fds[0]);
      close(pipe_fds[1]);
      std::vector<char*> argv;
      for (auto& arg : args) argv.push_back(arg.data());
      argv.push_back(nullptr);
      execv(FAKE_DATA_SERVER, argv.data());
      // Reached only when execv fails. _exit skips the parent's exit handlers and buffers copied
      // by fork; the parent then reads end of file and reports no port line.
      _exit(127);
    }
    // The parent must drop its copy of the write end, or fgets would wait forever on a child that
    // died without printing.
    close(pipe_fds[1]);
    out = fdopen(pipe_fds[0], "r");
    char line[64] = {0};
    // The server writes the settings file before it prints the port, so once this line arrives the
    // file is complete and can be parsed.
    if (fgets(line, sizeof line, out) == nullptr) throw std::runtime_error("no port line");
    port = std::atoi(line);
    std::ifstream in(settings_file);
    settings = nlohmann::json::parse(in);
  }

  // SIGTERM; the exit status.
  int stop() {
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    // The child is reaped and its number may be reused, so the destructor must not signal it.
    pid = -1;
    return status;
  }

  ~Server() {
    // SIGKILL covers a test that ended early without stop(); waiting afterwards leaves no zombie.
    if (pid > 0 && kill(pid, SIGKILL) == 0) waitpid(pid, nullptr, 0);
    if (out) fclose(out);
    // A killed server leaves what it made beside the settings file (the demo's certificate).
    std::error_code ignored;
    std::filesystem::remove(settings_file, ignored);
    std::filesystem::remove_all(settings_file.string() + ".tls", ignored);
  }

  // Numbers the servers of this process, so each one gets its own settings file beside the process
  // id.
  static int& counter() {
    static int n = 0;
    return n;
  }
};

TEST(FakeDataServer, PrintsItsPortWritesSettingsAndStopsOnTerm) {
  Server server({});
  ASSERT_GT(server.port, 0);
  EXPECT_EQ(server.settings.value("account.base_url", ""), "http://127.0.0.1:" + std::to_string(server.port) + "/api");

  httplib::Client client("127.0.0.1", server.port);
  const auto res = client.Get("/samples/json?secid=1.600519");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  // Faults are switched at run time through the control route.
  const auto set = client.Post("/_fake/faults", R"({"route":"samples.json-by-query","fault":{"status":503}})",
                               "application/json");
  ASSERT_TRUE(set);
  EXPECT_EQ(set->status, 200);
  // The same request that gave 200 now gives the status set by the fault.
  EXPECT_EQ(client.Get("/samples/json?secid=1.600519")->status, 503);

  // Exit status 0 shows that the server waited for SIGTERM and left normally, rather than being
  // ended by it.
  const int status = server.stop();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// A stop that comes while a large kept state is read ends the server by
// that signal, at once, rather than once the read is over.
TEST(FakeDataServer, AStopWhileTheKeptStateIsReadEndsItAtOnce) {
  const auto state = std::filesystem::temp_directory_path() / ("fake-data-server-state-" + std::to_string(getpid()));
  {
    std::ofstream out(state);
    out << R"({"core": {"users": [)";
    for (int i = 0; i < 400000; ++i) {
      out << R"({"id": "u-)" << i << R"(", "phone": "139)" << i << R"(", "email": "u@t", "password": "secret1"}, )";
    }
    // The last user has no comma after it, which closes the list as valid JSON after the loop's
    // trailing commas.
    out << R"({"id": "u-demo", "phone": "13800138000", "email": "d@t", "password": "secret1"}]}, "modules": {}})";
  }
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = ::open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    execl(FAKE_DATA_SERVER, FAKE_DATA_SERVER, "--state", state.c_str(), nullptr);
    _exit(127);
  }
  // Time for the child to start and get into the read. A signal that lands earlier, before the
  // server blocks it, ends it in the same way.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
  // Ended by the signal, not by an exit status: the server unblocks SIGTERM while it reads the
  // state.
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
  std::filesystem::remove(state);
}

// The settings the app starts with: every key known, every value valid, so
// the start prints no warning.
void expect_clean_settings(const nlohmann::json& file) {
  app_config::Settings settings;
  for (const auto& [key, value] : file.items()) settings.values[key] = value.get<std::string>();
  std::vector<std::string> warnings;
  // Both a throw and a returned warning fail the check.
  EXPECT_NO_THROW(warnings = app_config::check_settings(settings));
  EXPECT_EQ(warnings, std::vector<std::string>{});
}

// Every service address of the registry, each on loopback: a start with the
// file reaches nothing beyond the machine.
void expect_every_address_on_loopback(const nlohmann::json& file) {
  for (const auto& entry : app_config::setting_registry()) {
    const std::string key(entry.key);
    // These two kinds hold no address. Any other kind is checked, so a kind added to the registry
    // is covered unless it is listed here.
    if (entry.kind == app_config::SettingKind::file || entry.kind == app_config::SettingKind::client_token) continue;
    ASSERT_TRUE(file.contains(key)) << key;
    const std::string value = file[key];
    const auto host = value.find("://") == std::string::npos ? 0 : value.find("://") + 3;
    EXPECT_EQ(value.substr(host, 10), "127.0.0.1:") << key << " = " << value;
  }
}

TEST(FakeDataServer, EverySettingItWritesIsOneTheAppKnowsAndEveryAddressIsOnLoopback) {
  for (const auto& args : {std::vector<std::string>{}, std::vector<std::string>{"--tls"},
                           std::vector<std::string>{"--demo"}}) {
    Server server(args);
    SCOPED_TRACE(args.empty() ? "plain" : args[0]);
    expect_clean_settings(server.settings);
    expect_every_address_on_loopback(server.settings);
  }
  // What nothing serves is refused at once, not left to time out.
  Server demo({"--demo"});
  const std::string tdx = demo.settings["stock.tdx.server"];
  httplib::Client client("127.0.0.1", std::stoi(tdx.substr(tdx.find(':') + 1)));
  client.set_connection_timeout(std::chrono::seconds(10));
  const auto res = client.Get("/");
  ASSERT_FALSE(res);
  // A time-out has an error code of its own in httplib, so this one tells a refusal from a slow
  // failure.
  EXPECT_EQ(res.error(), httplib::Error::Connection);
}

TEST(FakeDataServer, TheDemoServesItsMarketOverHttpsWithTheCertificateItMade) {
  Server server({"--demo"});
  const auto ca_file = server.settings.value("tls.ca_file", "");
  ASSERT_TRUE(std::filesystem::is_regular_file(ca_file)) << ca_file;
  const std::string quotes = server.settings.value("market.eastmoney.push2_base", "");
  ASSERT_TRUE(quotes.starts_with("https://127.0.0.1:")) << quotes;
  for (const char* key : {"market.eastmoney.fund_api_base", "market.eastmoney.fund_archive_base", "updater.host"}) {
    EXPECT_TRUE(server.settings.value(key, "").starts_with("https://127.0.0.1:")) << key;
  }

  const int secure_port = std::stoi(quotes.substr(std::string("https://127.0.0.1:").size()));
  // The path part of the address, from "/demo" on, goes in front of each market request.
  const std::string prefix = quotes.substr(quotes.find("/demo"));
  httplib::SSLClient secure("127.0.0.1", secure_port);
  // Trusts what the settings name, as a client started with them would, so a wrong certificate or
  // host name fails the request.
  secure.set_ca_cert_path(ca_file.c_str());
  secure.enable_server_certificate_verification(true);
  const auto quote = secure.Get(prefix + "/api/qt/ulist.np/get?secids=1.510300");
  ASSERT_TRUE(quote) << httplib::to_string(quote.error());
  EXPECT_EQ(nlohmann::json::parse(quote->body)["data"]["diff"][0]["f14"], "沪深300ETF");

  // The update host offers the version that runs: nothing newer.
  const std::string update = server.settings.value("updater.host", "");
  const auto manifest = secure.Get(update.substr(update.find("/demo")) + "/releases/latest.json");
  ASSERT_TRUE(manifest);
  // Compared with the app's own configuration, so a new version number needs no change here.
  std::ifstream app(std::filesystem::path(TAVELUND_FAKES_DIR) / ".." / ".." / "config" / "app.json");
  EXPECT_EQ(nlohmann::json::parse(manifest->body)["version"], nlohmann::json::parse(app)["version"]);

  // The remote configuration turns price alerts on.
  httplib::Client plain("127.0.0.1", server.port);
  const auto flags = plain.Get("/api/feature-flags");
  ASSERT_TRUE(flags);
  bool alerts = false;
  const auto remote = nlohmann::json::parse(flags->body);
  for (const auto& flag : remote["flags"]) {
    // A missing flag leaves alerts false and fails the check below.
    if (flag["key"] == "features.priceAlert.enabled") alerts = flag["value"] == true;
  }
  EXPECT_TRUE(alerts);

  const int status = server.stop();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  // A normal stop removes the certificate folder, which is why this test calls stop() and does not
  // leave the child to the destructor.
  EXPECT_FALSE(std::filesystem::exists(ca_file));
}

}  // namespace
