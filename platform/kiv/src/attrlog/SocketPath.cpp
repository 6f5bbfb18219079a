// Taking and giving back a listening socket's path (<Kiv/SocketPath.h>).
#include <Kiv/SocketPath.h>
#include <errno.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

namespace Kiv::NboAttrLog {

SocketPathClaim claimSocketPath(String8 const& path) {
  using State = SocketPathClaim::State;
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  // The path must leave room for its terminating zero: where sun_path holds 108 bytes, 107 is the
  // longest accepted. An empty path gets the same error.
  if (path.size() == 0 || path.size() >= sizeof a.sun_path) return {State::unknown, ENAMETOOLONG};
  std::memcpy(a.sun_path, path.data(), path.size());
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return {State::free, 0};
  if (!S_ISSOCK(st.st_mode)) return {State::notSocket, 0};
  // A non-blocking probe: a full backlog (EAGAIN) is a running process too.
  int const fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return {State::unknown, errno};
  int const rc = ::connect(fd, reinterpret_cast<sockaddr const*>(&a), sizeof a);
  // Saved at once, because close may overwrite errno.
  int const err = rc == 0 ? 0 : errno;
  ::close(fd);
  if (rc == 0 || err == EAGAIN || err == EINPROGRESS) return {State::served, 0};
  if (err == ENOENT) return {State::free, 0};  // gone since the lstat
  // A refused connection means a socket file that nobody listens on, which is the one case where
  // the file is removed. After other errors it stays, since its owner may be alive.
  if (err != ECONNREFUSED) return {State::unknown, err};
  ::unlink(path.c_str());
  return {State::free, 0};
}

bool BoundSocketPath::bound(String8 const& path) {
  release();
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) return false;
  path_ = path;
  dev_ = st.st_dev;
  ino_ = st.st_ino;
  held_ = true;
  return true;
}

void BoundSocketPath::release() noexcept {
  if (!held_) return;
  held_ = false;
  struct stat st {};
  // Another process may have put its own socket at this path since bound() ran. Device and inode
  // tell the two apart, so a successor's socket is left in place.
  if (::lstat(path_.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_dev == dev_ && st.st_ino == ino_) {
    ::unlink(path_.c_str());
  }
}

}  // namespace Kiv::NboAttrLog
