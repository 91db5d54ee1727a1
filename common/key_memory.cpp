#include "key_memory.h"

#include <sys/prctl.h>

#include <cstring>

void keep_keys_out_of_dumps() { prctl(PR_SET_DUMPABLE, 0, 0, 0, 0); }

void wipe_key_material(void *bytes, size_t size) { explicit_bzero(bytes, size); }
