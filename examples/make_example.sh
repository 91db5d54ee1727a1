#!/bin/sh
# Regenerates the bundled example firmware: an application image in Intel HEX at 0x08004000
# and a raw block of board settings to be loaded at 0x0800F800. The bytes are made up; they
# only need to be the same every time. demo.key is fixed text, not made here.
set -eu
cd "$(dirname "$0")"

# firmware.hex: an extended linear address record, 40 data records of 16 bytes, a start
# address record and the end-of-file record.
awk 'BEGIN {
    emit(4, 0, "0800")
    for (i = 0; i < 40; i++) {
        data = ""
        for (j = 0; j < 16; j++) data = data sprintf("%02X", (i * 16 + j) * 37 % 251)
        emit(0, 16384 + i * 16, data)  # from 0x4000
    }
    emit(5, 0, "08004101")
    emit(1, 0, "")
}
function emit(type, address, data,    n, sum, k, line) {
    n = length(data) / 2
    sum = n + int(address / 256) + address % 256 + type
    for (k = 1; k <= length(data); k += 2) sum += hex(substr(data, k, 2))
    printf ":%02X%04X%02X%s%02X\n", n, address, type, data, (256 - sum % 256) % 256
}
function hex(s,    d) {
    d = "0123456789ABCDEF"
    return (index(d, substr(s, 1, 1)) - 1) * 16 + index(d, substr(s, 2, 1)) - 1
}' > firmware.hex

# settings.bin: 40 bytes of board settings (a name, then counting bytes).
{ printf 'fwtools example board v1'; i=0; while [ $i -lt 16 ]; do printf "\\$(printf %03o $i)"; i=$((i+1)); done; } > settings.bin
