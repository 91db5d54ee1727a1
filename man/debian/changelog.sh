#!/usr/bin/env bash
# Writes the Debian changelog of the package from the plain CHANGELOG.md, gzip-compressed.
#
#   changelog.sh CHANGELOG.md <Debian revision> <maintainer> <output .gz>
#
# Each `## <version> (<YYYY-MM-DD>)` heading becomes an entry for <version>-<revision>, each
# `- ` item a `  * ` item, and each continuation line (two spaces) stays under its item.
set -euo pipefail
source=$1 revision=$2 maintainer=$3 output=$4

entries=$(awk -v revision="$revision" -v maintainer="$maintainer" '
    function close_entry() {
        if (version == "") return
        cmd = "date -u -R -d " date; cmd | getline stamp; close(cmd)
        printf "\n -- %s  %s\n\n", maintainer, stamp
    }
    /^## / {
        close_entry()
        if (!match($0, /^## [^ ]+ \([0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]\)$/)) {
            print "malformed release heading: " $0 > "/dev/stderr"; exit 1
        }
        version = $2; date = substr($3, 2, 10)
        printf "fwtools (%s-%s) unstable; urgency=medium\n\n", version, revision
        next
    }
    version == ""   { next }
    /^- /           { print "  * " substr($0, 3); next }
    /^  [^ ]/       { print "    " substr($0, 3); next }
    /^[[:space:]]*$/ { next }
    { print "unexpected line under " version ": " $0 > "/dev/stderr"; exit 1 }
    END { close_entry() }
' "$source")
[ -n "$entries" ] || { echo "changelog.sh: no release in $source" >&2; exit 1; }
printf '%s\n' "$entries" | gzip -9 -n > "$output.tmp"
mv "$output.tmp" "$output"
