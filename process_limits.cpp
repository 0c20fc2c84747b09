#include "process_limits.hpp"

#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <initializer_list>

#include "report/exit_status.hpp"

namespace kr {

void limit_process() {
  const rlimit no_core{0, 0};
  ::setrlimit(RLIMIT_CORE, &no_core);
  ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  ::signal(SIGXFSZ, SIG_IGN);
}

namespace {

extern "C" void end_as_default_would(int signal) { ::_exit(ended_by_signal(signal)); }

}  // namespace

void end_on_signals_as_first_process() {
  if (::getpid() != 1) return;
  struct sigaction end {};
  end.sa_handler = end_as_default_would;
  sigemptyset(&end.sa_mask);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction before {};
    if (::sigaction(signal, nullptr, &before) != 0 || before.sa_handler != SIG_DFL) continue;
    ::sigaction(signal, &end, nullptr);
  }
}

}  // namespace kr
