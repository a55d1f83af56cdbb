// tdx-fake-server: the TDX quote server fake as a process, for end-to-end
// tests and demonstrations.
//
//   tdx-fake-server [--port N] [--records FILE] [--mode MODE] [--compress] [--settings-out FILE]
//
// Prints its port on the first line of standard output and serves until
// SIGINT or SIGTERM. MODE is one of normal, stall-on-setup, stall-on-quotes,
// reset-on-quotes, truncate-quotes, garbage-quotes. Lines read from standard
// input change it at run time: "mode MODE", "compress on|off",
// "records FILE"; each is answered "ok" or "error: ...".
// --settings-out writes a Tavelund settings file pointing "stock.tdx.server"
// at it.

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "fakes/http_fake.hpp"
#include "fakes/tdx_fake_server.hpp"

namespace {

using tavelund::fakes::TdxFakeRecord;
using tavelund::fakes::TdxFakeServer;

int usage() {
  std::fprintf(stderr,
               "usage: tdx-fake-server [--port N] [--records FILE] [--mode MODE] [--compress] [--settings-out FILE]\n");
  return 2;
}

std::optional<TdxFakeServer::Mode> mode_named(const std::string& name) {
  static const std::map<std::string, TdxFakeServer::Mode> modes = {
      {"normal", TdxFakeServer::Mode::Normal},
      {"stall-on-setup", TdxFakeServer::Mode::StallOnSetup},
      {"stall-on-quotes", TdxFakeServer::Mode::StallOnQuotes},
      {"reset-on-quotes", TdxFakeServer::Mode::ResetOnQuotes},
      {"truncate-quotes", TdxFakeServer::Mode::TruncateQuotes},
      {"garbage-quotes", TdxFakeServer::Mode::GarbageQuotes},
  };
  const auto it = modes.find(name);
  if (it == modes.end()) return std::nullopt;
  return it->second;
}

// {"records": [{market, code, price, lastClose, open, high, low, volume, amount}]}
std::vector<TdxFakeRecord> read_records(const std::filesystem::path& file) {
  std::ifstream in(file);
  if (!in) throw std::runtime_error("cannot read " + file.string());
  const auto doc = nlohmann::json::parse(in);
  std::vector<TdxFakeRecord> out;
  for (const auto& r : doc.at("records")) {
    TdxFakeRecord record;
    record.market = r.at("market").get<std::uint8_t>();
    record.code = r.at("code").get<std::string>();
    record.price = r.at("price").get<std::int64_t>();
    record.last_close = r.value("lastClose", std::int64_t{0});
    record.open = r.value("open", std::int64_t{0});
    record.high = r.value("high", std::int64_t{0});
    record.low = r.value("low", std::int64_t{0});
    record.volume = r.value("volume", std::int64_t{0});
    record.amount = r.value("amount", 0.0f);
    out.push_back(std::move(record));
  }
  return out;
}

// One control line; the answer is printed.
std::string run_control_line(TdxFakeServer& server, const std::string& line) {
  const auto space = line.find(' ');
  const std::string verb = line.substr(0, space);
  const std::string value = space == std::string::npos ? "" : line.substr(space + 1);
  if (verb == "mode") {
    const auto mode = mode_named(value);
    if (!mode) return "error: unknown mode " + value;
    server.set_mode(*mode);
  } else if (verb == "compress") {
    if (value != "on" && value != "off") return "error: compress on or off";
    server.set_compress(value == "on");
  } else if (verb == "records") {
    try {
      server.set_records(read_records(value));
    } catch (const std::exception& e) {
      return std::string("error: ") + e.what();
    }
  } else {
    return "error: unknown command " + verb;
  }
  return "ok";
}

}  // namespace

int main(int argc, char** argv) {
  int port = 0;
  std::filesystem::path records = tavelund::fakes::HttpFake::default_fixtures_dir() / "tdx" / "quotes.json";
  TdxFakeServer::Mode mode = TdxFakeServer::Mode::Normal;
  bool compress = false;
  std::string settings_out;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool takes_value = arg == "--port" || arg == "--records" || arg == "--mode" || arg == "--settings-out";
    if (takes_value && i + 1 >= argc) return usage();
    if (arg == "--port") {
      try {
        port = std::stoi(argv[++i]);
      } catch (...) {
        return usage();
      }
      if (port < 0 || port > 65535) return usage();
    } else if (arg == "--records") {
      records = argv[++i];
    } else if (arg == "--mode") {
      const auto named = mode_named(argv[++i]);
      if (!named) return usage();
      mode = *named;
    } else if (arg == "--compress") {
      compress = true;
    } else if (arg == "--settings-out") {
      settings_out = argv[++i];
    } else {
      return usage();
    }
  }

  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  try {
    TdxFakeServer server(static_cast<std::uint16_t>(port));
    server.set_records(read_records(records));
    server.set_mode(mode);
    server.set_compress(compress);
    if (!settings_out.empty()) {
      const auto tmp = settings_out + ".tmp";
      {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out << nlohmann::json{{"stock.tdx.server", server.address()}}.dump(2) << "\n";
        if (!out) throw std::runtime_error("cannot write " + settings_out);
      }
      std::filesystem::rename(tmp, settings_out);
    }
    std::cout << server.port() << std::endl;
    // Control lines until standard input ends; serving goes on after that.
    std::thread([&server] {
      std::string line;
      while (std::getline(std::cin, line)) {
        if (!line.empty()) std::cout << run_control_line(server, line) << std::endl;
      }
    }).detach();
    int signal = 0;
    sigwait(&stop, &signal);
    server.stop();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tdx-fake-server: %s\n", e.what());
    return 1;
  }
  return 0;
}
