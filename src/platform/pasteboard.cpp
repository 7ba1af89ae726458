#include "platform/pasteboard.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>

#include "base/text.hpp"
#include "base/try.hpp"
#include "platform/x11_util.hpp"
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xfixes.h>

namespace platform::pasteboard {
namespace {

using Clock = std::chrono::steady_clock;
template <class T>
using Result = std::expected<T, Error>;
template <class T>
using Reply = std::function<void(Result<T>)>;

// How long taking or dropping ownership may wait for the server's timestamp.
constexpr auto kOwnTimeout = std::chrono::seconds(2);
// An incremental send is dropped when the requestor stays silent this long.
constexpr auto kSendIdleTimeout = std::chrono::seconds(5);
// Extra wait of a caller beyond the service's own deadline (the service enforces deadlines).
constexpr auto kCallerGrace = std::chrono::seconds(1);
// Longest TARGETS list taken from an owner.
constexpr std::size_t kMaxTargets = 1024;
// An owner that let a request time out is asked again after this, then after twice as long each
// time it misses again, up to the cap.
constexpr auto kRetryFirst = std::chrono::seconds(2);
constexpr auto kRetryCap = std::chrono::seconds(16);
// A wait this much longer than the one an owner missed still counts as no longer: the time a call
// takes to reach the service thread varies.
constexpr auto kWaitSlack = std::chrono::milliseconds(100);
// How long a read that nobody waits for (a new owner's text, the targets after it) may take.
constexpr auto kFetchTimeout = std::chrono::seconds(2);
constexpr auto kImageTimeout = std::chrono::seconds(5);
// An owner that keeps taking the clipboard again is read at most this often.
constexpr auto kPrefetchSpacing = std::chrono::milliseconds(200);

std::unexpected<Error> fail(ErrorKind kind, std::string message) {
  return std::unexpected(Error{kind, std::move(message)});
}

std::unexpected<Error> not_available(ErrorKind kind) {
  return fail(kind, std::string(kNotAvailableMessage));
}

std::unexpected<Error> silent_timeout() {
  return fail(ErrorKind::Timeout, "the clipboard owner did not answer in time");
}

std::unexpected<Error> too_large() {
  return fail(ErrorKind::TooLarge, "the clipboard data is larger than the limit");
}

std::chrono::milliseconds remaining(Clock::time_point deadline) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
  return std::max(left, std::chrono::milliseconds(0));
}

bool is_meta_target(std::string_view name) {
  return name == "TARGETS" || name == "MULTIPLE" || name == "TIMESTAMP" || name == "SAVE_TARGETS" ||
         name == "DELETE" || name.starts_with("INSERT_");
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

// --- text encodings --------------------------------------------------------------------------

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += char(cp);
  } else if (cp < 0x800) {
    out += char(0xC0 | (cp >> 6));
    out += char(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += char(0xE0 | (cp >> 12));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  } else {
    out += char(0xF0 | (cp >> 18));
    out += char(0x80 | ((cp >> 12) & 0x3F));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  }
}

std::string latin1_to_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s)
    append_utf8(out, static_cast<unsigned char>(c));
  return out;
}

std::string utf8_to_latin1(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    auto cp = text::next_code_point(s, i);
    out += cp && *cp <= 0xFF ? char(*cp) : '?';
  }
  return out;
}

// --- property data ---------------------------------------------------------------------------

// Xlib hands format-16/32 items as short/long arrays; they are kept as packed 16/32-bit items.
std::string pack_items(const unsigned char* p, int format, unsigned long count) {
  std::string out;
  if (!p) return out;
  if (format == 8) return std::string(reinterpret_cast<const char*>(p), count);
  if (format == 16) {
    auto items = reinterpret_cast<const short*>(p);
    out.resize(count * 2);
    for (unsigned long i = 0; i < count; ++i) {
      auto v = static_cast<std::uint16_t>(items[i]);
      std::memcpy(out.data() + i * 2, &v, 2);
    }
    return out;
  }
  auto items = reinterpret_cast<const long*>(p);
  out.resize(count * 4);
  for (unsigned long i = 0; i < count; ++i) {
    auto v = static_cast<std::uint32_t>(items[i]);
    std::memcpy(out.data() + i * 4, &v, 4);
  }
  return out;
}

std::vector<std::uint32_t> unpack32(std::string_view bytes) {
  std::vector<std::uint32_t> out(bytes.size() / 4);
  for (std::size_t i = 0; i < out.size(); ++i)
    std::memcpy(&out[i], bytes.data() + i * 4, 4);
  return out;
}

using XData = x11::XPtr<unsigned char>;

struct Property {
  Atom type = None;
  int format = 0;
  unsigned long items = 0;
  unsigned long bytes_after = 0;
  XData data;
};

std::optional<Property> get_property(Display* d, Window w, Atom name, long length, bool remove,
                                     Atom type = AnyPropertyType) {
  Property p;
  unsigned char* raw = nullptr;
  int status = XGetWindowProperty(d, w, name, 0, length, remove ? True : False, type, &p.type,
                                  &p.format, &p.items, &p.bytes_after, &raw);
  p.data.reset(raw);
  if (status != Success) return std::nullopt;
  return p;
}

class EventFd {
 public:
  EventFd() : fd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}
  EventFd(const EventFd&) = delete;
  EventFd& operator=(const EventFd&) = delete;
  ~EventFd() {
    if (fd_ >= 0) close(fd_);
  }
  int get() const { return fd_; }
  void signal() const {
    std::uint64_t one = 1;
    [[maybe_unused]] auto n = write(fd_, &one, sizeof one);
  }
  void drain() const {
    std::uint64_t value;
    [[maybe_unused]] auto n = read(fd_, &value, sizeof value);
  }

 private:
  int fd_;
};

// --- the service ------------------------------------------------------------------------------

struct Served {
  TargetData item;  // type filled in
  Atom target;
  Atom type;
};

// What the service owns CLIPBOARD with.
struct Owned {
  std::vector<Served> items;
  Time since = CurrentTime;
};

// The targets a text is offered as.
std::vector<TargetData> text_targets(const std::string& utf8) {
  return {
      {"UTF8_STRING", utf8, "UTF8_STRING"},
      {"STRING", utf8_to_latin1(utf8), "STRING"},
      {"TEXT", utf8, "UTF8_STRING"},
      {"text/plain", utf8, "text/plain"},
      {"text/plain;charset=utf-8", utf8, "text/plain;charset=utf-8"},
  };
}

// The text of an answer to a request for a text target; nothing when the owner answered with
// data of another kind (some answer every target with the one kind of data they hold).
std::optional<std::string> reply_text(const TargetData& reply) {
  if (reply.format != 8) return std::nullopt;
  if (reply.type == "STRING") return latin1_to_utf8(reply.data);
  if (reply.type == reply.target || reply.type == "UTF8_STRING" ||
      reply.type.starts_with("text/plain"))
    return text::to_valid_utf8(reply.data);
  return std::nullopt;
}

// Empty and NotOffered hold for an owner until it changes, and so does TooLarge for what is
// kept; a time-out or a failure is worth asking again.
bool settled(const Result<std::string>& text) {
  return text || text.error().kind == ErrorKind::Empty ||
         text.error().kind == ErrorKind::NotOffered || text.error().kind == ErrorKind::TooLarge;
}

class Service {
 public:
  Service();
  ~Service();
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  // Runs `work(service, reply)` on the service thread and waits for the reply.
  template <class T, class Work>
  Result<T> call(Work work, Clock::duration wait);

  std::uint64_t changes() const { return changes_.load(); }
  std::uint64_t requests() const { return requests_.load(); }
  std::uint64_t served() const { return served_.load(); }
  // Whether ownership changes of CLIPBOARD are reported (XFixes), so changes() can be trusted.
  bool tracks_changes() const { return tracks_changes_.load(); }

  // Service-thread operations, each answering through its reply.
  void read(Selection selection, std::string target, Clock::time_point deadline,
            std::size_t max_bytes, Reply<TargetData> reply);
  void list(Selection selection, Clock::time_point deadline, Reply<std::vector<std::string>> reply);
  // The CLIPBOARD text, read once per owner and ownership change; TooLarge when it is longer
  // than a kept text may be.
  void clipboard_text(Clock::time_point deadline, Reply<std::string> reply);
  void own(std::vector<TargetData> items, Reply<void> reply);
  void keep_copies(Reply<void> reply);
  void query_owner(Selection selection, Reply<std::optional<OwnerInfo>> reply);
  // The change count once every event the server has sent so far is handled.
  void current_changes(Reply<std::uint64_t> reply);

 private:
  struct Job {
    std::function<void(Service&)> run;
    std::function<void(const Error&)> fail;
  };
  // A conversion we requested, received on a window of its own.
  struct Incoming {
    Window window;
    std::string target;
    Clock::time_point deadline;
    std::size_t max_bytes;
    bool incremental = false;
    bool discarding = false;  // over the limit: the rest is read and dropped
    Atom type = None;
    int format = 8;
    std::string data;
    Reply<TargetData> reply;
    Atom selection = None;
    Window owner = None;     // the owner asked; None once it has gone
    Clock::duration wait{};  // how long it was given
  };
  // A CLIPBOARD owner that let a request time out: requests that would wait no longer than the
  // one it missed fail at once until `retry_at`; each further miss doubles the wait.
  struct Backoff {
    Window owner;
    Clock::duration missed;
    Clock::duration wait;
    Clock::time_point retry_at;
  };
  // A caller of clipboard_text waiting for the read; `changes` is the change count it asked at,
  // which a read started earlier does not answer.
  struct TextWaiter {
    std::uint64_t changes;
    Clock::time_point deadline;
    Reply<std::string> reply;
  };
  // A read of the image/png that the current owner's fetch is reading, answered by that read.
  struct PngWaiter {
    std::string target;
    Clock::time_point deadline;
    std::size_t max_bytes;
    Reply<TargetData> reply;
  };
  // A SAVE_TARGETS request, answered once the owner is read.
  struct SaveRequest {
    Window requestor;
    Atom property;
    Time time;
  };
  // Reading one owner's CLIPBOARD text: UTF8_STRING first (an owner that answers a single
  // request gives its text), then its TARGETS for other text targets and, when copies are kept,
  // image/png.
  struct Fetch {
    std::uint64_t id = 0;
    Window owner = None;
    std::uint64_t changes = 0;   // the change count when it started
    Clock::time_point deadline;  // of the text
    bool keep = false;           // image/png too, to serve once the owner has gone
    std::optional<Result<std::string>> text;
    std::deque<std::string> alternatives;  // text targets still to ask
    bool listed = false;                   // TARGETS has been asked
    bool png_offered = false;
    std::optional<std::string> png;
    bool done = false;
    bool again = false;  // the owner took the clipboard again meanwhile: read it once more
    std::vector<TextWaiter> waiters;
    std::vector<PngWaiter> png_waiters;
    std::vector<SaveRequest> saves;
  };
  // An incremental send to a requestor.
  struct Outgoing {
    Window requestor;
    Atom property;
    std::shared_ptr<const Owned> owned;  // kept even when ownership moves on
    std::size_t index;
    std::size_t offset = 0;
    Clock::time_point deadline;
  };
  // Taking (or, without data, dropping) CLIPBOARD, or taking CLIPBOARD_MANAGER, waiting for a
  // server timestamp.
  struct PendingOwn {
    std::shared_ptr<Owned> owned;
    Clock::time_point deadline;
    Reply<void> reply;
    bool manager = false;
  };

  bool init();
  void loop();
  void shut_down(const Error& why);
  void handle(XEvent& event);
  // Handles the events already received (XSync first: every event sent so far).
  void handle_queued();
  void handle_all_sent();
  void expire(Clock::time_point now);
  int poll_timeout(Clock::time_point now) const;

  Atom intern(const std::string& name);
  std::string atom_name(Atom atom);
  Atom selection_atom(Selection s) const {
    return s == Selection::Clipboard ? clipboard_ : XA_PRIMARY;
  }
  bool we_own(Atom selection);
  // _NET_WM_PID of a window, 0 when it has none (or is gone).
  std::uint32_t owner_pid(Window w);
  // A window of this process's GTK side, which answers from the main loop.
  bool own_process(Window w) { return owner_pid(w) == std::uint32_t(getpid()); }
  std::optional<TargetData> own_answer(Atom target, const std::string& name);
  std::vector<std::string> own_target_names();
  Result<std::string> own_text();

  bool backed_off(Window owner, Clock::time_point deadline) const;
  void note_timeout(Window owner, Clock::duration wait);
  void convert(Atom selection, Window owner, Atom target, std::string name,
               Clock::time_point deadline, std::size_t max_bytes, Reply<TargetData> reply);
  void on_selection_notify(const XSelectionEvent& event);
  void on_incoming_chunk(Incoming& in);
  void finish(std::size_t index, Result<TargetData> result);

  void on_owner_change(const XFixesSelectionNotifyEvent& event);
  bool keep_departed(Window gone, Time time);
  void answer_text(TextWaiter waiter);
  void answer_again(std::vector<TextWaiter> waiters);
  void start_fetch(Window owner, Clock::time_point deadline, bool keep,
                   std::vector<TextWaiter> waiters);
  Fetch* live_fetch(std::uint64_t id) {
    return fetch_ && fetch_->id == id && !fetch_->done ? &*fetch_ : nullptr;
  }
  void fetch_utf8(std::uint64_t id);
  void fetch_targets(std::uint64_t id);
  void fetch_next(std::uint64_t id);
  void fetch_has_text(Fetch& fetch, Result<std::string> text);
  void fetch_finish(std::uint64_t id);
  bool keepable(const Fetch& fetch) const;
  // Answers a read of image/png from what the fetch of `owner`'s current copy read, or waits for
  // that fetch, instead of a second transfer; false when there is no such fetch or it has no
  // image/png.
  bool answer_from_fetch(Window owner, PngWaiter& waiter);
  // Asks again for the reads that waited on a fetch that has ended or was overtaken.
  void read_again(std::vector<PngWaiter> waiters);
  std::shared_ptr<Owned> kept_copy(Fetch& fetch);
  void prefetch(Window owner);

  void serve(const XSelectionRequestEvent& request);
  bool serve_manager(const XSelectionRequestEvent& request, Atom property);
  void answer_save(const SaveRequest& save, bool saved);
  // Tells `requestor` its conversion is done: `property` holds the answer, None a refusal.
  void notify(Window requestor, Atom selection, Atom target, Time time, Atom property);
  void put(Window window, Atom property, Atom type, int format, std::string_view bytes);
  void send_next_chunk(std::size_t index);
  void stop_watching(Window requestor);
  void complete_own(Time time);

  std::thread thread_;
  EventFd wake_;
  std::mutex mutex_;  // guards jobs_, running_, stop_, dead_
  std::deque<Job> jobs_;
  bool running_ = false;
  bool stop_ = false;
  Error dead_{ErrorKind::NoDisplay, "no X display"};
  std::atomic<std::uint64_t> changes_{0};
  std::atomic<bool> tracks_changes_{false};
  std::atomic<std::uint64_t> requests_{0};
  std::atomic<std::uint64_t> served_{0};

  // Service thread only.
  x11::DisplayPtr display_;
  Display* d_ = nullptr;
  Window root_ = None;
  Window window_ = None;
  int fixes_event_base_ = -1;
  std::size_t chunk_ = 0;
  Atom clipboard_ = None, targets_ = None, timestamp_ = None, incr_ = None, transfer_ = None,
       time_probe_ = None, wm_pid_ = None, manager_ = None, save_targets_ = None,
       manager_message_ = None, null_ = None, utf8_ = None, png_ = None;
  std::unordered_map<std::string, Atom> atoms_;
  std::unordered_map<Atom, std::string> names_;
  std::optional<Backoff> backoff_;
  std::shared_ptr<const Owned> owned_;
  std::vector<Incoming> incoming_;
  std::vector<Outgoing> outgoing_;
  std::deque<PendingOwn> owning_;
  // Keeping copies: the last owner XFixes reported, the read of it, and our own taking over of
  // what it left (whose ownership notice is no change of contents).
  bool keeping_ = false;
  Time manager_since_ = CurrentTime;  // CurrentTime: CLIPBOARD_MANAGER is not ours
  Window clipboard_owner_ = None;
  std::optional<Fetch> fetch_;
  std::uint64_t fetch_serial_ = 0;
  Clock::time_point fetch_started_{};
  std::optional<Clock::time_point> prefetch_at_;
  Time kept_since_ = CurrentTime;
};

Service::Service() {
  std::promise<void> ready;
  auto started = ready.get_future();
  thread_ = std::thread([this, &ready] {
    bool ok = init();
    {
      std::lock_guard lock(mutex_);
      running_ = ok;
    }
    ready.set_value();
    if (ok) loop();
  });
  started.wait();
}

Service::~Service() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.signal();
  thread_.join();
}

bool Service::init() {
  if (wake_.get() < 0) {
    dead_.message = "the clipboard service could not start";
    return false;
  }
  display_ = x11::open_display();
  if (!display_) {
    const char* name = std::getenv("DISPLAY");
    dead_.message = name && *name ? std::string("cannot open X display ") + name
                                  : std::string("no X display (DISPLAY is not set)");
    return false;
  }
  d_ = display_.get();
  root_ = DefaultRootWindow(d_);
  XSetWindowAttributes attributes{};
  attributes.event_mask = PropertyChangeMask;
  window_ = XCreateWindow(d_, root_, -10, -10, 1, 1, 0, CopyFromParent, InputOnly, CopyFromParent,
                          CWEventMask, &attributes);
  clipboard_ = intern("CLIPBOARD");
  targets_ = intern("TARGETS");
  timestamp_ = intern("TIMESTAMP");
  incr_ = intern("INCR");
  transfer_ = intern("PARVELIN_SELECTION");
  time_probe_ = intern("PARVELIN_TIME");
  wm_pid_ = intern("_NET_WM_PID");
  manager_ = intern("CLIPBOARD_MANAGER");
  save_targets_ = intern("SAVE_TARGETS");
  manager_message_ = intern("MANAGER");
  null_ = intern("NULL");
  utf8_ = intern("UTF8_STRING");
  png_ = intern("image/png");
  // Property writes must fit one request; larger data goes out incrementally.
  long max_units = XExtendedMaxRequestSize(d_);
  if (max_units == 0) max_units = XMaxRequestSize(d_);
  chunk_ = std::min<std::size_t>(256 * 1024, std::size_t(max_units) * 4 - 1024) & ~std::size_t(3);
  int error_base = 0;
  if (XFixesQueryExtension(d_, &fixes_event_base_, &error_base)) {
    XFixesSelectSelectionInput(d_, root_, clipboard_,
                               XFixesSetSelectionOwnerNotifyMask |
                                   XFixesSelectionWindowDestroyNotifyMask |
                                   XFixesSelectionClientCloseNotifyMask);
    tracks_changes_.store(true);
  } else {
    fixes_event_base_ = -1;
  }
  clipboard_owner_ = XGetSelectionOwner(d_, clipboard_);
  XSync(d_, False);
  if (x11::connection_lost(d_)) {
    dead_.message = "the X connection was lost";
    return false;
  }
  return true;
}

template <class T, class Work>
Result<T> Service::call(Work work, Clock::duration wait) {
  if (std::this_thread::get_id() == thread_.get_id())
    return fail(ErrorKind::Failed, "the clipboard service cannot wait for itself");
  auto promise = std::make_shared<std::promise<Result<T>>>();
  auto future = promise->get_future();
  auto answered = std::make_shared<std::atomic<bool>>(false);
  Reply<T> reply = [promise, answered](Result<T> result) {
    if (!answered->exchange(true)) promise->set_value(std::move(result));
  };
  {
    std::lock_guard lock(mutex_);
    if (!running_ || stop_) return std::unexpected(dead_);
    jobs_.push_back(Job{[work = std::move(work), reply](Service& s) mutable { work(s, reply); },
                        [reply](const Error& e) { reply(std::unexpected(e)); }});
  }
  wake_.signal();
  if (future.wait_for(wait) != std::future_status::ready)
    return fail(ErrorKind::Timeout, "the clipboard service did not answer in time");
  return future.get();
}

void Service::loop() {
  for (;;) {
    std::deque<Job> jobs;
    {
      std::lock_guard lock(mutex_);
      if (stop_) break;
      jobs.swap(jobs_);
    }
    for (auto& job : jobs)
      job.run(*this);
    while (!x11::connection_lost(d_) && XPending(d_) > 0) {
      XEvent event;
      XNextEvent(d_, &event);
      handle(event);
    }
    if (x11::connection_lost(d_)) break;
    expire(Clock::now());
    XFlush(d_);
    if (XEventsQueued(d_, QueuedAlready) > 0) continue;
    pollfd fds[2] = {{ConnectionNumber(d_), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
    if (poll(fds, 2, poll_timeout(Clock::now())) > 0 && (fds[1].revents & POLLIN)) wake_.drain();
  }
  bool lost = x11::connection_lost(d_);
  if (lost) std::fputs("clipboard service: the X connection was lost\n", stderr);
  shut_down(lost ? Error{ErrorKind::NoDisplay, "the X connection was lost"}
                 : Error{ErrorKind::NoDisplay, "the clipboard service has stopped"});
  if (!lost) {
    for (auto& in : incoming_)
      XDestroyWindow(d_, in.window);
    XDestroyWindow(d_, window_);
  }
  display_.reset();
}

void Service::shut_down(const Error& why) {
  std::deque<Job> jobs;
  {
    std::lock_guard lock(mutex_);
    running_ = false;
    dead_ = why;
    jobs.swap(jobs_);
  }
  for (auto& job : jobs)
    job.fail(why);
  for (auto& in : incoming_)
    in.reply(std::unexpected(why));
  if (fetch_) {
    for (auto& waiter : fetch_->waiters)
      waiter.reply(std::unexpected(why));
    for (auto& waiter : fetch_->png_waiters)
      waiter.reply(std::unexpected(why));
    fetch_.reset();
  }
  for (auto& pending : owning_)
    pending.reply(std::unexpected(why));
  owning_.clear();
  owned_.reset();
}

void Service::handle_queued() {
  while (!x11::connection_lost(d_) && XEventsQueued(d_, QueuedAlready) > 0) {
    XEvent event;
    XNextEvent(d_, &event);
    handle(event);
  }
}

void Service::handle_all_sent() {
  XSync(d_, False);
  while (!x11::connection_lost(d_) && XPending(d_) > 0) {
    XEvent event;
    XNextEvent(d_, &event);
    handle(event);
  }
}

int Service::poll_timeout(Clock::time_point now) const {
  std::optional<Clock::time_point> next;
  auto consider = [&](Clock::time_point t) {
    if (!next || t < *next) next = t;
  };
  for (auto& in : incoming_)
    consider(in.deadline);
  for (auto& out : outgoing_)
    consider(out.deadline);
  for (auto& pending : owning_)
    consider(pending.deadline);
  if (fetch_) {
    for (auto& waiter : fetch_->waiters)
      consider(waiter.deadline);
    for (auto& waiter : fetch_->png_waiters)
      consider(waiter.deadline);
  }
  if (prefetch_at_) consider(*prefetch_at_);
  if (!next) return -1;
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(*next - now).count();
  return int(std::clamp<long long>(ms, 0, INT_MAX));
}

void Service::expire(Clock::time_point now) {
  for (std::size_t i = incoming_.size(); i-- > 0;) {
    if (incoming_[i].deadline <= now) {
      const Incoming& in = incoming_[i];
      // An owner that is slow in the middle of a transfer is asked again at once, and so are this
      // process's own windows, which answer once its main thread is free again.
      if (in.selection == clipboard_ && !in.incremental && in.owner != None &&
          !own_process(in.owner))
        note_timeout(in.owner, in.wait);
      finish(i, in.discarding ? too_large() : silent_timeout());
    }
  }
  for (std::size_t i = outgoing_.size(); i-- > 0;) {
    if (outgoing_[i].deadline <= now) {
      Window requestor = outgoing_[i].requestor;
      outgoing_.erase(outgoing_.begin() + long(i));
      stop_watching(requestor);
    }
  }
  while (!owning_.empty() && owning_.front().deadline <= now) {
    auto pending = std::move(owning_.front());
    owning_.pop_front();
    pending.reply(fail(ErrorKind::Timeout, "the X server did not answer in time"));
  }
  if (fetch_) {
    auto expire_waiters = [now](auto& waiters) {
      for (std::size_t i = waiters.size(); i-- > 0;) {
        if (waiters[i].deadline <= now) {
          auto reply = std::move(waiters[i].reply);
          waiters.erase(waiters.begin() + long(i));
          reply(silent_timeout());
        }
      }
    };
    expire_waiters(fetch_->waiters);
    expire_waiters(fetch_->png_waiters);
  }
  if (prefetch_at_ && *prefetch_at_ <= now) {
    prefetch_at_.reset();
    Window owner = XGetSelectionOwner(d_, clipboard_);
    if (owner != None && owner != window_) prefetch(owner);
  }
}

Atom Service::intern(const std::string& name) {
  if (auto it = atoms_.find(name); it != atoms_.end()) return it->second;
  Atom atom = XInternAtom(d_, name.c_str(), False);
  if (atom != None) {
    atoms_.emplace(name, atom);
    names_.emplace(atom, name);
  }
  return atom;
}

std::string Service::atom_name(Atom atom) {
  if (atom == None) return {};
  if (auto it = names_.find(atom); it != names_.end()) return it->second;
  x11::XPtr<char> raw(XGetAtomName(d_, atom));
  if (!raw) return {};  // not an atom
  std::string name(raw.get());
  names_.emplace(atom, name);
  atoms_.emplace(name, atom);
  return name;
}

bool Service::we_own(Atom selection) {
  if (selection != clipboard_ || !owned_) return false;
  if (XGetSelectionOwner(d_, selection) == window_) return true;
  owned_.reset();  // taken over; its SelectionClear is still on the way
  return false;
}

std::vector<std::string> Service::own_target_names() {
  std::vector<std::string> names{"TARGETS", "TIMESTAMP"};
  for (auto& served : owned_->items)
    names.push_back(served.item.target);
  return names;
}

std::optional<TargetData> Service::own_answer(Atom target, const std::string& name) {
  if (target == targets_) {
    std::string packed;
    for (auto& n : own_target_names()) {
      auto atom = static_cast<std::uint32_t>(intern(n));
      packed.append(reinterpret_cast<const char*>(&atom), 4);
    }
    return TargetData{name, std::move(packed), "ATOM", 32};
  }
  if (target == timestamp_) {
    auto since = static_cast<std::uint32_t>(owned_->since);
    return TargetData{name, std::string(reinterpret_cast<const char*>(&since), 4), "INTEGER", 32};
  }
  for (auto& served : owned_->items) {
    if (served.target == target) return served.item;
  }
  return std::nullopt;
}

Result<std::string> Service::own_text() {
  for (std::string_view want : {"UTF8_STRING", "text/plain;charset=utf-8", "STRING"}) {
    for (auto& served : owned_->items) {
      if (served.item.target != want || served.item.format != 8) continue;
      return want == "STRING" ? latin1_to_utf8(served.item.data)
                              : text::to_valid_utf8(served.item.data);
    }
  }
  return not_available(ErrorKind::NotOffered);
}

bool Service::backed_off(Window owner, Clock::time_point deadline) const {
  if (!backoff_ || backoff_->owner != owner) return false;
  auto now = Clock::now();
  return now < backoff_->retry_at && deadline - now <= backoff_->missed + kWaitSlack;
}

void Service::note_timeout(Window owner, Clock::duration wait) {
  auto now = Clock::now();
  if (!backoff_ || backoff_->owner != owner) {
    backoff_ = Backoff{owner, wait, kRetryFirst, now + kRetryFirst};
    return;
  }
  backoff_->missed = std::max(backoff_->missed, wait);
  if (now < backoff_->retry_at) return;  // one more miss of the same round
  backoff_->wait = std::min<Clock::duration>(backoff_->wait * 2, kRetryCap);
  backoff_->retry_at = now + backoff_->wait;
}

void Service::read(Selection selection, std::string target, Clock::time_point deadline,
                   std::size_t max_bytes, Reply<TargetData> reply) {
  Atom sel = selection_atom(selection);
  Atom atom = intern(target);
  if (atom == None) return reply(fail(ErrorKind::Failed, "invalid target name"));
  if (we_own(sel)) {
    auto answer = own_answer(atom, target);
    if (!answer) return reply(not_available(ErrorKind::NotOffered));
    if (answer->data.size() > max_bytes) return reply(too_large());
    return reply(std::move(*answer));
  }
  Window owner = XGetSelectionOwner(d_, sel);
  if (owner == None) return reply(not_available(ErrorKind::Empty));
  // The owner query was a round trip: ownership notices sent before it are queued by now.
  handle_queued();
  if (sel == clipboard_ && atom == png_) {
    PngWaiter waiter{target, deadline, max_bytes, std::move(reply)};
    if (answer_from_fetch(owner, waiter)) return;
    reply = std::move(waiter.reply);
  }
  convert(sel, owner, atom, std::move(target), deadline, max_bytes, std::move(reply));
}

bool Service::answer_from_fetch(Window owner, PngWaiter& waiter) {
  if (!fetch_ || !fetch_->keep || fetch_->owner != owner || fetch_->changes != changes_.load())
    return false;
  Fetch& f = *fetch_;
  if (!f.done) {
    f.png_waiters.push_back(std::move(waiter));
    return true;
  }
  if (!f.png) return false;
  if (f.png->size() > waiter.max_bytes)
    waiter.reply(too_large());
  else
    waiter.reply(TargetData{std::move(waiter.target), *f.png, "image/png", 8});
  return true;
}

void Service::read_again(std::vector<PngWaiter> waiters) {
  if (waiters.empty()) return;
  // As jobs of their own: this runs inside event handling, which a read must not re-enter.
  {
    std::lock_guard lock(mutex_);
    for (auto& w : waiters) {
      auto fail = [reply = w.reply](const Error& e) { reply(std::unexpected(e)); };
      jobs_.push_back(Job{[w = std::move(w)](Service& s) mutable {
                            s.read(Selection::Clipboard, std::move(w.target), w.deadline,
                                   w.max_bytes, std::move(w.reply));
                          },
                          std::move(fail)});
    }
  }
  wake_.signal();
}

void Service::list(Selection selection, Clock::time_point deadline,
                   Reply<std::vector<std::string>> reply) {
  Atom sel = selection_atom(selection);
  if (we_own(sel)) return reply(own_target_names());
  Window owner = XGetSelectionOwner(d_, sel);
  if (owner == None) return reply(not_available(ErrorKind::Empty));
  handle_queued();
  convert(sel, owner, targets_, "TARGETS", deadline, kMaxTargets * 4,
          [this, reply](Result<TargetData> result) {
            if (!result) return reply(std::unexpected(result.error()));
            if (result->format != 32) return reply(not_available(ErrorKind::NotOffered));
            std::vector<std::string> names;
            for (std::uint32_t atom : unpack32(result->data)) {
              auto name = atom_name(atom);
              if (!name.empty()) names.push_back(std::move(name));
            }
            reply(std::move(names));
          });
}

void Service::clipboard_text(Clock::time_point deadline, Reply<std::string> reply) {
  // Every notice sent before this call is counted: a copy made before it always shows.
  handle_all_sent();
  answer_text(TextWaiter{changes_.load(), deadline, std::move(reply)});
}

void Service::answer_text(TextWaiter waiter) {
  if (we_own(clipboard_)) return waiter.reply(own_text());
  Window owner = XGetSelectionOwner(d_, clipboard_);
  if (owner == None) return waiter.reply(not_available(ErrorKind::Empty));
  if (fetch_ && fetch_->owner == owner) {
    Fetch& f = *fetch_;
    bool current = f.changes >= waiter.changes;
    if (current && f.text && settled(*f.text)) return waiter.reply(*f.text);
    if (!f.done) {
      // A read of an earlier copy by the same owner is let finish; the next one answers.
      if (!current) f.again = true;
      f.waiters.push_back(std::move(waiter));
      return;
    }
  }
  std::vector<TextWaiter> waiters;
  auto deadline = waiter.deadline;
  waiters.push_back(std::move(waiter));
  start_fetch(owner, deadline, keeping_ && !own_process(owner), std::move(waiters));
}

void Service::answer_again(std::vector<TextWaiter> waiters) {
  for (auto& waiter : waiters)
    answer_text(std::move(waiter));
}

void Service::start_fetch(Window owner, Clock::time_point deadline, bool keep,
                          std::vector<TextWaiter> waiters) {
  std::vector<SaveRequest> saves;
  if (fetch_) {  // superseded: its waiters move on, a save for the same owner too
    for (auto& waiter : fetch_->waiters)
      waiters.push_back(std::move(waiter));
    read_again(std::exchange(fetch_->png_waiters, {}));
    if (fetch_->owner == owner) {
      saves = std::move(fetch_->saves);
    } else {
      for (auto& save : fetch_->saves)
        answer_save(save, false);
    }
  }
  prefetch_at_.reset();
  fetch_.emplace();
  fetch_->id = ++fetch_serial_;
  fetch_->owner = owner;
  fetch_->changes = changes_.load();
  fetch_->deadline = deadline;
  fetch_->keep = keep;
  fetch_->waiters = std::move(waiters);
  fetch_->saves = std::move(saves);
  fetch_started_ = Clock::now();
  fetch_utf8(fetch_->id);
}

void Service::fetch_utf8(std::uint64_t id) {
  Fetch& f = *fetch_;
  convert(clipboard_, f.owner, utf8_, "UTF8_STRING", f.deadline, kKeptTextMaxBytes,
          [this, id](Result<TargetData> result) {
            Fetch* f = live_fetch(id);
            if (!f) return;
            if (auto text = result ? reply_text(*result) : std::nullopt) {
              fetch_has_text(*f, std::move(*text));
            } else if (!result && result.error().kind != ErrorKind::NotOffered) {
              bool too_large = result.error().kind == ErrorKind::TooLarge;
              fetch_has_text(*f, std::unexpected(result.error()));
              // A silent or lost owner will not answer the rest either.
              if (!too_large || !f->keep) return fetch_finish(id);
            }
            if (f->text && !f->keep) return fetch_finish(id);
            fetch_targets(id);
          });
}

void Service::fetch_targets(std::uint64_t id) {
  Fetch& f = *fetch_;
  f.listed = true;
  auto deadline = f.text ? Clock::now() + kFetchTimeout : f.deadline;
  convert(clipboard_, f.owner, targets_, "TARGETS", deadline, kMaxTargets * 4,
          [this, id](Result<TargetData> result) {
            Fetch* f = live_fetch(id);
            if (!f) return;
            if (!result && result.error().kind != ErrorKind::NotOffered) {
              if (!f->text) fetch_has_text(*f, std::unexpected(result.error()));
              return fetch_finish(id);
            }
            std::vector<std::string> names;
            bool listed = result && result->format == 32;
            if (listed) {
              for (std::uint32_t atom : unpack32(result->data)) {
                auto name = atom_name(atom);
                if (!name.empty()) names.push_back(std::move(name));
              }
            }
            if (!f->text) {
              // UTF8_STRING was refused: the other text targets in order, as the owner spells
              // them; without a list, asked blindly.
              for (std::string_view want : {"UTF8_STRING", "text/plain;charset=utf-8", "STRING"}) {
                if (!listed) {
                  if (want != "UTF8_STRING") f->alternatives.emplace_back(want);
                  continue;
                }
                auto it = std::find_if(names.begin(), names.end(), [&](const std::string& n) {
                  return n != "UTF8_STRING" && equals_ignoring_case(n, want);
                });
                if (it != names.end()) f->alternatives.push_back(*it);
              }
            }
            f->png_offered =
                f->keep && std::find(names.begin(), names.end(), "image/png") != names.end();
            fetch_next(id);
          });
}

void Service::fetch_next(std::uint64_t id) {
  Fetch& f = *fetch_;
  if (!f.text && f.alternatives.empty()) fetch_has_text(f, not_available(ErrorKind::NotOffered));
  if (!f.text) {
    std::string name = std::move(f.alternatives.front());
    f.alternatives.pop_front();
    Atom target = intern(name);
    convert(clipboard_, f.owner, target, name, f.deadline, kKeptTextMaxBytes,
            [this, id](Result<TargetData> result) {
              Fetch* f = live_fetch(id);
              if (!f) return;
              if (auto text = result ? reply_text(*result) : std::nullopt) {
                fetch_has_text(*f, std::move(*text));
              } else if (!result && result.error().kind != ErrorKind::NotOffered) {
                fetch_has_text(*f, std::unexpected(result.error()));
                if (result.error().kind != ErrorKind::TooLarge) return fetch_finish(id);
              }
              fetch_next(id);
            });
    return;
  }
  if (f.png_offered) {
    f.png_offered = false;
    convert(clipboard_, f.owner, png_, "image/png", Clock::now() + kImageTimeout,
            kKeptImageMaxBytes, [this, id](Result<TargetData> result) {
              Fetch* f = live_fetch(id);
              if (!f) return;
              if (result && result->format == 8 && !result->data.empty())
                f->png = std::move(result->data);
              fetch_finish(id);
            });
    return;
  }
  fetch_finish(id);
}

void Service::fetch_has_text(Fetch& f, Result<std::string> text) {
  f.text = std::move(text);
  std::vector<TextWaiter> later;
  for (auto& waiter : f.waiters) {
    if (waiter.changes <= f.changes)
      waiter.reply(*f.text);
    else
      later.push_back(std::move(waiter));
  }
  f.waiters = std::move(later);
}

void Service::fetch_finish(std::uint64_t id) {
  Fetch* f = live_fetch(id);
  if (!f) return;
  f->done = true;
  read_again(std::exchange(f->png_waiters, {}));
  bool saved = keepable(*f);
  for (auto& save : f->saves)
    answer_save(save, saved);
  f->saves.clear();
  if (!f->waiters.empty()) {
    answer_again(std::exchange(f->waiters, {}));
  } else if (f->again) {
    // An owner that keeps taking the clipboard again is read at a steady pace.
    prefetch_at_ = std::max(Clock::now(), fetch_started_ + kPrefetchSpacing);
  }
}

bool Service::keepable(const Fetch& f) const {
  return (f.text && *f.text) || f.png;
}

std::shared_ptr<Owned> Service::kept_copy(Fetch& f) {
  std::vector<TargetData> items;
  if (f.text && *f.text) items = text_targets(**f.text);
  if (f.png) items.push_back({"image/png", std::move(*f.png), "image/png"});
  auto owned = std::make_shared<Owned>();
  for (auto& item : items) {
    Atom target = intern(item.target);
    Atom type = intern(item.type);
    owned->items.push_back(Served{std::move(item), target, type});
  }
  return owned;
}

void Service::prefetch(Window owner) {
  if (fetch_ && fetch_->owner == owner) {
    if (fetch_->changes == changes_.load()) return;  // read or being read
    if (!fetch_->done) {
      fetch_->again = true;
      return;
    }
  }
  if (own_process(owner)) return;
  auto now = Clock::now();
  if (fetch_ && fetch_->owner == owner && now < fetch_started_ + kPrefetchSpacing) {
    prefetch_at_ = fetch_started_ + kPrefetchSpacing;
    return;
  }
  start_fetch(owner, now + kFetchTimeout, true, {});
}

void Service::on_owner_change(const XFixesSelectionNotifyEvent& event) {
  if (event.subtype == XFixesSetSelectionOwnerNotify) {
    // Our taking over of a departed owner's copy: the contents stay what they were.
    if (event.owner == window_ && kept_since_ != CurrentTime &&
        event.selection_timestamp == kept_since_)
      return;
    ++changes_;
    clipboard_owner_ = event.owner;
    // A new copy by an owner that was slow is asked for soon, whatever it missed before. Another
    // owner ends the back-off: a window id can be given again to a new client.
    if (backoff_ && backoff_->owner == event.owner)
      backoff_->retry_at = std::min(backoff_->retry_at, Clock::now() + kRetryFirst);
    else
      backoff_.reset();
    if (fetch_ && !fetch_->done && fetch_->owner != event.owner) {
      read_again(std::exchange(fetch_->png_waiters, {}));
      answer_again(std::exchange(fetch_->waiters, {}));
    }
    if (keeping_ && event.owner != None && event.owner != window_) prefetch(event.owner);
    return;
  }
  // The owner's window or connection has gone: nothing of it will answer any more.
  Window gone = clipboard_owner_;
  clipboard_owner_ = None;
  if (backoff_ && backoff_->owner == gone) backoff_.reset();
  for (auto& in : incoming_) {
    if (in.owner == gone) in.owner = None;
  }
  std::vector<TextWaiter> waiters;
  if (fetch_ && !fetch_->done) {
    waiters = std::exchange(fetch_->waiters, {});
    read_again(std::exchange(fetch_->png_waiters, {}));
    fetch_->saves.clear();  // their requestor has gone with the owner
  }
  if (!keep_departed(gone, event.timestamp)) ++changes_;
  if (fetch_) fetch_->done = true;
  answer_again(std::move(waiters));
}

// Takes the clipboard with what was read of the owner that has just gone, when that read is of
// its latest copy and no other clipboard manager is there to do it.
bool Service::keep_departed(Window gone, Time time) {
  if (!keeping_ || !fetch_ || fetch_->owner != gone || fetch_->changes != changes_.load() ||
      !keepable(*fetch_))
    return false;
  Window manager = XGetSelectionOwner(d_, manager_);
  if (manager != None && manager != window_) return false;
  if (XGetSelectionOwner(d_, clipboard_) != None) return false;
  auto owned = kept_copy(*fetch_);
  fetch_.reset();
  // The departure notice carries a server time no earlier than the last ownership change.
  XSetSelectionOwner(d_, clipboard_, window_, time);
  if (XGetSelectionOwner(d_, clipboard_) != window_) return false;
  owned->since = time;
  owned_ = std::move(owned);
  kept_since_ = time;
  return true;
}

std::uint32_t Service::owner_pid(Window w) {
  auto p = get_property(d_, w, wm_pid_, 1, false, XA_CARDINAL);
  if (!p || p->format != 32 || p->items != 1) return 0;
  return static_cast<std::uint32_t>(*reinterpret_cast<const long*>(p->data.get()));
}

void Service::query_owner(Selection selection, Reply<std::optional<OwnerInfo>> reply) {
  Window w = XGetSelectionOwner(d_, selection_atom(selection));
  if (w == None) return reply(std::optional<OwnerInfo>());
  reply(OwnerInfo{w, owner_pid(w), w == window_});
}

void Service::current_changes(Reply<std::uint64_t> reply) {
  handle_all_sent();
  reply(changes_.load());
}

void Service::own(std::vector<TargetData> items, Reply<void> reply) {
  std::shared_ptr<Owned> owned;
  if (!items.empty()) {
    owned = std::make_shared<Owned>();
    for (auto& item : items) {
      Atom target = intern(item.target);
      Atom type = intern(item.type);
      if (target == None || type == None)
        return reply(fail(ErrorKind::Failed, "invalid target name"));
      owned->items.push_back(Served{std::move(item), target, type});
    }
  }
  // A zero-length append makes the server send back a PropertyNotify carrying its current time,
  // which XSetSelectionOwner needs.
  XChangeProperty(d_, window_, time_probe_, XA_INTEGER, 8, PropModeAppend, nullptr, 0);
  owning_.push_back(PendingOwn{std::move(owned), Clock::now() + kOwnTimeout, std::move(reply)});
}

void Service::keep_copies(Reply<void> reply) {
  keeping_ = true;
  Window owner = XGetSelectionOwner(d_, clipboard_);
  if (owner != None && owner != window_) prefetch(owner);
  if (XGetSelectionOwner(d_, manager_) != None) return reply({});  // another manager is there
  XChangeProperty(d_, window_, time_probe_, XA_INTEGER, 8, PropModeAppend, nullptr, 0);
  owning_.push_back(PendingOwn{nullptr, Clock::now() + kOwnTimeout, std::move(reply), true});
}

void Service::complete_own(Time time) {
  if (owning_.empty()) return;
  auto pending = std::move(owning_.front());
  owning_.pop_front();
  if (pending.manager) {
    XSetSelectionOwner(d_, manager_, window_, time);
    if (XGetSelectionOwner(d_, manager_) == window_) {
      manager_since_ = time;
      // Clients that wait for a clipboard manager learn of it from the root window.
      XEvent note{};
      note.xclient.type = ClientMessage;
      note.xclient.window = root_;
      note.xclient.message_type = manager_message_;
      note.xclient.format = 32;
      note.xclient.data.l[0] = long(time);
      note.xclient.data.l[1] = long(manager_);
      note.xclient.data.l[2] = long(window_);
      XSendEvent(d_, root_, False, StructureNotifyMask, &note);
    }
    return pending.reply({});
  }
  kept_since_ = CurrentTime;
  if (!pending.owned) {
    XSetSelectionOwner(d_, clipboard_, None, time);
    owned_.reset();
    return pending.reply({});
  }
  XSetSelectionOwner(d_, clipboard_, window_, time);
  if (XGetSelectionOwner(d_, clipboard_) != window_) {
    owned_.reset();
    return pending.reply(fail(ErrorKind::Failed, "could not take ownership of the clipboard"));
  }
  pending.owned->since = time;
  owned_ = std::move(pending.owned);
  pending.reply({});
}

void Service::convert(Atom selection, Window owner, Atom target, std::string name,
                      Clock::time_point deadline, std::size_t max_bytes, Reply<TargetData> reply) {
  if (selection == clipboard_ && backed_off(owner, deadline)) return reply(silent_timeout());
  XSetWindowAttributes attributes{};
  attributes.event_mask = PropertyChangeMask;
  Window w = XCreateWindow(d_, root_, -10, -10, 1, 1, 0, CopyFromParent, InputOnly, CopyFromParent,
                           CWEventMask, &attributes);
  XConvertSelection(d_, selection, target, transfer_, w, CurrentTime);
  ++requests_;
  incoming_.push_back(Incoming{
      w, std::move(name), deadline, max_bytes, false, false, None, 8, {}, std::move(reply)});
  incoming_.back().selection = selection;
  incoming_.back().owner = owner;
  incoming_.back().wait = deadline - Clock::now();
}

void Service::finish(std::size_t index, Result<TargetData> result) {
  Incoming in = std::move(incoming_[index]);
  incoming_.erase(incoming_.begin() + long(index));
  XDestroyWindow(d_, in.window);
  in.reply(std::move(result));
}

void Service::on_selection_notify(const XSelectionEvent& event) {
  auto it = std::find_if(incoming_.begin(), incoming_.end(),
                         [&](const Incoming& in) { return in.window == event.requestor; });
  if (it == incoming_.end()) return;
  std::size_t index = std::size_t(it - incoming_.begin());
  Incoming& in = *it;
  // Whatever it answers, the owner is answering again.
  if (backoff_ && in.owner == backoff_->owner) backoff_.reset();
  if (event.property == None) return finish(index, not_available(ErrorKind::NotOffered));
  auto head = get_property(d_, in.window, event.property, 0, false);
  if (!head || head->type == None) return finish(index, not_available(ErrorKind::NotOffered));
  if (head->type == incr_) {
    // The value is a lower bound of the size; deleting the property starts the transfer. Data
    // over the limit is still drained: owners that serve one transfer at a time (xclip) would
    // otherwise stay stuck on an abandoned one.
    auto size = get_property(d_, in.window, event.property, 1, false);
    in.discarding = size && size->format == 32 && size->items == 1 &&
                    std::uint64_t(*reinterpret_cast<const long*>(size->data.get())) > in.max_bytes;
    in.incremental = true;
    XDeleteProperty(d_, in.window, event.property);
    return;
  }
  if (head->bytes_after > in.max_bytes) return finish(index, too_large());
  auto full = get_property(d_, in.window, event.property, long((head->bytes_after + 3) / 4), true);
  if (!full) return finish(index, fail(ErrorKind::Failed, "could not read the clipboard data"));
  TargetData data{in.target, pack_items(full->data.get(), full->format, full->items),
                  atom_name(full->type), full->format};
  finish(index, std::move(data));
}

void Service::on_incoming_chunk(Incoming& in) {
  std::size_t index = std::size_t(&in - incoming_.data());
  auto chunk = get_property(d_, in.window, transfer_, LONG_MAX / 4, true);
  if (!chunk) return finish(index, fail(ErrorKind::Failed, "could not read the clipboard data"));
  if (chunk->type == None) return;  // already gone
  if (chunk->items == 0) {          // the end
    if (in.discarding) return finish(index, too_large());
    TargetData data{in.target, std::move(in.data),
                    atom_name(in.type == None ? chunk->type : in.type),
                    in.type == None ? chunk->format : in.format};
    return finish(index, std::move(data));
  }
  if (in.discarding) return;
  in.type = chunk->type;
  in.format = chunk->format;
  in.data += pack_items(chunk->data.get(), chunk->format, chunk->items);
  if (in.data.size() > in.max_bytes) {
    in.discarding = true;
    std::string().swap(in.data);
  }
}

void Service::put(Window window, Atom property, Atom type, int format, std::string_view bytes) {
  int count = int(bytes.size() / std::size_t(format / 8));
  auto raw = reinterpret_cast<const unsigned char*>(bytes.data());
  if (format == 16) {
    std::vector<short> items(std::size_t(count), 0);
    for (std::size_t i = 0; i < items.size(); ++i)
      std::memcpy(&items[i], raw + i * 2, 2);
    XChangeProperty(d_, window, property, type, 16, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(items.data()), count);
  } else if (format == 32) {
    std::vector<long> items;
    for (std::uint32_t v : unpack32(bytes))
      items.push_back(long(v));
    XChangeProperty(d_, window, property, type, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(items.data()), count);
  } else {
    XChangeProperty(d_, window, property, type, 8, PropModeReplace, raw, count);
  }
}

void Service::serve(const XSelectionRequestEvent& request) {
  Atom answered = None;
  Atom property = request.property == None ? request.target : request.property;  // old clients
  if (request.selection == manager_ && serve_manager(request, property)) return;
  if (request.selection == clipboard_ && owned_ && request.target != None) {
    if (request.target == targets_ || request.target == timestamp_) {
      auto answer = own_answer(request.target, {});
      put(request.requestor, property, request.target == targets_ ? XA_ATOM : XA_INTEGER, 32,
          answer->data);
      answered = property;
    } else {
      auto& items = owned_->items;
      auto it = std::find_if(items.begin(), items.end(),
                             [&](const Served& s) { return s.target == request.target; });
      if (it != items.end()) {
        if (it->item.data.size() <= chunk_) {
          put(request.requestor, property, it->type, it->item.format, it->item.data);
        } else {
          // Incremental: announce the size, then one chunk per deletion of the property.
          XSelectInput(d_, request.requestor, PropertyChangeMask);
          long size = long(it->item.data.size());
          XChangeProperty(d_, request.requestor, property, incr_, 32, PropModeReplace,
                          reinterpret_cast<const unsigned char*>(&size), 1);
          outgoing_.push_back(Outgoing{request.requestor, property, owned_,
                                       std::size_t(it - items.begin()), 0,
                                       Clock::now() + kSendIdleTimeout});
        }
        answered = property;
        served_.fetch_add(1);
      }
    }
  }
  notify(request.requestor, request.selection, request.target, request.time, answered);
}

// Requests for CLIPBOARD_MANAGER while it is ours; false when it is not. SAVE_TARGETS is answered
// once the clipboard owner is read: the owner keeps serving until then, and exits afterwards.
bool Service::serve_manager(const XSelectionRequestEvent& request, Atom property) {
  if (manager_since_ == CurrentTime) return false;
  SaveRequest save{request.requestor, property, request.time};
  if (request.target == targets_) {
    std::string packed;
    for (Atom atom : {targets_, timestamp_, save_targets_}) {
      auto value = static_cast<std::uint32_t>(atom);
      packed.append(reinterpret_cast<const char*>(&value), 4);
    }
    put(request.requestor, property, XA_ATOM, 32, packed);
  } else if (request.target == timestamp_) {
    auto since = static_cast<std::uint32_t>(manager_since_);
    put(request.requestor, property, XA_INTEGER, 32,
        std::string_view(reinterpret_cast<const char*>(&since), 4));
  } else if (request.target == save_targets_) {
    Window owner = XGetSelectionOwner(d_, clipboard_);
    if (owner == window_) {
      answer_save(save, true);
    } else if (owner == None || own_process(owner)) {
      answer_save(save, false);
    } else if (fetch_ && fetch_->owner == owner && fetch_->changes == changes_.load() &&
               fetch_->done) {
      answer_save(save, keepable(*fetch_));
    } else {
      if (!fetch_ || fetch_->owner != owner || fetch_->changes != changes_.load())
        start_fetch(owner, Clock::now() + kFetchTimeout, true, {});
      if (fetch_->done)  // it failed at once
        answer_save(save, keepable(*fetch_));
      else
        fetch_->saves.push_back(save);
    }
    return true;
  } else {
    save.property = None;
  }
  notify(request.requestor, request.selection, request.target, request.time, save.property);
  return true;
}

void Service::answer_save(const SaveRequest& save, bool saved) {
  // A request done for its side effect answers an empty property of type NULL.
  if (saved) put(save.requestor, save.property, null_, 8, {});
  notify(save.requestor, manager_, save_targets_, save.time, saved ? save.property : None);
}

void Service::notify(Window requestor, Atom selection, Atom target, Time time, Atom property) {
  XEvent reply{};
  reply.xselection.type = SelectionNotify;
  reply.xselection.display = d_;
  reply.xselection.requestor = requestor;
  reply.xselection.selection = selection;
  reply.xselection.target = target;
  reply.xselection.time = time;
  reply.xselection.property = property;
  XSendEvent(d_, requestor, False, NoEventMask, &reply);
}

void Service::send_next_chunk(std::size_t index) {
  Outgoing& out = outgoing_[index];
  const Served& served = out.owned->items[out.index];
  std::size_t n = std::min(chunk_, served.item.data.size() - out.offset);
  put(out.requestor, out.property, served.type, served.item.format,
      std::string_view(served.item.data).substr(out.offset, n));
  out.offset += n;
  out.deadline = Clock::now() + kSendIdleTimeout;
  if (n == 0) {  // the zero-length chunk ends the transfer
    Window requestor = out.requestor;
    outgoing_.erase(outgoing_.begin() + long(index));
    stop_watching(requestor);
  }
}

void Service::stop_watching(Window requestor) {
  bool busy = std::any_of(outgoing_.begin(), outgoing_.end(),
                          [&](const Outgoing& o) { return o.requestor == requestor; });
  bool ours = requestor == window_ ||
              std::any_of(incoming_.begin(), incoming_.end(),
                          [&](const Incoming& in) { return in.window == requestor; });
  if (!busy && !ours) XSelectInput(d_, requestor, NoEventMask);
}

void Service::handle(XEvent& event) {
  switch (event.type) {
    case SelectionRequest:
      serve(event.xselectionrequest);
      return;
    case SelectionNotify:
      on_selection_notify(event.xselection);
      return;
    case SelectionClear:
      if (event.xselectionclear.selection == clipboard_ && owned_ &&
          event.xselectionclear.time >= owned_->since)
        owned_.reset();
      if (event.xselectionclear.selection == manager_) manager_since_ = CurrentTime;
      return;
    case PropertyNotify: {
      const XPropertyEvent& p = event.xproperty;
      if (p.window == window_) {
        if (p.atom == time_probe_ && p.state == PropertyNewValue) complete_own(p.time);
        return;
      }
      for (auto& in : incoming_) {
        if (in.window == p.window) {
          if (in.incremental && p.atom == transfer_ && p.state == PropertyNewValue)
            on_incoming_chunk(in);
          return;
        }
      }
      for (std::size_t i = 0; i < outgoing_.size(); ++i) {
        if (outgoing_[i].requestor == p.window && outgoing_[i].property == p.atom &&
            p.state == PropertyDelete)
          return send_next_chunk(i);
      }
      return;
    }
    default:
      if (fixes_event_base_ >= 0 && event.type == fixes_event_base_ + XFixesSelectionNotify) {
        auto& notify = reinterpret_cast<XFixesSelectionNotifyEvent&>(event);
        if (notify.selection == clipboard_) on_owner_change(notify);
      }
      return;
  }
}

Service& service() {
  static Service instance;
  return instance;
}

// --- caller-side helpers ----------------------------------------------------------------------

std::expected<std::vector<TargetData>, Error> normalized(std::vector<TargetData> items) {
  std::vector<TargetData> out;
  for (auto& item : items) {
    if (item.target.empty()) return fail(ErrorKind::Failed, "a target has no name");
    if (item.format != 8 && item.format != 16 && item.format != 32)
      return fail(ErrorKind::Failed, "a target has an invalid format");
    if (item.data.size() % std::size_t(item.format / 8) != 0)
      return fail(ErrorKind::Failed, "a target's data does not match its format");
    if (is_meta_target(item.target)) continue;
    bool repeated = std::any_of(out.begin(), out.end(),
                                [&](const TargetData& o) { return o.target == item.target; });
    if (repeated) continue;
    if (item.type.empty()) item.type = item.target;
    out.push_back(std::move(item));
  }
  return out;
}

}  // namespace

std::expected<std::vector<std::string>, Error> targets(Selection selection,
                                                       std::chrono::milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  return service().call<std::vector<std::string>>(
      [selection, deadline](Service& s, Reply<std::vector<std::string>> reply) {
        s.list(selection, deadline, std::move(reply));
      },
      timeout + kCallerGrace);
}

std::expected<TargetData, Error> read_target(Selection selection, std::string_view target,
                                             std::chrono::milliseconds timeout,
                                             std::size_t max_bytes) {
  if (target.empty()) return fail(ErrorKind::Failed, "invalid target name");
  auto deadline = Clock::now() + timeout;
  return service().call<TargetData>(
      [selection, name = std::string(target), deadline, max_bytes](Service& s,
                                                                   Reply<TargetData> reply) {
        s.read(selection, name, deadline, max_bytes, std::move(reply));
      },
      timeout + kCallerGrace);
}

namespace {

std::expected<std::string, Error> read_text_from_owner(Selection selection,
                                                       std::chrono::milliseconds timeout) {
  static constexpr std::string_view kPreferred[] = {"UTF8_STRING", "text/plain;charset=utf-8",
                                                    "STRING"};
  auto deadline = Clock::now() + timeout;
  std::vector<std::string> order;
  auto offered = targets(selection, timeout);
  if (!offered && offered.error().kind == ErrorKind::NotOffered) {
    order.assign(std::begin(kPreferred), std::end(kPreferred));  // an owner without TARGETS
  } else {
    auto names = TRY(std::move(offered));
    for (auto want : kPreferred) {
      auto it = std::find_if(names.begin(), names.end(),
                             [&](const std::string& o) { return equals_ignoring_case(o, want); });
      if (it != names.end()) order.push_back(*it);
    }
  }
  for (auto& target : order) {
    auto item = read_target(selection, target, remaining(deadline));
    if (auto text = item ? reply_text(*item) : std::nullopt) return std::move(*text);
    if (!item && item.error().kind != ErrorKind::NotOffered) return std::unexpected(item.error());
  }
  return not_available(ErrorKind::NotOffered);
}

}  // namespace

std::expected<std::string, Error> read_text(Selection selection,
                                            std::chrono::milliseconds timeout) {
  if (selection != Selection::Clipboard) return read_text_from_owner(selection, timeout);
  auto deadline = Clock::now() + timeout;
  auto text = service().call<std::string>(
      [deadline](Service& s, Reply<std::string> reply) {
        s.clipboard_text(deadline, std::move(reply));
      },
      timeout + kCallerGrace);
  // Longer than what is kept of a copy: read in full, every time it is asked for.
  if (!text && text.error().kind == ErrorKind::TooLarge)
    return read_text_from_owner(selection, remaining(deadline));
  return text;
}

std::expected<void, Error> keep_copies() {
  return service().call<void>(
      [](Service& s, Reply<void> reply) { s.keep_copies(std::move(reply)); },
      kOwnTimeout + kCallerGrace);
}

std::optional<OwnerInfo> owner(Selection selection) {
  auto result = service().call<std::optional<OwnerInfo>>(
      [selection](Service& s, Reply<std::optional<OwnerInfo>> reply) {
        s.query_owner(selection, std::move(reply));
      },
      kOwnTimeout);
  return result ? *result : std::nullopt;
}

std::expected<void, Error> write_targets(std::vector<TargetData> items) {
  auto checked = TRY(normalized(std::move(items)));
  return service().call<void>(
      [items = std::move(checked)](Service& s, Reply<void> reply) mutable {
        s.own(std::move(items), std::move(reply));
      },
      kOwnTimeout + kCallerGrace);
}

std::expected<void, Error> write_text(std::string_view text) {
  return write_targets(text_targets(text::to_valid_utf8(text)));
}

std::expected<PasteboardSnapshot, Error> snapshot(std::chrono::milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  auto offered = targets(Selection::Clipboard, timeout);
  if (!offered && offered.error().kind == ErrorKind::Empty) return PasteboardSnapshot{};
  auto names = TRY(std::move(offered));
  PasteboardSnapshot out;
  for (auto& name : names) {
    if (is_meta_target(name)) continue;
    bool repeated = std::any_of(out.targets.begin(), out.targets.end(),
                                [&](const TargetData& t) { return t.target == name; });
    if (repeated) continue;
    auto item = read_target(Selection::Clipboard, name, remaining(deadline), kSnapshotMaxBytes);
    if (item) {
      if (!item->data.empty()) out.targets.push_back(std::move(*item));
      continue;
    }
    // An owner that stopped answering (or a lost connection) will not answer the rest either.
    if (item.error().kind == ErrorKind::Timeout || item.error().kind == ErrorKind::NoDisplay) break;
  }
  return out;
}

std::expected<void, Error> restore(const PasteboardSnapshot& snapshot) {
  std::vector<TargetData> items;
  for (auto& item : snapshot.targets) {
    if (!item.data.empty()) items.push_back(item);
  }
  return write_targets(std::move(items));
}

std::expected<void, Error> clear() {
  return write_targets({});
}

std::uint64_t change_count() {
  return service().changes();
}

std::uint64_t synced_change_count() {
  Service& s = service();
  auto changes = s.call<std::uint64_t>(
      [](Service& service, Reply<std::uint64_t> reply) {
        service.current_changes(std::move(reply));
      },
      kOwnTimeout);
  return changes ? *changes : s.changes();
}

std::uint64_t requests_sent() {
  return service().requests();
}

std::uint64_t data_served() {
  return service().served();
}

bool tracks_changes() {
  return service().tracks_changes();
}

}  // namespace platform::pasteboard
