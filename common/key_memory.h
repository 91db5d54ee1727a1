// Keeping key material out of reach: out of core dumps while the process holds it, and out of
// memory once it is no longer needed.
#pragma once

#include <cstddef>

// Marks the process non-dumpable (prctl PR_SET_DUMPABLE 0) for the rest of its life: no core
// file is written if it crashes, and other processes of the same user cannot attach to it or
// read its memory. Call before the first key byte is read. Failure is ignored: it only loses
// this protection.
void keep_keys_out_of_dumps();

// Overwrites `size` bytes at `bytes` with zeros by stores the compiler keeps even when the
// memory is never read again (a plain memset before release may be dropped).
void wipe_key_material(void *bytes, size_t size);

// Wipes one object (a key buffer, a cipher context) when the scope ends, however it ends.
template <typename T>
class WipeOnExit {
public:
    explicit WipeOnExit(T &object) : object_(object) {}
    ~WipeOnExit() { wipe_key_material(&object_, sizeof object_); }
    WipeOnExit(const WipeOnExit &) = delete;
    WipeOnExit &operator=(const WipeOnExit &) = delete;

private:
    T &object_;
};
