#pragma once
// Test fixture for the account service's route modules: the fake in process,
// a client signed in as the demo user, and one call for its JSON routes.

#include <string>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "fakes/account_fake.hpp"
#include "fakes/http_fake.hpp"

namespace tavelund::fakes {

struct SignedInAccount : ::testing::Test {
  HttpFake fake;
  httplib::Client client{"127.0.0.1", fake.port()};
  std::string token;

  void SetUp() override {
    const auto body =
        nlohmann::json{{"phone", account::kDemoPhone}, {"password", account::kDemoPassword}}.dump();
    auto res = client.Post("/api/auth/login", body, "application/json");
    ASSERT_TRUE(res) << "the fake did not answer the sign-in";
    token = nlohmann::json::parse(res->body)["session"]["access_token"];
  }

  httplib::Headers auth() const { return {{"Authorization", "Bearer " + token}}; }

  // One route under /api with the demo user's token: GET, PUT, PATCH, DELETE,
  // else POST. Null when nothing came back; the status goes to `status`.
  nlohmann::json call(const std::string& method, const std::string& path, const nlohmann::json& body = nullptr,
                      int* status = nullptr) {
    const std::string text = body.is_null() ? "" : body.dump();
    const std::string at = "/api" + path;
    httplib::Result res = method == "GET"      ? client.Get(at, auth())
                          : method == "PUT"    ? client.Put(at, auth(), text, "application/json")
                          : method == "PATCH"  ? client.Patch(at, auth(), text, "application/json")
                          : method == "DELETE" ? client.Delete(at, auth())
                                               : client.Post(at, auth(), text, "application/json");
    if (!res) return nullptr;
    if (status) *status = res->status;
    return nlohmann::json::parse(res->body, nullptr, false);
  }
};

}  // namespace tavelund::fakes
