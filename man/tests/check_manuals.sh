#!/usr/bin/env bash
# Checks the manuals the way a reader meets them.
#
#   check_manuals.sh render PAGE...
#       Renders each page as man(1) does and fails on any groff warning or error.
#   check_manuals.sh options PAGE PROGRAM [ARG...]
#       Runs PROGRAM with ARGs (--help, or nothing for a program whose usage screen comes on
#       an empty command line) and fails unless the options its usage screen lists are exactly
#       the options the OPTIONS section of PAGE describes. PROGRAM "absent" means the program
#       is not part of this build: the check is skipped (exit status 77).
set -u

readonly SKIPPED=77

render() {
    if ! command -v groff >/dev/null; then
        echo "groff is not installed (Debian package groff-base)"
        return 1
    fi
    local page warnings failed=0
    for page in "$@"; do
        if ! warnings=$(groff -ww -man -Tutf8 "$page" 2>&1 >/dev/null) || [ -n "$warnings" ]; then
            echo "$page does not render cleanly:"
            echo "$warnings"
            failed=1
        fi
    done
    return $failed
}

# The option names of the tags of the OPTIONS section: the line after each .TP, in the form
# `.B \-\-name`, `.BI \-\-name " value"`, `.BR \-\-name ...` or `.BR "\-\-name value" ...`;
# a hyphen inside a name may be written \- too (`\-\-sign\-pass`).
manual_options() {
    awk '
        /^\.SH/            { in_options = ($0 ~ /^\.SH +"?OPTIONS"?[ \t]*$/); next }
        !in_options        { next }
        /^\.TP/            { tag_next = 1; next }
        tag_next           { tag_next = 0
                             if (match($0, /^\.B[IR]? +"?\\-\\-[A-Za-z0-9]([A-Za-z0-9-]|\\-)*/)) {
                                 name = substr($0, RSTART, RLENGTH)
                                 sub(/^\.B[IR]? +"?/, "", name)
                                 gsub(/\\-/, "-", name)
                                 print name
                             } else {
                                 print "unreadable tag: " $0
                             } }
    ' "$1" | sort -u
}

# The option names of a usage screen: the first word of each indented line, when it is one.
usage_options() {
    sed -nE 's/^[[:space:]]+(--[[:alnum:]][[:alnum:]-]*).*/\1/p' | sort -u
}

options() {
    local page=$1 program=$2
    shift 2
    if [ "$program" = absent ]; then
        echo "$(basename "$page"): the program is not built yet, nothing to compare"
        return $SKIPPED
    fi
    local from_manual from_program
    from_manual=$(manual_options "$page")
    from_program=$("$program" "$@" </dev/null | usage_options)
    if [ -z "$from_program" ]; then
        echo "no options found on the usage screen of $program $*"
        return 1
    fi
    if [ -z "$from_manual" ]; then
        echo "no options found in the OPTIONS section of $page"
        return 1
    fi
    if [ "$from_manual" != "$from_program" ]; then
        echo "$page and $program $* disagree on the options (< manual, > program):"
        diff <(echo "$from_manual") <(echo "$from_program")
        return 1
    fi
    echo "$(basename "$page"): options match the usage screen:" $from_manual
}

case "${1-}" in
    render)  shift; render "$@" ;;
    options) shift; [ $# -ge 2 ] || { echo "options needs PAGE and PROGRAM"; exit 2; }; options "$@" ;;
    *)       echo "usage: $0 render PAGE... | options PAGE PROGRAM [ARG...]"; exit 2 ;;
esac
