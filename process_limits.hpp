// What the process sets for itself before anything else runs.
#pragma once

namespace kr {

// No core dump (RLIMIT_CORE 0 and not dumpable, so no other process of the
// user may read its memory either): the process holds credentials. SIGXFSZ
// ignored: a write past RLIMIT_FSIZE fails with EFBIG and takes the path of
// any failed write instead of killing the run mid-save.
void limit_process();

// As the first process of a PID namespace (a container started without an
// init) the kernel drops SIGINT, SIGTERM and SIGHUP while their action is
// the default: there they get a handler that ends the run as the default
// would anywhere else, with status 128 + the signal's number. A signal the
// run was started ignoring stays ignored.
void end_on_signals_as_first_process();

}  // namespace kr
