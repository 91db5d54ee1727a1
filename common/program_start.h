// What every program of the suite does first in main, before it prints or opens anything.
#pragma once

// Makes the process safe to run however it was started:
//  - Each of the standard descriptors 0, 1 and 2 that is closed is opened on /dev/null, so that
//    no file the program opens later lands on one of them (an output file on descriptor 1
//    would receive the report lines).
//  - SIGXFSZ is ignored: a write past the file size limit (ulimit -f) then fails with EFBIG
//    and is reported like any other write error, instead of killing the process and leaving
//    no word about why.
// Cannot fail in a way worth reporting: a descriptor that cannot be opened stays closed.
void program_start();
