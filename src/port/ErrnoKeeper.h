// Keeping errno across the library's own work after a failed system call.
#ifndef TQINDEX_PORT_ERRNOKEEPER_H
#define TQINDEX_PORT_ERRNOKEEPER_H

#include <cerrno>

namespace tqindex {

// Puts errno back, when it goes, to the value it had when it was made. A
// caller reads errno after a failed call of the library; the log line and
// the cleanup that come after the system call's failure (the host's logger,
// fclose, freeing memory) must not change it.
class ErrnoKeeper {
 public:
  ErrnoKeeper() : saved_(errno) {}
  ~ErrnoKeeper() { errno = saved_; }
  ErrnoKeeper(const ErrnoKeeper&) = delete;
  ErrnoKeeper& operator=(const ErrnoKeeper&) = delete;

 private:
  int saved_;
};

}  // namespace tqindex

#endif  // TQINDEX_PORT_ERRNOKEEPER_H
