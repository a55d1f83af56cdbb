#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include <httplib.h>
#include <nlohmann/json.hpp>

namespace {

TEST(FakeDataServer, PrintsItsPortWritesSettingsAndStopsOnTerm) {
  const auto settings_file = std::filesystem::temp_directory_path() /
                             ("fake-data-server-" + std::to_string(getpid()) + ".json");
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    dup2(out[1], STDOUT_FILENO);
    close(out[0]);
    close(out[1]);
    execl(FAKE_DATA_SERVER, FAKE_DATA_SERVER, "--settings-out", settings_file.c_str(), nullptr);
    _exit(127);
  }
  close(out[1]);
  // Never leave the server running when a check below fails.
  struct Reaper {
    pid_t pid;
    ~Reaper() {
      if (pid > 0 && kill(pid, SIGKILL) == 0) waitpid(pid, nullptr, 0);
    }
  } reaper{pid};
  FILE* stream = fdopen(out[0], "r");
  char line[64] = {0};
  ASSERT_NE(fgets(line, sizeof line, stream), nullptr);
  const int port = std::atoi(line);
  ASSERT_GT(port, 0);

  std::ifstream in(settings_file);
  const auto settings = nlohmann::json::parse(in);
  EXPECT_EQ(settings.value("samples.base", ""), "http://127.0.0.1:" + std::to_string(port) + "/samples");

  httplib::Client client("127.0.0.1", port);
  const auto res = client.Get("/samples/json?secid=1.600519");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  // Faults are switched at run time through the control route.
  const auto set = client.Post("/_fake/faults", R"({"route":"samples.json-by-query","fault":{"status":503}})",
                               "application/json");
  ASSERT_TRUE(set);
  EXPECT_EQ(set->status, 200);
  EXPECT_EQ(client.Get("/samples/json?secid=1.600519")->status, 503);

  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
  reaper.pid = 0;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  fclose(stream);
  std::filesystem::remove(settings_file);
}

}  // namespace
