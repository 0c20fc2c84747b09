// What the process sets for itself before anything else runs, and the last
// line of a run that ran out of memory outside any exchange.
#pragma once

namespace kr {

// No core dump (RLIMIT_CORE 0 and not dumpable, so no other process of the
// user may read its memory either): the process holds credentials. SIGXFSZ
// ignored: a write past RLIMIT_FSIZE fails with EFBIG and takes the path of
// any failed write instead of killing the run mid-save.
void limit_process();

// "kr-signin: out of memory", or its JSON event; written without allocating.
void print_out_of_memory(bool json);

}  // namespace kr
