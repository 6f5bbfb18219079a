// The filesystem path of a Unix-domain listening socket: whether it may be
// taken, and giving it back.  One rule for every listener a process makes
// (the attribute log's listener, a tool's control socket):
//
//   - a path that does not exist is free;
//   - a socket nobody accepts on (connect answers ECONNREFUSED) was left
//     behind by a process that is gone: it is removed and the path is free;
//   - a socket somebody accepts on (connect succeeds, or its backlog is
//     full) belongs to a running process and is never taken;
//   - any other kind of file is not ours and is never touched.
//
// A listener remembers the socket it made (device and inode) and removes
// the path when it closes only when the path still names that socket, so
// a process that took the path over since keeps it.
//
// Errors: none raised here; callers word their own refusals.  Threads: no
// shared state.
#pragma once

#include <Kiv/String8.h>
#include <sys/types.h>

namespace Kiv::NboAttrLog {

struct SocketPathClaim {
  enum class State : unsigned char {
    free,       // absent, or a stale socket that was removed
    served,     // a running process accepts on it
    notSocket,  // a file of another kind
    unknown,    // connect failed otherwise (`error` says how)
  };
  State state = State::free;
  int error = 0;  // errno of the probe when `unknown`
};

// Applies the rule above to `path` (at most sizeof(sockaddr_un::sun_path)
// - 1 bytes; a longer one is `unknown` with ENAMETOOLONG).
SocketPathClaim claimSocketPath(String8 const& path);

// The socket a listener bound at a path, by identity.
class BoundSocketPath {
 public:
  BoundSocketPath() = default;
  // Remembers what `path` names now (call right after bind); false when
  // it cannot be read, and nothing is remembered.
  bool bound(String8 const& path);
  // Removes the path when it still names the remembered socket; forgets
  // it either way.  Idempotent.
  void release() noexcept;
  ~BoundSocketPath() { release(); }
  BoundSocketPath(BoundSocketPath const&) = delete;
  BoundSocketPath& operator=(BoundSocketPath const&) = delete;

  String8 const& path() const noexcept { return path_; }

 private:
  String8 path_;
  dev_t dev_ = 0;
  ino_t ino_ = 0;
  bool held_ = false;
};

}  // namespace Kiv::NboAttrLog
