// Updater: "check" reads the manifest from the configured endpoint and offers
// a newer version; "download_and_install" fetches that version's archive,
// verifies its signature over the exact downloaded bytes, unpacks the one
// executable and renames it over the installed one. Network work runs on the
// task pool; progress reaches the calling page as events on its channel.

#include <atomic>
#include <memory>

#include "framework/plugins.hpp"
#include "framework/runtime.hpp"
#include "framework/update/archive.hpp"
#include "framework/update/download.hpp"
#include "framework/update/install.hpp"
#include "framework/update/installed.hpp"
#include "framework/update/manifest.hpp"
#include "framework/update/minisign.hpp"
#include "framework/update/release_key.hpp"

namespace framework {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

// Caps the manifest alone, at 1 MiB (1 << 20 = 1048576 bytes); the archive has its own cap,
// max_download_bytes in the options.
constexpr std::size_t kMaxManifestBytes = 1 << 20;

// One instance is shared by the plugin's handler and the tasks it spawns. The options stay
// unchanged once the plugin is built, so pool threads read them without a lock; the flag is the
// one member that changes, hence atomic.
struct UpdaterState {
  UpdaterOptions options;
  std::atomic<bool> installing{false};
};

// A non-string entry is kept as an empty string instead of being skipped, so the handler's https
// check still gets to judge it. The contains test has to come first: operator[] on a const json
// object must not be given an absent key.
std::vector<std::string> endpoints_of(const Runtime& runtime) {
  std::vector<std::string> endpoints;
  const auto& settings = runtime.context().plugin_settings;
  if (!settings.contains("updater")) return endpoints;
  for (const auto& endpoint : settings["updater"].value("endpoints", nlohmann::json::array())) {
    endpoints.push_back(endpoint.is_string() ? endpoint.get<std::string>() : std::string());
  }
  return endpoints;
}

// The manifest of the first endpoint that answers. Throws with the reason.
update::Manifest fetch_manifest(const std::vector<std::string>& endpoints, const UpdaterOptions& options) {
  // Endpoints are tried in order, and a manifest that fails to parse counts as a failure just like
  // a failed download, so the next one gets its turn. Only the last failure is reported. The empty
  // list is refused first because the loop would otherwise end with no reason to give.
  if (endpoints.empty()) throw std::runtime_error("the updater has no endpoint configured (endpoints is empty)");
  std::string last_error;
  for (const auto& endpoint : endpoints) {
    try {
      update::DownloadOptions download;
      download.ca_file = options.ca_file;
      download.max_bytes = kMaxManifestBytes;
      return update::parse_manifest(update::download(endpoint, download));
    } catch (const std::exception& error) {
      last_error = error.what();
    }
  }
  throw std::runtime_error(last_error);
}

// A version that does not parse on either side counts as not newer, so "check" then offers nothing
// and an install is refused. Equal versions compare as 0 and are not newer either.
bool is_newer(const std::string& offered, const std::string& running) {
  const auto a = update::parse_version(offered);
  const auto b = update::parse_version(running);
  return a && b && update::compare_versions(*a, *b) > 0;
}

// Empty notes or an empty date become null, so the page can tell an absent text from a present
// one. The running version is sent along for the page to show both.
ordered_json update_json(const update::Manifest& manifest, const std::string& running) {
  ordered_json out;
  out["version"] = manifest.version;
  out["currentVersion"] = running;
  out["notes"] = manifest.notes.empty() ? ordered_json(nullptr) : ordered_json(manifest.notes);
  out["pubDate"] = manifest.pub_date.empty() ? ordered_json(nullptr) : ordered_json(manifest.pub_date);
  return out;
}

// Wraps the data as, for example, {"event":"Progress","data":{"chunkLength":307200}}; every event
// on the channel has these two keys.
ordered_json progress_event(const char* name, ordered_json data) {
  ordered_json out;
  out["event"] = name;
  out["data"] = std::move(data);
  return out;
}

// Streams the archive, verifies it, unpacks it and installs it. Throws with
// the reason; the installed executable is untouched unless it succeeds.
std::string download_and_install(Runtime& runtime, UpdaterState& state, const std::vector<std::string>& endpoints,
                                 const std::string& label, const std::string& channel) {
  const UpdaterOptions& options = state.options;
  const fs::path target = options.executable;
  // Comes before any network work, so a folder that cannot take the update is reported without a
  // download.
  update::check_install_folder(target);

  const std::string running = runtime.context().package.version;
  // The manifest is fetched anew and not taken from an earlier "check", so the version installed
  // is the one offered now. That is why the comparison with the running version is repeated here.
  const update::Manifest manifest = fetch_manifest(endpoints, options);
  if (!is_newer(manifest.version, running)) {
    throw std::runtime_error("the offered version " + manifest.version + " is not newer than the running version " +
                             running);
  }

  auto emit = [&](ordered_json payload) {
    if (!channel.empty()) runtime.emit_to(label, channel, payload);
  };
  // Chunks are passed on in batches: the page only adds their lengths up.
  std::size_t pending = 0;
  // With chunks of 102400 bytes, the first two only add up to 204800; the third makes 307200,
  // which passes 262144, so one event carries 307200 and the count starts again at 0.
  constexpr std::size_t kBatch = 256 * 1024;
  update::DownloadOptions download;
  download.ca_file = options.ca_file;
  download.max_bytes = options.max_download_bytes;
  // The length is optional: when it is not known the page gets null and cannot work out a
  // percentage.
  download.on_started = [&](std::optional<std::uint64_t> length) {
    ordered_json data;
    data["contentLength"] = length ? ordered_json(*length) : ordered_json(nullptr);
    emit(progress_event("Started", std::move(data)));
  };
  download.on_chunk = [&](std::size_t n) {
    pending += n;
    if (pending < kBatch) return;
    emit(progress_event("Progress", ordered_json{{"chunkLength", pending}}));
    pending = 0;
  };
  const std::string archive = update::download(manifest.url, download);
  // Sends what is left below one batch, so that the lengths the page adds up equal the bytes
  // received.
  if (pending > 0) emit(progress_event("Progress", ordered_json{{"chunkLength", pending}}));

  // Nothing reads the archive before its signature holds.
  const std::string public_key = options.public_key.empty() ? std::string(update::release_public_key()) : options.public_key;
  // Must stay ahead of unpacking and installing: a failed check throws here, while the target has
  // not been touched. A key set in the options takes the place of the built-in one.
  if (const auto verified = update::verify_signature(archive, manifest.signature, public_key); !verified) {
    throw std::runtime_error(verified.error());
  }
  const auto executable = update::unpack_executable(archive, options.max_download_bytes * 4);
  update::install_executable(target, executable.bytes);
  // Reached only when the install did not throw, so a failed install leaves no record. "Finished"
  // comes later still and tells the page that both steps are done.
  update::record_installed_executable(target);
  emit(progress_event("Finished", ordered_json::object()));
  return manifest.version;
}

}  // namespace

Plugin updater_plugin(UpdaterOptions options) {
  if (options.executable.empty()) options.executable = update::installed_executable();
  auto state = std::make_shared<UpdaterState>();
  state->options = std::move(options);
  return {"updater",
          [state](Runtime& runtime, const PluginCall& call, CommandResponder responder) {
            const std::string& c = call.command;
            if (c != "check" && c != "download_and_install") {
              return responder.reject("Command " + call.full_name + " not found");
            }
            const std::vector<std::string> endpoints = endpoints_of(runtime);
            // One endpoint that is not https refuses the whole command, even when others in the
            // list would do. The list is read from the settings again for each call.
            for (const auto& endpoint : endpoints) {
              if (!update::is_https_url(endpoint)) return responder.reject(kInsecureUpdaterEndpoint);
            }
            if (c == "check") {
              // The task may hold the runtime by reference because the runtime's destructor joins
              // the pool before its members go away. The shared state and the copied endpoints
              // outlive this call on their own.
              runtime.spawn([&runtime, state, endpoints, responder] {
                try {
                  const auto manifest = fetch_manifest(endpoints, state->options);
                  const std::string running = runtime.context().package.version;
                  // Null is the answer for "nothing newer"; a rejection is kept for a check that
                  // failed.
                  if (!is_newer(manifest.version, running)) return responder.resolve(nullptr);
                  responder.resolve(update_json(manifest, running));
                } catch (const std::exception& error) {
                  responder.reject(error.what());
                }
              });
              return;
            }
            // The channel is optional: without one the install runs the same way and simply sends
            // no progress events.
            const auto channel = call.args.value("channel", nlohmann::json());
            if (!channel.is_null() && !channel.is_string()) {
              return responder.reject("invalid args for download_and_install: channel must be a text");
            }
            // exchange sets the flag and returns its earlier value in one step, so of two calls
            // only the first sees false and goes on. It is taken before the task is queued, so a
            // second call is refused even while the first still waits for a thread.
            if (state->installing.exchange(true)) return responder.reject("an update is already being installed");
            runtime.spawn([&runtime, state, endpoints, responder, label = call.window_label,
                           channel = channel.is_string() ? channel.get<std::string>() : std::string()] {
              try {
                const std::string version = download_and_install(runtime, *state, endpoints, label, channel);
                // Cleared before the answer is sent, on both paths, so a page that calls again as
                // soon as it hears back is not refused by its own finished install.
                state->installing = false;
                responder.resolve(ordered_json{{"version", version}});
              } catch (const std::exception& error) {
                state->installing = false;
                responder.reject(error.what());
              }
            });
          },
          {}};
}

}  // namespace framework
