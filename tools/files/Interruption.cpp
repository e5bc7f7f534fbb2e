#include "files/Interruption.h"

namespace tqcli {

namespace {

const int kStopSignals[] = {SIGINT, SIGTERM};

volatile std::sig_atomic_t gAsked = 0;

void NoteStopAsked(int /*signal*/) { gAsked = 1; }

}  // namespace

bool Interruption::Asked() { return gAsked != 0; }

Interruption::Interruption() {
  gAsked = 0;
  for (int i = 0; i < 2; ++i) {
    if (::sigaction(kStopSignals[i], nullptr, &before_[i]) != 0 || before_[i].sa_handler == SIG_IGN)
      continue;
    struct sigaction noting {};
    noting.sa_handler = NoteStopAsked;
    sigemptyset(&noting.sa_mask);
    // No SA_RESTART: a read that waits for a pipe ends with EINTR, so that
    // the reader can stop. The second signal meets the default action.
    noting.sa_flags = SA_RESETHAND;
    installed_[i] = ::sigaction(kStopSignals[i], &noting, nullptr) == 0;
  }
}

Interruption::~Interruption() {
  for (int i = 0; i < 2; ++i) {
    if (installed_[i]) ::sigaction(kStopSignals[i], &before_[i], nullptr);
  }
}

}  // namespace tqcli
