// How many threads a program may use for work that splits (parsing a large hex text).
#pragma once

// The threads to use: the value of the environment variable FWTOOLS_THREADS when it is a
// decimal number from 1 to 1024 (FWTOOLS_THREADS=1 makes every run single-threaded); else the
// processors this process may run on (its CPU affinity, as taskset or a container sets it);
// else 1. Any other value of FWTOOLS_THREADS is ignored. Output never depends on the count.
unsigned worker_thread_count();
