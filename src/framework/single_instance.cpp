// One copy per user: a Unix socket in the runtime directory. A second launch tells the running
// copy to show itself and ends; only peers of the same user are heard.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <glib-unix.h>

#include "framework/impl.hpp"

namespace framework {

namespace {

int g_listen_fd = -1;
std::string g_socket_path;

std::string socket_path(const std::string& identifier) {
  const char* runtime = g_getenv("XDG_RUNTIME_DIR");
  std::string dir;
  if (runtime && runtime[0] == '/') {
    dir = runtime;
  } else {
    // No runtime directory: a private one under /tmp, refused unless it is ours and closed.
    dir = "/tmp/" + identifier + "-" + std::to_string(getuid());
    mkdir(dir.c_str(), 0700);
    struct stat st;
    if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid() ||
        (st.st_mode & 077) != 0)
      return {};
  }
  return dir + "/" + identifier + ".instance";
}

bool fill_address(const std::string& path, sockaddr_un& address) {
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.c_str(), path.size());
  return true;
}

// 1: a running copy answered; 0: nobody listens; -1: the socket is unusable.
int try_hand_over(const std::string& path) {
  sockaddr_un address;
  if (!fill_address(path, address)) return -1;
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int rc = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  if (rc != 0) {
    close(fd);
    return 0;
  }
  const char kShow[] = "show\n";
  ssize_t sent = write(fd, kShow, sizeof kShow - 1);
  char ack = 0;
  ssize_t got = sent > 0 ? read(fd, &ack, 1) : -1;
  close(fd);
  return got == 1 ? 1 : 0;
}

gboolean on_connection(gint fd, GIOCondition, gpointer data) {
  auto* app = static_cast<AppHandle::Impl*>(data);
  int client = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
  if (client < 0) return G_SOURCE_CONTINUE;
  ucred peer{};
  socklen_t length = sizeof peer;
  bool same_user =
      getsockopt(client, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 && peer.uid == getuid();
  if (same_user) {
    char buffer[16];
    // The second copy writes at once; a silent peer is dropped after a short wait.
    timeval timeout{1, 0};
    setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ssize_t n = read(client, buffer, sizeof buffer);
    if (n > 0 && std::string_view(buffer, static_cast<size_t>(n)).starts_with("show")) {
      char ack = '1';
      if (write(client, &ack, 1) != 1) { /* the second copy left already */
      }
      if (app->on_second_instance) app->on_second_instance(app->handle);
    }
  }
  close(client);
  return G_SOURCE_CONTINUE;
}

}  // namespace

bool hand_over_to_running_copy(const std::string& identifier) {
  g_socket_path = socket_path(identifier);
  return try_hand_over(g_socket_path) == 1;
}

void listen_for_second_instances(AppHandle::Impl& app) {
  sockaddr_un address;
  if (!fill_address(g_socket_path, address)) {
    std::fprintf(stderr, "single instance: no usable runtime directory\n");
    return;
  }
  for (int attempt = 0; attempt < 2; ++attempt) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
      chmod(g_socket_path.c_str(), 0600);
      listen(fd, 8);
      g_listen_fd = fd;
      g_unix_fd_add(fd, G_IO_IN, on_connection, &app);
      return;
    }
    int error = errno;
    close(fd);
    // A socket left by a copy that died: nobody answers on it, so it can go.
    if (error != EADDRINUSE || try_hand_over(g_socket_path) != 0) break;
    unlink(g_socket_path.c_str());
  }
  std::fprintf(stderr, "single instance: cannot listen on the instance socket\n");
}

void release_single_instance() {
  if (g_listen_fd < 0) return;
  close(g_listen_fd);
  g_listen_fd = -1;
  unlink(g_socket_path.c_str());
}

}  // namespace framework
