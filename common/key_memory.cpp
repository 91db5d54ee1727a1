#include "key_memory.h"

#include <sys/prctl.h>

#include <cstring>

void keep_keys_out_of_dumps() { prctl(PR_SET_DUMPABLE, 0, 0, 0, 0); }

// An empty buffer may have no address at all (an empty vector's data()).
void wipe_key_material(void *bytes, size_t size) {
    if (size != 0) explicit_bzero(bytes, size);
}
