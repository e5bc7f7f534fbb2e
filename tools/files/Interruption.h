// Ctrl-C (SIGINT) and SIGTERM as a request to stop: while an Interruption
// lives, either signal only sets a flag, which the work looks at between its
// pieces, so that it can end what it has begun, say how far it came and
// exit with kExitInterrupted. A second signal ends the process as it would
// have ended without the object. A signal that was ignored when the tool
// started stays ignored.
#ifndef TQINDEX_TOOLS_INTERRUPTION_H
#define TQINDEX_TOOLS_INTERRUPTION_H

#include <csignal>

namespace tqcli {

class Interruption {
 public:
  Interruption();
  ~Interruption();
  Interruption(const Interruption&) = delete;
  Interruption& operator=(const Interruption&) = delete;

  // Whether a signal asked to stop since the object was made.
  static bool Asked();

 private:
  struct sigaction before_[2];
  bool installed_[2] = {false, false};
};

}  // namespace tqcli

#endif  // TQINDEX_TOOLS_INTERRUPTION_H
