// tdx-fake-server as a process: default records, faults switched from its
// standard input, a settings file, a clean stop.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "tdx_client/quotes.hpp"

namespace {

// Runs the server as a child process over two pipes: to_ feeds its standard input, from_ reads its
// standard output. Commands and answers pair up line by line, so each answer must be read before
// the next command is sent.
class TdxFakeProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    int in[2], out[2];
    ASSERT_EQ(pipe(in), 0);
    ASSERT_EQ(pipe(out), 0);
    pid_ = fork();
    ASSERT_GE(pid_, 0);
    if (pid_ == 0) {
      dup2(in[0], STDIN_FILENO);
      dup2(out[1], STDOUT_FILENO);
      // The child drops its spare pipe ends. If it kept in[1], its standard input would never end,
      // even after the parent closed its side.
      close(in[0]);
      close(in[1]);
      close(out[0]);
      close(out[1]);
      execl(TDX_FAKE_SERVER, TDX_FAKE_SERVER, "--compress", "--settings-out", settings_.c_str(), nullptr);
      // Reached when execl fails; _exit skips the exit handlers and stdio buffers copied from the
      // test process.
      _exit(127);
    }
    close(in[0]);
    // With this copy closed, a child that dies gives end of file in line() instead of a read that
    // waits forever.
    close(out[1]);
    to_ = fdopen(in[1], "w");
    from_ = fdopen(out[0], "r");
    // The server prints its port after it listens and has written the settings file, so this read
    // also waits for both. If the child died, the line is empty and stoi throws.
    port_ = std::stoi(line());
  }
  void TearDown() override {
    // The check on pid_ matters: kill with -1 would signal every process this user may signal.
    if (pid_ > 0 && kill(pid_, SIGKILL) == 0) waitpid(pid_, nullptr, 0);
    if (to_) fclose(to_);
    if (from_) fclose(from_);
    std::filesystem::remove(settings_);
  }

  std::string line() {
    char buffer[256] = {0};
    if (!fgets(buffer, sizeof buffer, from_)) return "";
    std::string text(buffer);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
  }
  std::string command(const std::string& text) {
    std::fprintf(to_, "%s\n", text.c_str());
    // A stream on a pipe is buffered; without the flush the command would stay here while line()
    // waits for its answer.
    std::fflush(to_);
    return line();
  }
  tdx_client::Result<std::vector<tdx_client::Quote>> quotes() {
    // Generous: the fake is another process, which a loaded machine may run late.
    tdx_client::TdxClient client("127.0.0.1:" + std::to_string(port_), std::chrono::milliseconds(2000));
    using R = tdx_client::Result<std::vector<tdx_client::Quote>>;
    if (auto connected = client.connect(); !connected) return R::failure(connected.error());
    return client.get_quotes({{tdx_client::kMarketShanghai, "600519"}});
  }

  std::filesystem::path settings_ =
      std::filesystem::temp_directory_path() / ("tdx-fake-" + std::to_string(getpid()) + ".json");
  pid_t pid_ = -1;
  FILE* to_ = nullptr;
  FILE* from_ = nullptr;
  int port_ = 0;
};

}  // namespace

TEST_F(TdxFakeProcess, ServesItsRecordsAndTakesFaultsFromStandardInput) {
  std::ifstream in(settings_);
  EXPECT_EQ(nlohmann::json::parse(in)["stock.tdx.server"], "127.0.0.1:" + std::to_string(port_));

  auto served = quotes();
  ASSERT_TRUE(served.ok()) << served.error();
  // One code was asked for and three records come back, because the fake sends its whole list
  // whatever the request names.
  ASSERT_EQ(served.value().size(), 3u);
  EXPECT_EQ(served.value()[0].code, "600519");
  EXPECT_DOUBLE_EQ(served.value()[0].price, 1688.0);
  EXPECT_DOUBLE_EQ(served.value()[0].last_close, 1683.0);

  EXPECT_EQ(command("mode reset-on-quotes"), "ok");
  EXPECT_FALSE(quotes().ok());
  EXPECT_EQ(command("mode stall-on-quotes"), "ok");
  EXPECT_FALSE(quotes().ok());  // the client's own time limit ends it
  EXPECT_EQ(command("mode sometimes"), "error: unknown mode sometimes");
  EXPECT_EQ(command("mode normal"), "ok");
  EXPECT_TRUE(quotes().ok());

  kill(pid_, SIGTERM);
  int status = 0;
  waitpid(pid_, &status, 0);
  // The child is already reaped, so TearDown must not signal this id again.
  pid_ = -1;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}
