// Faults from route files and from the control route, as a client sees them.

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "fakes/http_fake.hpp"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using tavelund::fakes::HttpFake;

// A routes folder of its own with one file, removed afterwards.
class FaultRoutes : public ::testing::Test {
 protected:
  // The temporary stream closes at the end of its statement, so the file is complete before a fake
  // reads it. A second call in the same test replaces the file.
  void write(const std::vector<json>& routes) {
    std::filesystem::create_directories(dir_ / "routes");
    std::ofstream(dir_ / "routes" / "faults.json") << json{{"service", "faults"}, {"routes", json(routes)}}.dump();
  }
  // A null fault leaves the member out altogether. The body is ten different digits, so a cut
  // answer shows exactly where it stopped.
  static json route(const std::string& name, json fault) {
    json r = {{"name", name}, {"path", "/faults/" + name}, {"headers", {{"Content-Type", "text/plain"}}},
              {"body", "0123456789"}};
    if (!fault.is_null()) r["fault"] = std::move(fault);
    return r;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // The process id keeps test processes that run at the same time out of each other's folder.
  std::filesystem::path dir_ = std::filesystem::temp_directory_path() / ("route-faults-" + std::to_string(getpid()));
};

TEST_F(FaultRoutes, RouteFilesCarryDelayStallResetChunkedAndTruncate) {
  write({route("plain", nullptr), route("slow", {{"delayMs", 300}}), route("stalled", {{"stallMs", 200}}),
         route("reset", {{"drop", "reset"}}), route("closed", {{"drop", "close"}}),
         route("chunked", {{"chunked", 3}}), route("cut", {{"truncate", 4}}),
         route("unavailable", {{"status", 503}, {"body", "busy"}, {"headers", {{"Retry-After", "1"}}}})});
  HttpFake fake(dir_ / "routes");
  httplib::Client client("127.0.0.1", fake.port());
  client.set_read_timeout(3s);

  // The clock starts before the request, so the measured time includes the wait for the headers.
  // Checking just a lower bound keeps a slow machine from failing the test.
  auto started = std::chrono::steady_clock::now();
  auto slow = client.Get("/faults/slow");
  ASSERT_TRUE(slow);
  EXPECT_GE(std::chrono::steady_clock::now() - started, 300ms);
  EXPECT_EQ(slow->body, "0123456789");

  auto chunked = client.Get("/faults/chunked");
  ASSERT_TRUE(chunked);
  // The client joins the chunks again, so the body alone would not show the fault; the two header
  // checks below do.
  EXPECT_EQ(chunked->body, "0123456789");
  EXPECT_EQ(chunked->get_header_value("Transfer-Encoding"), "chunked");
  EXPECT_FALSE(chunked->has_header("Content-Length"));

  auto unavailable = client.Get("/faults/unavailable");
  ASSERT_TRUE(unavailable);
  EXPECT_EQ(unavailable->status, 503);
  EXPECT_EQ(unavailable->body, "busy");
  EXPECT_EQ(unavailable->get_header_value("Retry-After"), "1");

  // Cut, stalled, reset and closed answers never reach the client whole.
  for (const char* path : {"/faults/cut", "/faults/stalled", "/faults/reset", "/faults/closed"}) {
    EXPECT_FALSE(client.Get(path)) << path;
  }
  // A whole answer after four broken ones shows that the fake still serves and that the client can
  // go on.
  EXPECT_TRUE(client.Get("/faults/plain"));
}

TEST_F(FaultRoutes, TruncatedBodyStopsAfterItsBytes) {
  write({route("cut", {{"truncate", 4}})});
  HttpFake fake(dir_ / "routes");
  httplib::Client client("127.0.0.1", fake.port());
  std::string received;
  // A failed result carries no response to inspect, so the receiver collects the bytes as they
  // arrive. It returns true throughout, which leaves the cut, not the receiver, as the cause of
  // the failure.
  auto res = client.Get("/faults/cut", [&](const char* data, size_t n) {
    received.append(data, n);
    return true;
  });
  EXPECT_FALSE(res);
  // With truncate 4, the first four of the ten digits arrive.
  EXPECT_EQ(received, "0123");
}

TEST_F(FaultRoutes, ABadFaultNamesItsRoute) {
  write({route("odd", {{"stallMs", "long"}})});
  try {
    HttpFake fake(dir_ / "routes");
    // FAIL() returns from the test without throwing, so the handler below sees just what the
    // constructor threw.
    FAIL() << "loaded";
  } catch (const std::runtime_error& e) {
    // The end of the message is what millis() throws; the file and route in front of it tell the
    // author of a route file where to look.
    EXPECT_EQ(std::string(e.what()), "faults.json: route odd: fault member stallMs must be a whole number of milliseconds");
  }
  // This replaces the first file, so the unknown member is now the sole reason to throw.
  write({route("odd", {{"sometimes", true}})});
  EXPECT_THROW(HttpFake(dir_ / "routes"), std::runtime_error);
}

// The steps share one fake and build on each other: the faults set first are listed, survive a
// refused change, and are then deleted one by name and the rest together.
TEST_F(FaultRoutes, ControlRouteSetsListsAndForgetsFaultsAtRunTime) {
  // The 4000 ms delay is far above the 2000 ms limit checked below, so an answer that still used
  // the file's fault could not pass.
  write({route("plain", nullptr), route("slow", {{"delayMs", 4000}})});
  HttpFake fake(dir_ / "routes");
  httplib::Client client("127.0.0.1", fake.port());
  const auto post = [&](const json& body) { return client.Post("/_fake/faults", body.dump(), "application/json"); };

  auto set = post({{"route", "plain"}, {"fault", {{"status", 502}}}});
  ASSERT_TRUE(set);
  EXPECT_EQ(set->status, 200);
  EXPECT_EQ(json::parse(set->body), (json{{"route", "plain"}, {"fault", {{"status", 502}}}}));
  EXPECT_EQ(client.Get("/faults/plain")->status, 502);
  // A control fault replaces the file's own: "slow" answers at once.
  ASSERT_EQ(post({{"route", "slow"}, {"fault", json::object()}})->status, 200);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(client.Get("/faults/slow")->status, 200);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2000ms);  // half the file's delay

  // "slow" is listed with an empty object: an empty fault is stored as a fault of its own and is
  // not the same as having none.
  EXPECT_EQ(json::parse(client.Get("/_fake/faults")->body)["faults"],
            (json{{"plain", {{"status", 502}}}, {"slow", json::object()}}));
  EXPECT_EQ(post({{"route", "nowhere"}})->status, 404);
  const auto refused = post({{"route", "plain"}, {"fault", {{"drop", "maybe"}}}});
  EXPECT_EQ(refused->status, 400);
  // The text is the one route_fault_from_json() throws, passed on to the caller.
  EXPECT_EQ(json::parse(refused->body)["error"], "fault member drop must be \"reset\" or \"close\"");
  EXPECT_EQ(client.Get("/faults/plain")->status, 502);  // a refused change changes nothing

  // With a route in the query one fault goes; without it, as below, all of them go.
  ASSERT_EQ(client.Delete("/_fake/faults?route=plain")->status, 200);
  EXPECT_EQ(client.Get("/faults/plain")->status, 200);
  ASSERT_EQ(client.Delete("/_fake/faults")->status, 200);
  EXPECT_EQ(json::parse(client.Get("/_fake/faults")->body)["faults"], json::object());
  // Control requests are not hits.
  for (const auto& hit : fake.hits()) EXPECT_NE(hit.path, "/_fake/faults");
}

}  // namespace
