// Start at login as an XDG autostart entry,
// $XDG_CONFIG_HOME/autostart/<application id>.desktop, written atomically.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include <glib.h>

#include "framework/plugins.hpp"
#include "framework/runtime.hpp"
#include "framework/update/installed.hpp"

namespace framework {
namespace {

namespace fs = std::filesystem;

fs::path config_home(const AutostartOptions& options) {
  if (!options.config_home.empty()) return options.config_home;
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg && fs::path(xdg).is_absolute()) return xdg;
  if (const char* home = std::getenv("HOME"); home && *home) return fs::path(home) / ".config";
  return {};
}

// The installed file, not the running image: after an update the entry
// starts the new version, as the restart does.
fs::path executable(const AutostartOptions& options) {
  if (!options.executable.empty()) return options.executable;
  return update::installed_executable();
}

// One argument of an Exec line, as the desktop entry format reads it back
// whole: quoted, with the characters special inside quotes escaped; then
// the string-level escapes of the backslash, line break, tab and carriage
// return; and '%' doubled (field codes).
std::string exec_argument(const std::string& arg) {
  std::string quoted = "\"";
  for (char c : arg) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  std::string out;
  for (char c : quoted) {
    if (c == '\\') out += "\\\\";
    else if (c == '\n') out += "\\n";
    else if (c == '\t') out += "\\t";
    else if (c == '\r') out += "\\r";
    else if (c == '%') out += "%%";
    else out += c;
  }
  return out;
}

// Whether an argument can go into an entry at all: a desktop entry is UTF-8
// and its values hold no control character but those the escapes write. A
// '%' is written as the format says, yet GLib's reader looks the program up
// with it still doubled and drops the entry.
bool entry_can_hold(const std::string& arg) {
  if (arg.find('%') != std::string::npos) return false;
  if (!g_utf8_validate(arg.data(), static_cast<gssize>(arg.size()), nullptr)) return false;
  for (const unsigned char c : arg) {
    if ((c < 0x20 && c != '\n' && c != '\t' && c != '\r') || c == 0x7f) return false;
  }
  return true;
}

void write_atomically(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  const fs::path temp = path.parent_path() / ("." + path.filename().string() + ".tmp-" + std::to_string(::getpid()));
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("cannot write " + temp.string());
    out << text;
    out.flush();
    if (!out) throw std::runtime_error("cannot write " + temp.string());
  }
  if (FILE* f = std::fopen(temp.c_str(), "rb")) {
    ::fsync(fileno(f));
    std::fclose(f);
  }
  std::error_code ec;
  fs::rename(temp, path, ec);
  if (ec) {
    fs::remove(temp, ec);
    throw std::runtime_error("cannot write " + path.string());
  }
}

}  // namespace

fs::path autostart_entry_path(const AutostartOptions& options, const std::string& identifier) {
  const fs::path home = config_home(options);
  if (home.empty()) return {};
  return home / "autostart" / (identifier + ".desktop");
}

std::string autostart_entry_text(const AutostartOptions& options, const std::string& name) {
  std::string exec = exec_argument(executable(options).string());
  for (const auto& arg : options.args) exec += " " + exec_argument(arg);
  std::string safe_name;
  for (char c : name) safe_name += (c == '\n' || c == '\r') ? ' ' : c;
  return "[Desktop Entry]\nType=Application\nVersion=1.0\nName=" + safe_name + "\nExec=" + exec +
         "\nTerminal=false\nX-GNOME-Autostart-enabled=true\n";
}

Plugin autostart_plugin(AutostartOptions options) {
  return {"autostart",
          [options](Runtime& runtime, const PluginCall& call, CommandResponder responder) {
            const auto& ctx = runtime.context();
            const fs::path path = autostart_entry_path(options, ctx.identifier);
            if (path.empty()) return responder.reject("start at login unavailable: no configuration folder");
            std::error_code ec;
            if (call.command == "is_enabled") return responder.resolve(fs::exists(path, ec));
            if (call.command == "enable") {
              const std::string exe = executable(options).string();
              if (exe.empty()) return responder.reject("start at login unavailable: executable unknown");
              bool writable = entry_can_hold(exe);
              for (const auto& arg : options.args) writable = writable && entry_can_hold(arg);
              if (!writable) {
                return responder.reject(
                    "start at login unavailable: the command it starts holds a %, a control character or text "
                    "that is not UTF-8, which a desktop entry cannot hold");
              }
              try {
                write_atomically(path, autostart_entry_text(options, runtime.display_name()));
              } catch (const std::exception& error) {
                return responder.reject(std::string("failed to enable start at login: ") + error.what());
              }
              return responder.resolve(nullptr);
            }
            if (call.command == "disable") {
              fs::remove(path, ec);
              if (ec) return responder.reject("failed to disable start at login: " + ec.message());
              return responder.resolve(nullptr);
            }
            responder.reject("Command " + call.full_name + " not found");
          },
          {}};
}

}  // namespace framework
