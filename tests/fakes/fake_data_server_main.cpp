// fake-data-server: serves every route file of tests/fakes/routes on
// 127.0.0.1 for end-to-end tests and demonstrations.
//
//   fake-data-server [--port N] [--routes DIR] [--settings-out FILE] [--demo]
//
// Prints the port on the first line of standard output, then serves until
// SIGINT or SIGTERM. --settings-out writes a Tavelund settings file that
// points every host the route files declare at this server; with --demo the
// quote and K-line hosts go to generated data for any code instead.

#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>

#include <nlohmann/json.hpp>

#include "fakes/demo_market.hpp"
#include "fakes/http_fake.hpp"

namespace {

int usage() {
  std::fprintf(stderr, "usage: fake-data-server [--port N] [--routes DIR] [--settings-out FILE] [--demo]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  int port = 0;
  std::filesystem::path routes = tavelund::fakes::HttpFake::default_routes_dir();
  std::string settings_out;
  bool demo = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if ((arg == "--port" || arg == "--routes" || arg == "--settings-out") && i + 1 >= argc) return usage();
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
    } else if (arg == "--demo") {
      demo = true;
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

  try {
    tavelund::fakes::HttpFake fake(routes, port);
    if (!settings_out.empty()) {
      nlohmann::ordered_json doc = nlohmann::ordered_json::object();
      for (const auto& [key, value] : fake.settings().values) doc[key] = value;
      if (demo) {
        for (const auto& [key, value] : tavelund::fakes::demo_market_settings(fake.base_url())) doc[key] = value;
      }
      const auto tmp = settings_out + ".tmp";
      {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out << doc.dump(2) << "\n";
        if (!out) throw std::runtime_error("cannot write " + settings_out);
      }
      std::filesystem::rename(tmp, settings_out);
    }
    std::cout << fake.port() << std::endl;
    int signal = 0;
    sigwait(&stop, &signal);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "fake-data-server: %s\n", e.what());
    return 1;
  }
  return 0;
}
