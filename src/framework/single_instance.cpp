// One copy per user: a lock file held for the life of the process decides which copy runs, and
// a Unix socket beside it lets a later launch tell the running copy to show itself. Only peers
// of the same user are heard.
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include <glib-unix.h>

#include "framework/impl.hpp"

namespace framework {

namespace {

using Clock = std::chrono::steady_clock;

// How long a later launch waits for the running copy to answer (it answers once its start-up
// is done), and how long the running copy waits for a connected peer to speak.
constexpr auto kHandOverDeadline = std::chrono::seconds(20);
constexpr guint kPeerDeadlineMs = 3000;

int g_lock_fd = -1;
int g_listen_fd = -1;
guint g_listen_source = 0;
std::string g_socket_path;

std::string runtime_dir(const std::string& identifier) {
  const char* runtime = g_getenv("XDG_RUNTIME_DIR");
  if (runtime && runtime[0] == '/') return runtime;
  // No runtime directory: a private one under /tmp, refused unless it is ours and closed.
  std::string dir = "/tmp/" + identifier + "-" + std::to_string(getuid());
  mkdir(dir.c_str(), 0700);
  struct stat st;
  if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid() ||
      (st.st_mode & 077) != 0)
    return {};
  return dir;
}

bool fill_address(const std::string& path, sockaddr_un& address) {
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.c_str(), path.size());
  return true;
}

int remaining_ms(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// True when the copy listening on `path` acknowledged "show" before the deadline.
bool try_hand_over(const std::string& path, Clock::time_point deadline) {
  sockaddr_un address;
  if (!fill_address(path, address)) return false;
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  bool answered = false;
  const char kShow[] = "show\n";
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      write(fd, kShow, sizeof kShow - 1) == static_cast<ssize_t>(sizeof kShow - 1)) {
    pollfd readable{fd, POLLIN, 0};
    char ack = 0;
    answered = poll(&readable, 1, remaining_ms(deadline)) == 1 && read(fd, &ack, 1) == 1;
  }
  close(fd);
  return answered;
}

// Called with the lock held: whatever socket is at the path was left by a copy that ended.
void bind_instance_socket() {
  sockaddr_un address;
  if (!fill_address(g_socket_path, address)) {
    std::fprintf(stderr, "single instance: the instance socket path is too long\n");
    return;
  }
  unlink(g_socket_path.c_str());
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      chmod(g_socket_path.c_str(), 0600) != 0 || listen(fd, 8) != 0) {
    std::fprintf(stderr, "single instance: cannot listen on the instance socket: %s\n",
                 std::strerror(errno));
    if (fd >= 0) close(fd);
    return;
  }
  g_listen_fd = fd;
}

// A connected peer of the same user, read without blocking until it has said enough or its
// time is up.
struct Peer {
  AppHandle::Impl* app;
  int fd;
  guint watch = 0;
  guint timer = 0;
  std::string said;
};

void drop(Peer* peer) {
  close(peer->fd);
  delete peer;
}

gboolean on_peer_deadline(gpointer data) {
  auto* peer = static_cast<Peer*>(data);
  g_source_remove(peer->watch);
  drop(peer);
  return G_SOURCE_REMOVE;
}

gboolean on_peer_input(gint fd, GIOCondition, gpointer data) {
  auto* peer = static_cast<Peer*>(data);
  char buffer[16];
  ssize_t n = read(fd, buffer, sizeof buffer);
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return G_SOURCE_CONTINUE;
  if (n > 0) peer->said.append(buffer, static_cast<size_t>(n));
  const std::string_view kShow = "show";
  if (n > 0 && peer->said.size() < kShow.size() && kShow.starts_with(peer->said))
    return G_SOURCE_CONTINUE;
  g_source_remove(peer->timer);
  if (peer->said.starts_with(kShow)) {
    char ack = '1';
    if (write(fd, &ack, 1) != 1) { /* the later copy left already */
    }
    AppHandle::Impl* app = peer->app;
    drop(peer);
    if (app->on_second_instance) app->on_second_instance(app->handle);
  } else {
    drop(peer);
  }
  return G_SOURCE_REMOVE;
}

gboolean on_connection(gint fd, GIOCondition, gpointer data) {
  auto* app = static_cast<AppHandle::Impl*>(data);
  for (;;) {
    int client = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (client < 0) return G_SOURCE_CONTINUE;
    ucred peer{};
    socklen_t length = sizeof peer;
    if (getsockopt(client, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.uid != getuid()) {
      close(client);
      continue;
    }
    auto* p = new Peer{app, client, 0, 0, {}};
    p->watch = g_unix_fd_add(client, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR), on_peer_input, p);
    p->timer = g_timeout_add(kPeerDeadlineMs, on_peer_deadline, p);
  }
}

}  // namespace

InstanceClaim claim_single_instance(const std::string& identifier) {
  std::string dir = runtime_dir(identifier);
  if (dir.empty()) {
    std::fprintf(stderr, "single instance: no usable runtime directory\n");
    return InstanceClaim::Unguarded;
  }
  g_socket_path = dir + "/" + identifier + ".instance";
  std::string lock_path = dir + "/" + identifier + ".lock";
  int lock_fd = open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lock_fd < 0) {
    std::fprintf(stderr, "single instance: cannot open the lock file: %s\n", std::strerror(errno));
    return InstanceClaim::Unguarded;
  }
  // The lock decides; a copy that holds it may not listen yet, so the later one keeps asking
  // (and takes the lock itself if that copy ends meanwhile).
  auto deadline = Clock::now() + kHandOverDeadline;
  for (;;) {
    if (flock(lock_fd, LOCK_EX | LOCK_NB) == 0) {
      g_lock_fd = lock_fd;
      bind_instance_socket();
      return InstanceClaim::Claimed;
    }
    if (errno != EWOULDBLOCK && errno != EINTR) {
      std::fprintf(stderr, "single instance: cannot lock: %s\n", std::strerror(errno));
      close(lock_fd);
      return InstanceClaim::Unguarded;
    }
    if (try_hand_over(g_socket_path, deadline)) {
      close(lock_fd);
      return InstanceClaim::HandedOver;
    }
    if (Clock::now() >= deadline) {
      close(lock_fd);
      return InstanceClaim::NoAnswer;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

void listen_for_second_instances(AppHandle::Impl& app) {
  if (g_listen_fd >= 0) g_listen_source = g_unix_fd_add(g_listen_fd, G_IO_IN, on_connection, &app);
}

bool holds_single_instance() {
  return g_lock_fd >= 0;
}

void release_single_instance() {
  if (g_listen_source != 0) g_source_remove(g_listen_source);
  g_listen_source = 0;
  if (g_listen_fd >= 0) {
    close(g_listen_fd);
    g_listen_fd = -1;
    unlink(g_socket_path.c_str());
  }
  if (g_lock_fd >= 0) close(g_lock_fd);
  g_lock_fd = -1;
}

}  // namespace framework
