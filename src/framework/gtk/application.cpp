// Application lifecycle: the GtkApplication, start-up and activation, the
// automation session, the loop's posting and exit, restart and link opening.

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "framework/gtk/display_backend.hpp"
#include "framework/gtk/gtk_app.hpp"
#include "framework/session_bus.hpp"
#include "framework/plugins.hpp"
#include "framework/private_folder.hpp"
#include "framework/startup_failure.hpp"

namespace framework::gtk {
namespace {

std::vector<std::string> to_args(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) args.emplace_back(argv[i] ? argv[i] : "");
  return args;
}

bool has_arg(int argc, char** argv, const char* wanted) {
  for (int i = 1; i < argc; ++i) {
    if (argv[i] && std::strcmp(argv[i], wanted) == 0) return true;
  }
  return false;
}

gboolean run_posted(gpointer data) {
  auto* task = static_cast<std::function<void()>*>(data);
  try {
    (*task)();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "[framework] a main-thread task failed: %s\n", error.what());
  }
  return G_SOURCE_REMOVE;
}

void free_posted(gpointer data) { delete static_cast<std::function<void()>*>(data); }

// Lets pages load from the context's own loopback hosts that present one of
// the named certificates (the support image of a local update host).
void trust_page_certificates(WebKitWebContext* web, const Context& context) {
  if (context.page_certificates_file.empty() || context.page_certificate_hosts.empty()) return;
  GError* error = nullptr;
  GList* certificates = g_tls_certificate_list_new_from_file(context.page_certificates_file.c_str(), &error);
  if (error) {
    std::fprintf(stderr, "[framework] pages cannot use the certificates of %s: %s\n",
                 context.page_certificates_file.c_str(), error->message);
    g_error_free(error);
    return;
  }
  for (GList* item = certificates; item; item = item->next) {
    for (const auto& host : context.page_certificate_hosts) {
      webkit_web_context_allow_tls_certificate_for_host(web, G_TLS_CERTIFICATE(item->data), host.c_str());
    }
  }
  g_list_free_full(certificates, g_object_unref);
}

}  // namespace

bool on_our_scheme(const char* uri) {
  if (!uri) return false;
  const std::string_view text(uri);
  return text == kOrigin || text.rfind(root_prefix(), 0) == 0;
}

const std::string& root_prefix() {
  static const std::string prefix = std::string(kOrigin) + "/";
  return prefix;
}

GtkApp::GtkApp(Builder& builder, Context context, int argc, char** argv) : argc_(argc), argv_(argv) {
  // Automation only when the driver started us that way; otherwise the
  // inspector variables must not reach the web context.
  const char* inspector = std::getenv("WEBKIT_INSPECTOR_SERVER");
  automation_ = has_arg(argc, argv, "--automation") && inspector && *inspector;
  if (!automation_) {
    ::unsetenv("WEBKIT_INSPECTOR_SERVER");
    ::unsetenv("WEBKIT_INSPECTOR_HTTP_SERVER");
  }
  set_page_engine_environment();
  set_input_module_environment();
  prefer_x_display();
  if (!gtk_init_check(nullptr, nullptr)) {
    throw std::runtime_error("cannot open a display (is DISPLAY set?)");
  }
  const std::string identifier = context.identifier;
  GApplicationFlags flags = automation_ ? G_APPLICATION_NON_UNIQUE : G_APPLICATION_DEFAULT_FLAGS;
  gtk_app_ = gtk_application_new(identifier.c_str(), flags);
  if (!gtk_app_) throw std::runtime_error("invalid application identifier " + identifier);
  g_set_application_name(context.package.name.c_str());

  runtime_ = builder.build_runtime(make_backend(), std::move(context), to_args(argc, argv));
  g_signal_connect_swapped(gtk_app_, "startup", CALLBACK(+[](GtkApp* self) { self->on_startup(); }), this);
  g_signal_connect_swapped(gtk_app_, "activate", CALLBACK(+[](GtkApp* self) { self->on_activate(); }), this);
}

GtkApp::~GtkApp() {
  windows_.clear();
  runtime_.reset();
  if (web_context_) g_object_unref(web_context_);
  if (gtk_app_) g_object_unref(gtk_app_);
}

int GtkApp::run(RunEventHandler handler) {
  runtime_->set_run_event_handler(std::move(handler));
  // GApplication sees the program name only: the shell reads its arguments
  // itself (exact "--hidden"), and any other argument must start the
  // application as usual rather than end it with a usage text.
  const int status = g_application_run(G_APPLICATION(gtk_app_), argc_ > 0 ? 1 : 0, argv_);
  if (status != 0) return status;
  runtime_->on_run_event(RunEvent::Exit);
  return requested_exit_;
}

void GtkApp::on_startup() {
  // The bus closing the application's own session connection must not end
  // the process. The app's D-Bus services use a connection of their own,
  // which comes back with the bus.
  if (GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(gtk_app_))) {
    g_dbus_connection_set_exit_on_close(bus, FALSE);
  }
  start_session_bus();
  if (!automation_) keep_instance_name(G_APPLICATION(gtk_app_));
  // One persistent store for every window: local storage survives restarts.
  const Context& context = runtime_->context();
  const std::string cache_home = context.cache_home.empty() ? g_get_user_cache_dir() : context.cache_home;
  const std::string cache = cache_home + "/" + context.identifier;
  // The store holds the account session's token: only its owner may enter,
  // also when an earlier version made the folder with wider rights, and no
  // folder of it is reached through a link. Its folders are made below the
  // application's home (its data folder too) or below the desktop's data
  // folder, which is the user's as it stands.
  std::string base;
  try {
    if (context.data_home.empty()) {
      const std::string desktop_data = g_get_user_data_dir();
      g_mkdir_with_parents(desktop_data.c_str(), 0700);
      base = make_private_folders(desktop_data, {context.identifier});
    } else {
      const std::filesystem::path data_home(context.data_home);
      base = make_private_folders(data_home.parent_path().string(), {data_home.filename().string(), context.identifier});
    }
  } catch (const std::exception& error) {
    end_failed_start(std::string("tavelund: cannot start: the page store cannot be made: ") + error.what());
  }
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", base.c_str(), "base-cache-directory", cache.c_str(), nullptr);
  WebKitMemoryPressureSettings* pressure = page_memory_check_settings();
  web_context_ = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data,
                                                 "memory-pressure-settings", pressure, nullptr));
  webkit_memory_pressure_settings_free(pressure);
  g_object_unref(data);
  pace_page_engine_allocator(web_context_, runtime_->context().identifier);
  trust_page_certificates(web_context_, runtime_->context());
  webkit_web_context_register_uri_scheme(web_context_, kScheme, serve_scheme, runtime_.get(), nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
  if (automation_) watch_automation();
}

void GtkApp::on_activate() {
  if (!activated_) {
    activated_ = true;
    try {
      runtime_->on_ready();
    } catch (const std::exception& error) {
      end_failed_start(std::string("tavelund: the setup hook failed: ") + error.what());
    } catch (...) {
      end_failed_start("tavelund: the setup hook failed");
    }
    return;
  }
  // A second launch (or any later activation) is the reopen event.
  runtime_->on_run_event(RunEvent::Reopen);
}

Backend GtkApp::make_backend() {
  Backend b;
  add_lifecycle(b);
  add_window_operations(b);
  add_monitors(b);
  add_bridge(b);
  add_notifications(b);
  b.window_abilities = display_window_abilities;
  return b;
}

void GtkApp::add_lifecycle(Backend& b) {
  b.post = [](std::function<void()> task) {
    g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, new std::function<void()>(std::move(task)), free_posted);
  };
  b.quit = [this](int code) {
    requested_exit_ = code;
    runtime_->on_run_event(RunEvent::ExitRequested);
    g_application_quit(G_APPLICATION(gtk_app_));
  };
  b.restart = [](const std::filesystem::path& executable, const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    drop_page_engine_environment();
    drop_input_module_environment();
    ::execv(executable.c_str(), argv.data());
    const int error = errno;
    set_page_engine_environment();
    set_input_module_environment();
    return base::Result<void>::fail(std::strerror(error));
  };
  b.launch_uri = [](const std::string& uri) {
    GError* error = nullptr;
    GAppLaunchContext* launch = g_app_launch_context_new();
    keep_page_engine_settings_out(launch);
    keep_input_module_settings_out(launch);
    const bool launched = g_app_info_launch_default_for_uri(uri.c_str(), launch, &error);
    g_object_unref(launch);
    if (launched) return base::Result<void>::ok();
    std::string message = error ? error->message : "unknown error";
    if (error) g_error_free(error);
    return base::Result<void>::fail(std::move(message));
  };
}

}  // namespace framework::gtk

namespace framework {

std::unique_ptr<Application> Builder::build(Context context, int argc, char** argv) {
  return std::make_unique<gtk::GtkApp>(*this, std::move(context), argc, argv);
}

}  // namespace framework
