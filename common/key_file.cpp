#include "key_file.h"

#include "raise_error.h"

AesKey read_key_file(File &key_file) {
    AesKey key{};
    key_file.open();
    if (key_file.size() != static_cast<int64_t>(key.size()))
        raise_error("the AES key file size must be 32");
    if (key_file.read(key.data(), key.size(), 1) != 1) raise_error("cannot read the AES key file");
    return key;
}
