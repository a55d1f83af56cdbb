// fake-data-server: serves every route file of tests/fakes/routes on
// 127.0.0.1 for end-to-end tests and demonstrations.
//
//   fake-data-server [--port N] [--routes DIR] [--settings-out FILE] [--state FILE] [--demo] [--tls]
//
// Prints the port on the first line of standard output, then serves until
// SIGINT or SIGTERM. --settings-out writes a Tavelund settings file that
// points every host the route files declare at this server and every other
// service address of the app's settings registry at a loopback port that
// this server holds and never listens on (refused at once: the TDX server,
// which the demo never offers, and the update host outside the demo), so a
// start with that file reaches nothing beyond the machine. --demo adds one
// generated market (demo_market.hpp) on a second, HTTPS listener with a
// certificate made at start, sends the Eastmoney market, fund and update
// hosts there, trusts that certificate through tls.ca_file, turns price
// alerts on in the remote configuration and fills each user's anomaly feed
// with the market's own moves of the watched stocks. --tls serves HTTPS with the
// loopback test certificate and adds the tls.ca_file setting that trusts it
// (for checks that accept only https addresses). --state keeps the account
// service's state (users, sessions, cloud lists, alerts, AI conversations) in
// FILE between runs: read at start when it exists, written soon after each
// change and at the stop; a FILE it cannot use (not JSON, not a file, nested
// too deep) ends the start with exit status 3 and one line. SIGINT and SIGTERM end it at once
// while it reads FILE.

#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "fakes/account_fake.hpp"
#include "fakes/demo_market.hpp"
#include "fakes/demo_tls.hpp"
#include "fakes/http_fake.hpp"

namespace {

// The exit status of a start refused for its --state file (scripts/launch tells it apart).
constexpr int kExitKeptStateUnusable = 3;

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_atomically(const std::string& path, const std::string& text) {
  const auto tmp = path + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) throw std::runtime_error("cannot write " + path);
  }
  std::filesystem::rename(tmp, path);
}

int usage() {
  std::fprintf(stderr, "usage: fake-data-server [--port N] [--routes DIR] [--settings-out FILE] [--state FILE] [--demo] [--tls]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  int port = 0;
  std::filesystem::path routes = tavelund::fakes::HttpFake::default_routes_dir();
  std::string settings_out;
  std::string state_file;
  bool demo = false;
  bool tls = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if ((arg == "--port" || arg == "--routes" || arg == "--settings-out" || arg == "--state") && i + 1 >= argc) {
      return usage();
    }
    if (arg == "--port") {
      try {
        port = std::stoi(argv[++i]);
      } catch (...) {
        return usage();
      }
      if (port < 0 || port > 65535) return usage();
    } else if (arg == "--routes") {
      routes = argv[++i];
    } else if (arg == "--settings-out") {
      settings_out = argv[++i];
    } else if (arg == "--state") {
      state_file = argv[++i];
    } else if (arg == "--demo") {
      demo = true;
    } else if (arg == "--tls") {
      tls = true;
    } else {
      return usage();
    }
  }

  // Block the stop signals before any thread starts, then wait for them.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  // The demo's certificate lives beside the settings file, or in a folder of its own.
  const std::filesystem::path tls_dir =
      settings_out.empty() ? std::filesystem::temp_directory_path() / ("fake-data-server-" + std::to_string(getpid()))
                           : std::filesystem::path(settings_out + ".tls");
  try {
    tavelund::fakes::HttpFake fake(routes, port, tls);
    if (!state_file.empty()) {
      // A stop while the kept state is read ends the process at once, as
      // the signals would without this server: however long the read takes,
      // whoever started it can end it. Every other thread keeps them blocked.
      pthread_sigmask(SIG_UNBLOCK, &stop, nullptr);
      tavelund::fakes::account::account_service(fake)->keep_state_in(state_file);
      pthread_sigmask(SIG_BLOCK, &stop, nullptr);
    }
    std::unique_ptr<tavelund::fakes::HttpFake> market;
    if (demo) {
      market = std::make_unique<tavelund::fakes::HttpFake>(routes, 0,
                                                           tavelund::fakes::make_loopback_certificate(tls_dir));
      tavelund::fakes::install_demo_feature_flags(fake);
      tavelund::fakes::install_demo_anomalies(fake);
    }
    if (!settings_out.empty()) {
      nlohmann::ordered_json doc = nlohmann::ordered_json::object();
      for (const auto& [key, value] : fake.settings().values) doc[key] = value;
      if (demo) {
        for (const auto& [key, value] : tavelund::fakes::demo_market_settings(market->base_url())) doc[key] = value;
        // One CA file trusts both listeners when the first speaks TLS too.
        std::string trusted = read_text(tls_dir / "loopback.crt");
        if (tls) trusted += read_text(tavelund::fakes::HttpFake::tls_ca_file());
        write_atomically((tls_dir / "trusted.pem").string(), trusted);
        doc["tls.ca_file"] = (tls_dir / "trusted.pem").string();
      } else if (tls) {
        doc["tls.ca_file"] = tavelund::fakes::HttpFake::tls_ca_file().string();
      }
      write_atomically(settings_out, doc.dump(2) + "\n");
    }
    std::cout << fake.port() << std::endl;
    int signal = 0;
    sigwait(&stop, &signal);
  } catch (const tavelund::fakes::account::KeptStateError& e) {
    std::fprintf(stderr, "fake-data-server: %s\n", e.what());
    return kExitKeptStateUnusable;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "fake-data-server: %s\n", e.what());
    std::error_code ignored;
    if (demo) std::filesystem::remove_all(tls_dir, ignored);
    return 1;
  }
  std::error_code ignored;
  if (demo) std::filesystem::remove_all(tls_dir, ignored);
  return 0;
}
