/*
 * Decides from the application id whether this start is the demo's, and words the refusal when a
 * registered address lies beyond loopback. The refusal does not look at the id, so asking
 * started_as_demo first is left to the caller. Its text ends with the command that starts the demo
 * afresh, built from the login command's words.
 */
#include "app_config/demo_start.hpp"

#include "app_config/app_home.hpp"
#include "app_config/builtin_config.hpp"
#include "app_config/context.hpp"
#include "app_config/setting_registry.hpp"

namespace app_config {
namespace {

// A word as a POSIX shell reads it back: as it stands when it holds only
// characters no shell treats specially, else in single quotes.
std::string shell_word(std::string_view word) {
  // An empty word needs quotes too, or it would vanish from the line.
  const bool plain = !word.empty() && word.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                                             "0123456789_@%+=:,./-") == std::string_view::npos;
  if (plain) return std::string(word);
  std::string quoted = "'";
  // Nothing can be escaped inside single quotes, so a quote closes them, stands in double quotes
  // and reopens them: it's becomes 'it'"'"'s'.
  for (const char c : word) quoted += c == '\'' ? std::string("'\"'\"'") : std::string(1, c);
  return quoted + "'";
}

}  // namespace

bool is_demo_identifier(std::string_view id) {
  constexpr std::string_view kDemo = ".demo";
  // The strict comparison refuses a bare ".demo", which has nothing before its last element.
  return id.size() > kDemo.size() && id.substr(id.size() - kDemo.size()) == kDemo;
}

bool started_as_demo() {
  const AppConfig config = parse_app_config(builtin_config_texts().at("app"), kUpdateHostDefault);
  return is_demo_identifier(application_id(config.identifier));
}

std::string demo_afresh_command() {
  const std::vector<std::string> command = login_command();
  if (command.empty()) return "scripts/launch --demo --reset";
  std::string line;
  for (const auto& word : command) line += shell_word(word) + " ";
  return line + "--reset";
}

std::optional<std::string> demo_settings_refusal(const Settings& settings, const std::filesystem::path& path) {
  const SettingEntry* beyond = first_address_beyond_loopback(settings);
  if (!beyond) return std::nullopt;
  const std::string key(beyond->key);
  const std::string file = quoted_setting_text(path.string());
  const std::string value = quoted_setting_text(settings.as_written(key, beyond->fallback));
  const std::string where = settings.values.contains(key)
                                ? "its settings " + file + " name " + key + " " + value + ", which lies"
                                : "its settings " + file + " leave out " + key + ", whose built-in " + value + " lies";
  // Shell quoting leaves control characters as they are, so the command is escaped again to keep
  // the message on one line.
  return "demo: " + where + " beyond this machine; " + line_safe_text(demo_afresh_command()) +
         " starts the demo afresh";
}

}  // namespace app_config
