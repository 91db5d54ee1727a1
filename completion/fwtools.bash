# Bash completion for the fwtools programs: flashwrap, sealfile, motoline, intline, flashcheck.
#
# One script for all five. It is installed under each program's name in
# share/bash-completion/completions/, where bash-completion loads it the first time that name is
# completed; sourcing it by hand (". fwtools.bash") sets up all five at once.
#
# Completed: option names; file names after the options that take a file (keys, signatures
# included) and for the
# converters' two file arguments; the format names after --format; flashcheck's input types
# after --type, its output formats after --format and, after --output, the name typed so far with each extension that chooses an
# output format; after --sign-pass, "env:" or "file:" and then a file
# name. Numbers, magic strings, versions and variable names are left to the user.
#
# After --section any file is offered: its kind is not in its name. With an address word after
# it a section is raw binary; without one the programs tell Intel HEX, S-records and ELF apart
# by the file's first bytes.

# Adds the file names that begin with $1 (folders end in "/" when readline shows them).
_fwtools_files() {
    compopt -o filenames 2>/dev/null
    local IFS=$'\n'
    COMPREPLY+=($(compgen -f -- "$1"))
}

# The passphrase source of --sign-pass being typed ($1): "env:" or "file:", then after "file:"
# the file names, without a space after them (the source is one word).
_fwtools_passphrase_source() {
    compopt -o nospace 2>/dev/null
    if [[ $1 == file:* ]]; then
        local IFS=$'\n' name
        for name in $(compgen -f -- "${1#file:}"); do COMPREPLY+=("file:$name"); done
    else
        _fwtools_words "env: file:" "$1"
    fi
}

# Adds the words of the list $1 that begin with $2.
_fwtools_words() {
    local IFS=$' \t\n'
    COMPREPLY+=($(compgen -W "$1" -- "$2"))
}

_fwtools_flashwrap() {
    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}
    COMPREPLY=()
    case $prev in
        --output | --key | --section | --sign) _fwtools_files "$cur"; return ;;
        --sign-pass) _fwtools_passphrase_source "$cur"; return ;;
        --magic | --version | --chunks) return ;;
    esac
    _fwtools_words "--help --output --magic --version --key --section --chunks --compress --reproducible --sign
                    --sign-pass --quiet" "$cur"
}

_fwtools_sealfile() {
    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}
    COMPREPLY=()
    case $prev in
        --input | --output | --key | --sign) _fwtools_files "$cur"; return ;;
        --sign-pass) _fwtools_passphrase_source "$cur"; return ;;
    esac
    _fwtools_words "--help --input --output --key --reproducible --sign --sign-pass --quiet" "$cur"
}

# motoline and intline: $1 is the program's list of format names.
_fwtools_converter() {
    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}
    COMPREPLY=()
    case $prev in
        --format) _fwtools_words "$1" "$cur"; return ;;
        --len | --iaddr | --oaddr | --size | --start) return ;;
    esac
    if [[ $cur == -* ]]; then
        _fwtools_words "--len --format --optimize --iaddr --oaddr --size --start --quiet --help" "$cur"
    else
        _fwtools_files "$cur"  # the input and output files (or --optimize's value)
    fi
}
_fwtools_motoline() { _fwtools_converter "S19 S28 S37"; }
_fwtools_intline() { _fwtools_converter "IHEX16 IHEX20 IHEX32"; }

_fwtools_flashcheck() {
    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}
    COMPREPLY=()
    case $prev in
        --input | --key | --section | --public-key | --signature) _fwtools_files "$cur"; return ;;
        --type) _fwtools_words "dfu sealed ihex srec elf" "$cur"; return ;;
        --format) _fwtools_words "ihex srec bin" "$cur"; return ;;
        --fill) return ;;
        --output)
            # The extension chooses the output format: Intel HEX for .hex, .ihex and .ihx,
            # S-records for .srec, .s19, .s28, .s37, .mot and .s, raw binary for .bin.
            _fwtools_files "$cur"
            if [[ -n $cur && $cur != */ ]]; then
                local stem=$cur extension
                [[ ${cur##*/} == *.* ]] && stem=${cur%.*}
                for extension in hex ihex ihx srec s19 s28 s37 mot s bin; do
                    [[ $stem.$extension == "$cur"* ]] && COMPREPLY+=("$stem.$extension")
                done
                local IFS=$'\n'
                COMPREPLY=($(printf '%s\n' "${COMPREPLY[@]}" | sort -u))
            fi
            return
            ;;
    esac
    _fwtools_words "--help --input --key --type --output --format --fill --compare --section --json --public-key
                    --signature --quiet" "$cur"
}

complete -F _fwtools_flashwrap flashwrap
complete -F _fwtools_sealfile sealfile
complete -F _fwtools_motoline motoline
complete -F _fwtools_intline intline
complete -F _fwtools_flashcheck flashcheck
