// Sign-in paths of the fake account service: password and SMS sign-in,
// registration, SMS codes (always "123456"), password reset, phone binding,
// the session check and the activity ping.

#include <regex>

#include "fakes/account_fake.hpp"

namespace tavelund::fakes::account {
namespace {

// Accepts 11 digits: a 1, then 3 to 9, then nine more. 13800138000 passes, 12800138000 does not.
// The pattern is static so that it is compiled once.
bool valid_phone(const std::string& phone) {
  static const std::regex pattern("^1[3-9][0-9]{9}$");
  return std::regex_match(phone, pattern);
}

// A missing key, a value that is not text and a body that is not an object all read as empty text,
// so handlers can pass on any body, even null. The key is looked up before it is indexed because
// const operator[] has no answer for a missing one.
std::string text_of(const Json& body, const char* key) {
  if (!body.is_object() || !body.contains(key) || !body[key].is_string()) return {};
  return body[key].get<std::string>();
}

// The reply of every successful sign-in: {user, session, needs_phone_binding}.
Reply signed_in(State& state, const User& user, const Session& session) {
  Reply reply;
  reply.body["user"] = user.to_json();
  Json s;
  s["access_token"] = session.token;
  s["expires_at"] = session.expires_at;
  s["token_type"] = "bearer";
  reply.body["session"] = std::move(s);
  reply.body["needs_phone_binding"] = user.needs_phone_binding();
  reply.body["trace_id"] = state.trace_id();
  return reply;
}

// The check helpers answer nothing when the value passes and a ready error reply when it fails.
// Handlers return the first failure, so the order of their checks decides which error a client
// sees.
std::optional<Reply> check_phone(State& state, const std::string& phone) {
  if (!valid_phone(phone)) return error_reply(state, 400, "AUTH_PHONE_INVALID", "请输入正确的 11 位手机号");
  return std::nullopt;
}

// The code is compared with a constant, not with anything /auth/sms/send recorded, so tests can
// use it without asking for a code first, and more than once.
std::optional<Reply> check_code(State& state, const std::string& code) {
  if (code != kSmsCode) return error_reply(state, 400, "AUTH_SMS_CODE_INVALID", "验证码错误或已过期");
  return std::nullopt;
}

// size() counts bytes, not characters: 6 to 72 bytes pass, so two Chinese characters of three
// UTF-8 bytes each are just long enough.
std::optional<Reply> check_password(State& state, const std::string& password) {
  if (password.size() < 6) return error_reply(state, 400, "AUTH_PASSWORD_TOO_SHORT", "密码至少 6 位");
  if (password.size() > 72) return error_reply(state, 400, "AUTH_PASSWORD_TOO_LONG", "密码过长");
  return std::nullopt;
}

void install(Routes& routes) {
  routes.add("POST", "/auth/login", Access::open, [](Call& call) {
    const auto phone = text_of(call.body, "phone");
    User* user = call.state.user_by_phone(phone);
    // An unknown phone and a wrong password get the same 401, so the reply does not tell which was
    // wrong.
    if (!user || user->password != text_of(call.body, "password")) {
      return error_reply(call.state, 401, "AUTH_INVALID_CREDENTIALS", "手机号或密码错误");
    }
    return signed_in(call.state, *user, call.state.open_session(*user));
  });

  routes.add("POST", "/auth/login-sms", Access::open, [](Call& call) {
    const auto phone = text_of(call.body, "phone");
    if (auto bad = check_phone(call.state, phone)) return *bad;
    if (auto bad = check_code(call.state, text_of(call.body, "code"))) return *bad;
    // The account is looked up after the code check, so an unregistered phone with a wrong code
    // gets 400, and 404 only with the right one.
    User* user = call.state.user_by_phone(phone);
    if (!user) return error_reply(call.state, 404, "AUTH_PHONE_NOT_FOUND", "该手机号尚未注册");
    return signed_in(call.state, *user, call.state.open_session(*user));
  });

  routes.add("POST", "/auth/register", Access::open, [](Call& call) {
    const auto phone = text_of(call.body, "phone");
    const auto password = text_of(call.body, "password");
    if (auto bad = check_phone(call.state, phone)) return *bad;
    if (auto bad = check_code(call.state, text_of(call.body, "code"))) return *bad;
    if (auto bad = check_password(call.state, password)) return *bad;
    if (call.state.user_by_phone(phone)) {
      return error_reply(call.state, 409, "AUTH_PHONE_EXISTS", "该手机号已注册，请直接登录");
    }
    // State keeps its users in a vector, so a reference to one holds only until another is added;
    // this one is used at once.
    User& user = call.state.add_user(phone, password);
    return signed_in(call.state, user, call.state.open_session(user));
  });

  // No message goes out and nothing is stored. The cooldown is only reported: a second request
  // within the 60 seconds is answered the same way.
  routes.add("POST", "/auth/sms/send", Access::open, [](Call& call) {
    const auto phone = text_of(call.body, "phone");
    const auto scene = text_of(call.body, "scene");
    if (auto bad = check_phone(call.state, phone)) return *bad;
    if (scene != "login" && scene != "register" && scene != "reset" && scene != "bind") {
      return error_reply(call.state, 400, "AUTH_SMS_SCENE_INVALID", "不支持的验证码用途");
    }
    // Only register and reset look at whether the phone is taken. For login and bind the matching
    // route reports that later, when the code is handed in.
    if (scene == "register" && call.state.user_by_phone(phone)) {
      return error_reply(call.state, 409, "AUTH_PHONE_EXISTS", "该手机号已注册，请直接登录");
    }
    if (scene == "reset" && !call.state.user_by_phone(phone)) {
      return error_reply(call.state, 404, "AUTH_PHONE_NOT_FOUND", "该手机号尚未注册");
    }
    Reply reply;
    reply.body["ok"] = true;
    reply.body["cooldown_seconds"] = 60;
    reply.body["trace_id"] = call.state.trace_id();
    return reply;
  });

  routes.add("POST", "/auth/reset-password", Access::open, [](Call& call) {
    const auto phone = text_of(call.body, "phone");
    // The key is newPassword, unlike the other routes: a body with "password" instead reads as
    // empty and ends in AUTH_PASSWORD_TOO_SHORT once phone and code pass.
    const auto password = text_of(call.body, "newPassword");
    if (auto bad = check_phone(call.state, phone)) return *bad;
    if (auto bad = check_code(call.state, text_of(call.body, "code"))) return *bad;
    if (auto bad = check_password(call.state, password)) return *bad;
    User* user = call.state.user_by_phone(phone);
    if (!user) return error_reply(call.state, 404, "AUTH_PHONE_NOT_FOUND", "该手机号尚未注册");
    // The reply below carries no session, so the client signs in afterwards with the new password.
    user->password = password;
    Reply reply;
    reply.body["ok"] = true;
    reply.body["trace_id"] = call.state.trace_id();
    return reply;
  });

  routes.add("POST", "/auth/bind-phone", Access::signed_in, [](Call& call) {
    const auto phone = text_of(call.body, "phone");
    if (auto bad = check_phone(call.state, phone)) return *bad;
    if (auto bad = check_code(call.state, text_of(call.body, "code"))) return *bad;
    // Checked before the search for other owners, so a user who sends the number already bound to
    // them gets AUTH_PHONE_ALREADY_BOUND, not AUTH_PHONE_EXISTS.
    if (call.user->phone) return error_reply(call.state, 409, "AUTH_PHONE_ALREADY_BOUND", "该账号已绑定手机号");
    if (call.state.user_by_phone(phone)) {
      return error_reply(call.state, 409, "AUTH_PHONE_EXISTS", "该手机号已被其他账号使用");
    }
    call.user->phone = phone;
    // Answers with the session the request came in on, so the client's token and expiry stay as
    // they were, while needs_phone_binding is now false.
    return signed_in(call.state, *call.user, *call.session);
  });

  routes.add("GET", "/auth/me", Access::signed_in, [](Call& call) {
    Reply reply;
    reply.body["user"] = call.user->to_json();
    reply.body["needs_phone_binding"] = call.user->needs_phone_binding();
    reply.body["trace_id"] = call.state.trace_id();
    return reply;
  });

  // Changes no state. What a client learns is whether its token still holds, since
  // Access::signed_in turns a bad one away with 401 before the handler runs.
  routes.add("POST", "/auth/activity", Access::signed_in, [](Call&) {
    Reply reply;
    reply.body["ok"] = true;
    return reply;
  });

  // Admitted by the request proxy's whitelist; the service treats them as
  // the older names of login and register.
  routes.add("POST", "/auth/signin", Access::open, [](Call& call) {
    // Repeats the rule of /auth/login in its own handler, so a change to one has to be made in the
    // other.
    User* user = call.state.user_by_phone(text_of(call.body, "phone"));
    if (!user || user->password != text_of(call.body, "password")) {
      return error_reply(call.state, 401, "AUTH_INVALID_CREDENTIALS", "手机号或密码错误");
    }
    return signed_in(call.state, *user, call.state.open_session(*user));
  });
  // Answers 410 whatever the body holds and makes no account.
  routes.add("POST", "/auth/signup", Access::open, [](Call& call) {
    return error_reply(call.state, 410, "AUTH_SIGNUP_RETIRED", "请使用短信验证注册");
  });
}

// The value is never read; its initialiser does the registering, before any account service is
// made in main. Nothing refers to this object file by name, so it has to be linked in explicitly.
const bool registered = register_account_routes("auth", install);

}  // namespace
}  // namespace tavelund::fakes::account
