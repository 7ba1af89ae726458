/*
 * Builds the application, carries work to the main thread, and ends or restarts the process.
 * Builder collects the configuration and handlers, and build() turns them into the one global
 * Impl, in an order that matters: single-instance claim, GTK, windows, setup. Work from other
 * threads goes through a mutex-guarded queue that an idle source empties in the main loop; events
 * use the same queue, so they keep their order with work posted earlier. Leaving by exit() or
 * relaunch() first runs the registered exit work.
 */
#include "framework/app.hpp"

#include <dirent.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <thread>

#include <nlohmann/json.hpp>

#include "framework/impl.hpp"

namespace framework {

namespace {

AppHandle::Impl* g_app = nullptr;
// A first value from static initialisation; build() sets it again to the thread that calls it.
std::thread::id g_main_thread = std::this_thread::get_id();

std::mutex g_queue_mutex;
std::deque<std::function<void()>> g_queue;
// True from the first post until a drain finds the queue empty, so a burst of posts adds one idle
// source, not one each.
bool g_drain_scheduled = false;

void drain_queue() {
  for (;;) {
    std::function<void()> work;
    {
      std::lock_guard lock(g_queue_mutex);
      if (g_queue.empty()) {
        // Cleared under the same lock as the empty check; otherwise a post between the two would
        // see true, add no source and be left waiting.
        g_drain_scheduled = false;
        return;
      }
      work = std::move(g_queue.front());
      g_queue.pop_front();
    }
    // Run without the lock, so the work may itself post; this loop then picks up the new entry as
    // well.
    work();
  }
}

std::string dump(const nlohmann::json& payload) {
  return payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

gboolean drain_source(gpointer) {
  drain_queue();
  return G_SOURCE_REMOVE;
}

}  // namespace

void run_exit_work(AppHandle::Impl& app) {
  std::vector<std::function<void()>> work;
  {
    std::lock_guard lock(app.states_mutex);
    // Swapped out so that the work runs unlocked, as get_state and on_exit take this mutex. It
    // also means that a second call finds nothing to repeat.
    work.swap(app.exit_work);
  }
  for (auto& w : work)
    w();
}

AppHandle::Impl* current() {
  return g_app;
}

bool on_main_thread() {
  return std::this_thread::get_id() == g_main_thread;
}

void post_to_main(std::function<void()> work) {
  std::lock_guard lock(g_queue_mutex);
  g_queue.push_back(std::move(work));
  if (!g_drain_scheduled) {
    g_drain_scheduled = true;
    // At default priority, so posted work does not wait behind GTK's redraws as an ordinary idle
    // source would.
    g_idle_add_full(G_PRIORITY_DEFAULT, drain_source, nullptr, nullptr);
  }
}

void run_on_main_ordered(std::function<void()> work) {
  if (!on_main_thread()) {
    post_to_main(std::move(work));
    return;
  }
  // Earlier posts run first: with A and B queued, a direct call for C gives A, B, C. Called from
  // inside posted work, this drains the remaining entries before that work finishes.
  drain_queue();
  work();
}

bool AppHandle::Impl::has(Facility f) const {
  for (Facility x : facilities)
    if (x == f) return true;
  return false;
}

View* AppHandle::Impl::view(std::string_view label) {
  for (auto& v : views)
    if (v->config.label == label) return v.get();
  return nullptr;
}

const AppConfig& AppHandle::config() const {
  return impl_->config;
}

Window AppHandle::window(std::string_view label) {
  return Window(this, std::string(label));
}

void AppHandle::emit(std::string_view event, const nlohmann::json& payload) {
  // Serialised on the calling thread, so the payload need not outlive the call and later changes
  // to it are not sent.
  std::string name(event), text = dump(payload);
  Impl* app = impl_;
  run_on_main_ordered([app, name, text] {
    for (auto& v : app->views)
      deliver_event(*app, *v, name, text);
  });
}

void AppHandle::emit_to(std::string_view label, std::string_view event,
                        const nlohmann::json& payload) {
  std::string target(label), name(event), text = dump(payload);
  Impl* app = impl_;
  run_on_main_ordered([app, target, name, text] {
    // The view is looked up when the work runs, not when it is posted; an unknown label drops the
    // event silently.
    if (View* v = app->view(target)) deliver_event(*app, *v, name, text);
  });
}

void AppHandle::put_resource(std::string path, std::string content_type,
                             std::shared_ptr<const std::string> body) {
  impl_->resources[std::move(path)] = {std::move(content_type), std::move(body)};
}

void AppHandle::drop_resource(const std::string& path) {
  impl_->resources.erase(path);
}

void AppHandle::put_state(std::type_index type, std::shared_ptr<void> value) {
  std::lock_guard lock(impl_->states_mutex);
  impl_->states[type] = std::move(value);
}

void* AppHandle::get_state(std::type_index type) {
  if (!impl_) return nullptr;  // a handle without an application holds no state
  std::lock_guard lock(impl_->states_mutex);
  auto it = impl_->states.find(type);
  // The map keeps the object alive, so putting another value of the same type releases its hold on
  // one a caller fetched earlier.
  return it == impl_->states.end() ? nullptr : it->second.get();
}

void AppHandle::on_exit(std::function<void()> work) {
  std::lock_guard lock(impl_->states_mutex);
  impl_->exit_work.push_back(std::move(work));
}

void AppHandle::exit(int code) {
  run_exit_work(*impl_);
  // Worker threads may still use static objects: end without running destructors.
  std::fflush(stdout);
  // _exit writes out no stdio buffers, so they are flushed by hand.
  std::fflush(stderr);
  _exit(code);
}

void AppHandle::relaunch() {
  run_exit_work(*impl_);
  // execv keeps the same process, so the claim is given up here for the new image to make its own.
  release_single_instance();
  std::string program = "/proc/self/exe";
  {
    // The running image's file was replaced by an update: start the new file, not this image.
    std::lock_guard lock(impl_->states_mutex);
    if (!impl_->installed_update.empty()) program = impl_->installed_update;
  }
  std::vector<char*> argv;
  for (auto& a : impl_->argv)
    argv.push_back(a.data());
  // execv needs a null-terminated array; the other pointers point into the stored argument
  // strings.
  argv.push_back(nullptr);
  std::fflush(stdout);
  std::fflush(stderr);
  execv(program.c_str(), argv.data());
  // Reached only if execv failed. The exit work has already run, so the process ends instead of
  // carrying on.
  std::fprintf(stderr, "relaunch failed: %s\n", std::strerror(errno));
  _exit(1);
}

void reap_children_of_previous_image() {
  // Nothing has been started yet, so any child is one the previous image started (its web
  // processes): it ends once the replaced image's connections are gone. Each gets its own
  // child watch, so GLib's other watches keep their children.
  const pid_t self = getpid();
  DIR* proc = opendir("/proc");
  if (!proc) return;
  while (dirent* entry = readdir(proc)) {
    char* end = nullptr;
    long pid = std::strtol(entry->d_name, &end, 10);
    // Skips names that are not wholly numeric: "self" parses to 0, and "12x" stops at the x.
    if (pid <= 0 || *end != '\0') continue;
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%ld/stat", pid);
    FILE* stat = std::fopen(path, "re");
    // A process may end between the listing and this open; it is then simply passed over.
    if (!stat) continue;
    char line[512];
    bool read = std::fgets(line, sizeof line, stat) != nullptr;
    std::fclose(stat);
    // "pid (comm) state ppid ...": the name may hold spaces and parentheses, so parse after the
    // last ')'.
    const char* after = read ? std::strrchr(line, ')') : nullptr;
    char state = 0;
    long parent = 0;
    // For "812 (a) b) S 640 ..." the text after the last ')' gives state S and parent 640.
    if (!after || std::sscanf(after + 1, " %c %ld", &state, &parent) != 2) continue;
    if (parent == self) {
      g_child_watch_add(
          static_cast<GPid>(pid), [](GPid child, gint, gpointer) { g_spawn_close_pid(child); },
          nullptr);
    }
  }
  closedir(proc);
}

// Shared by the copies of one Responder. When the last copy goes without an answer, the destructor
// rejects, so the page's call does not wait forever.
struct Responder::Pending {
  explicit Pending(std::function<void(bool, std::string)> d) : deliver(std::move(d)) {}
  ~Pending() {
    if (!done.load()) deliver(false, "the command ended without an answer");
  }
  std::function<void(bool, std::string)> deliver;
  std::atomic<bool> done{false};
};

Responder::Responder(std::function<void(bool ok, std::string text)> deliver)
    : pending_(std::make_shared<Pending>(std::move(deliver))) {}

void Responder::resolve(std::string json_text) const {
  // The exchange lets only the first answer through, even when two threads answer at once.
  if (!pending_->done.exchange(true)) pending_->deliver(true, std::move(json_text));
}

void Responder::reject(std::string message) const {
  if (!pending_->done.exchange(true)) pending_->deliver(false, std::move(message));
}

AppHandle& App::handle() {
  return impl_->handle;
}

int App::run() {
  gtk_main();
  return 0;
}

struct Builder::State {
  std::unique_ptr<AppHandle::Impl> app = std::make_unique<AppHandle::Impl>();
};

Builder::Builder(AppConfig config) : state_(std::make_unique<State>()) {
  state_->app->config = std::move(config);
}
Builder::~Builder() = default;

Builder& Builder::single_instance(std::function<void(AppHandle&)> on_second_instance) {
  state_->app->facilities.push_back(Facility::SingleInstance);
  state_->app->on_second_instance = std::move(on_second_instance);
  return *this;
}
Builder& Builder::launch_at_login() {
  state_->app->facilities.push_back(Facility::LaunchAtLogin);
  return *this;
}
Builder& Builder::clipboard() {
  state_->app->facilities.push_back(Facility::Clipboard);
  return *this;
}
Builder& Builder::dialogs() {
  state_->app->facilities.push_back(Facility::Dialogs);
  return *this;
}
Builder& Builder::global_shortcuts() {
  state_->app->facilities.push_back(Facility::GlobalShortcuts);
  return *this;
}
Builder& Builder::updater() {
  state_->app->facilities.push_back(Facility::Updater);
  return *this;
}
Builder& Builder::relaunch() {
  state_->app->facilities.push_back(Facility::Relaunch);
  return *this;
}
Builder& Builder::setup(SetupHandler handler) {
  state_->app->setup = std::move(handler);
  return *this;
}
Builder& Builder::invoke_handler(CommandHandler handler) {
  state_->app->handler = std::move(handler);
  return *this;
}

std::expected<App, std::string> Builder::build(int argc, char** argv) {
  AppHandle::Impl& app = *state_->app;
  // Must be the thread that later calls run(), since on_main_thread() compares with it.
  g_main_thread = std::this_thread::get_id();
  for (int i = 0; i < argc; ++i) {
    // Copied before gtk_init_check, which removes the options it knows; relaunch() passes on the
    // full list.
    app.argv.emplace_back(argv[i]);
    if (std::strcmp(argv[i], "--automation") == 0) app.automation = true;
  }

  reap_children_of_previous_image();
  if (app.has(Facility::SingleInstance)) {
    // Done before the display is opened, so a second copy that hands over never starts GTK.
    switch (claim_single_instance(app.config.identifier)) {
      case InstanceClaim::HandedOver:
        std::fflush(stdout);
        std::fflush(stderr);
        _exit(0);
      case InstanceClaim::NoAnswer:
        std::fprintf(stderr, "another copy is running but did not answer\n");
        std::fflush(stdout);
        std::fflush(stderr);
        _exit(1);
      case InstanceClaim::Claimed:
      case InstanceClaim::Unguarded:
        break;
    }
  }

  // Set before GTK starts: GDK takes the instance part of WM_CLASS from the program name, and the
  // class part from the call below.
  g_set_prgname(app.config.wm_class_name.c_str());
  if (!gtk_init_check(&argc, &argv)) return std::unexpected("cannot open the display");
  gdk_set_program_class(app.config.product_name.c_str());  // gtk_init sets its own default

  // From here the Impl belongs to the global pointer and is not freed, even when a later step
  // fails; the builder is spent, so build() can be called once.
  g_app = state_->app.release();
  end_on_signals(*g_app);
  listen_for_second_instances(*g_app);
  register_scheme(*g_app);
  follow_desktop_color_scheme();
  if (auto made = create_windows(*g_app); !made)
    return std::unexpected("Failed to setup app: " + made.error());
  // Runs after the windows are created, so the handler can already reach them through the handle.
  if (g_app->setup) {
    if (auto done = g_app->setup(g_app->handle); !done)
      return std::unexpected("Failed to setup app: " + done.error());
  }
  return App(g_app);
}

}  // namespace framework
