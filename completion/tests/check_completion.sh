#!/usr/bin/env bash
# Sources the completion script in a fresh bash and checks what it offers for a few prefixes,
# in a scratch folder of known files, the way bash does when the user presses Tab: COMP_WORDS
# and COMP_CWORD set, the function that `complete -p` names for the program called.
#
#   check_completion.sh SCRIPT [PROGRAM_BINARY...]
#
# With the built programs given, it also checks that each program's options as completed are
# exactly the options its usage screen lists (the converters' screens do not list --help).
set -u

script=$1
shift
binaries=()
for binary in "$@"; do binaries+=("$(realpath "$binary")"); done
# shellcheck source=../fwtools.bash
. "$script" || exit 1

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch" || exit 1
touch fw.hex fw.bin fw.elf demo.key image.dfu
mkdir sub

failed=0

# expect "WORDS TYPED" "EXPECTED COMPLETIONS": the last word typed is the one completed (it may
# be empty, written as a trailing space).
expect() {
    local line=$1 expected=$2
    read -r -a COMP_WORDS <<<"$line"
    [[ $line == *' ' ]] && COMP_WORDS+=("")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    local function
    function=$(complete -p "${COMP_WORDS[0]}" 2>/dev/null | sed -nE 's/.*-F ([^ ]+) .*/\1/p')
    if [[ -z $function ]]; then
        echo "no completion function for ${COMP_WORDS[0]}"
        failed=1
        return
    fi
    COMPREPLY=()
    "$function"
    local got
    got=$(printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' ')
    got=${got% }
    if [[ $got != "$expected" ]]; then
        echo "'$line': expected [$expected], got [$got]"
        failed=1
    fi
}

expect "flashwrap --c" "--chunks --compress"
expect "flashwrap --key d" "demo.key"
expect "flashwrap --section fw." "fw.bin fw.elf fw.hex"
expect "flashwrap --section fw.hex " "--chunks --compress --help --key --magic --output --quiet --reproducible --section --sign --sign-pass --version"
expect "flashwrap --r" "--reproducible"
expect "flashwrap --sign d" "demo.key"
expect "flashwrap --sign-pass " "env: file:"
expect "flashwrap --sign-pass file:fw." "file:fw.bin file:fw.elf file:fw.hex"
expect "flashwrap --magic " ""
expect "flashwrap --version 0x" ""

expect "sealfile --" "--help --input --key --output --quiet --reproducible --sign --sign-pass"
expect "sealfile --sign-pass f" "file:"
expect "sealfile --input s" "sub"
expect "sealfile --output fw.b" "fw.bin"

expect "motoline --format S" "S19 S28 S37"
expect "motoline --format S3" "S37"
expect "motoline --o" "--oaddr --optimize"
expect "motoline --len " ""
expect "motoline --optimize f" "fw.bin fw.elf fw.hex"
expect "intline --format I" "IHEX16 IHEX20 IHEX32"
expect "intline --format IHEX2" "IHEX20"
expect "intline --iaddr 0 fw.b" "fw.bin"
expect "intline --s" "--size --start"
expect "intline --q" "--quiet"
expect "flashcheck --q" "--quiet"

expect "flashcheck --type " "dfu elf ihex sealed srec"
expect "flashcheck --type s" "sealed srec"
expect "flashcheck --format " "bin ihex srec"
expect "flashcheck --fill " ""
expect "flashcheck --input i" "image.dfu"
expect "flashcheck --c" "--compare"
expect "flashcheck --p" "--public-key"
expect "flashcheck --public-key d" "demo.key"
expect "flashcheck --signature image" "image.dfu"
expect "flashcheck --f" "--fill --format"
expect "flashcheck --output fw" "fw.bin fw.elf fw.hex fw.ihex fw.ihx fw.mot fw.s fw.s19 fw.s28 fw.s37 fw.srec"
expect "flashcheck --output fw.s" "fw.s fw.s19 fw.s28 fw.s37 fw.srec"
expect "flashcheck --output sub/fw.i" "sub/fw.ihex sub/fw.ihx"
expect "flashcheck --output " "demo.key fw.bin fw.elf fw.hex image.dfu sub"
expect "flashcheck --compare --section fw.h" "fw.hex"

# The options completed against the options each program's usage screen lists.
for binary in "${binaries[@]}"; do
    program=$(basename "$binary")
    listed=$("$binary" --help </dev/null | sed -nE 's/^[[:space:]]+(--[[:alnum:]][[:alnum:]-]*).*/\1/p')
    [[ $listed == *--help* ]] || listed+=$'\n--help'
    listed=$(sort <<<"$listed" | tr '\n' ' ')
    expect "$program --" "${listed% }"
done

exit $failed
