# bash completion for lzsspack: options, then one command word, then the
# input and output paths (or, after -m, -t or -l, any number of files).
# Installed as share/bash-completion/completions/lzsspack; works sourced on
# its own too.

# The long option that WORD names, whole or abbreviated as the tool takes
# it ("--mul" is --multiple), without any "=value", into `long`; WORD itself
# when it names none, or several.
_lzsspack_long() {
    local given=${1%%=*} name
    long=""
    for name in help version verbose quiet best multiple suffix output-dir force test list threads; do
        if [[ --$name == "$given" ]]; then
            long=$given
            return
        fi
    done
    for name in help version verbose quiet best multiple suffix output-dir force test list threads; do
        if [[ --$name == "$given"* ]]; then
            if [[ -n $long ]]; then
                long=$given
                return
            fi
            long=--$name
        fi
    done
    [[ -n $long ]] || long=$given
}

_lzsspack() {
    local cur=${COMP_WORDS[COMP_CWORD]}
    local words="encode1 encode1E encode encodeE lzss lzssE unlzss unlzssE decode1 decode"
    local packing="encode1 encode1E encode encodeE lzss lzssE"
    local unpacking="unlzss unlzssE decode1 decode"
    local options="-h --help -V --version -v --verbose -q --quiet --best -m --multiple -S --suffix --output-dir -f --force -t --test -l --list -T --threads --"
    COMPREPLY=()

    # What the words before this one are: options up to the command word (or
    # up to --), then the paths. An option's value is no option; bash splits
    # "--threads=4" into "--threads", "=" and "4".
    local i word options_done=0 paths=-1 files=0 value="" long letters head
    for ((i = 1; i < COMP_CWORD; i++)); do
        word=${COMP_WORDS[i]}
        if [[ -n $value ]]; then
            [[ $word == = ]] || value=""
        elif ((paths >= 0)); then
            paths=$((paths + 1))
        elif ((options_done == 0)) && [[ $word == -- ]]; then
            options_done=1
        elif ((options_done == 0)) && [[ $word == --* ]]; then
            # --help and --version take nothing after them; --best only a
            # packing command, -t and -l an unpacking one.
            _lzsspack_long "$word"
            case $long in
                --help | --version) return 0 ;;
                --best) words=$packing ;;
                --test | --list) words=$unpacking files=1 ;;
                --multiple) files=1 ;;
                --suffix | --output-dir | --threads) [[ $word == *=* ]] || value=$long ;;
            esac
        elif ((options_done == 0)) && [[ $word == -?* ]]; then
            # Bundled letters; -S and -T take the rest, or the next word.
            letters=${word:1}
            head=${letters%%[ST]*}
            [[ $head == *[hV]* ]] && return 0
            [[ $head == *[tl]* ]] && words=$unpacking files=1
            [[ $head == *m* ]] && files=1
            [[ $letters == "$head"[ST] ]] && value=$word
        else
            paths=0
        fi
    done

    # "--output-dir=DIR" in one word, where "=" splits no words.
    if [[ -z $value ]] && ((paths < 0 && options_done == 0)) && [[ $cur == --*=* ]]; then
        _lzsspack_long "$cur"
        if [[ $long == --output-dir ]]; then
            mapfile -t COMPREPLY < <(compgen -d -P "${cur%%=*}=" -- "${cur#*=}")
        fi
        return 0
    fi
    [[ -n $value && $cur == = ]] && cur=""
    if [[ -n $value ]]; then
        # The value of an option: a folder for --output-dir, else nothing to
        # offer.
        if [[ $value == --output-dir ]]; then
            # Bash's own completion of the word after "=".
            if declare -F _filedir >/dev/null; then
                _filedir -d
            else
                mapfile -t COMPREPLY < <(compgen -d -- "$cur")
            fi
        fi
    elif ((paths < 0)); then
        if ((options_done == 0)) && [[ $cur == -* ]]; then
            mapfile -t COMPREPLY < <(compgen -W "$options" -- "$cur")
        else
            mapfile -t COMPREPLY < <(compgen -W "$words" -- "$cur")
        fi
    elif ((paths < 2 || files)); then
        # INPUT, then OUTPUT, or the files: any file; "-" is standard input
        # or output.
        if declare -F _filedir >/dev/null; then
            _filedir
        else
            compopt -o filenames 2>/dev/null || true
            mapfile -t COMPREPLY < <(compgen -f -- "$cur")
        fi
    fi
    return 0
} &&
    complete -F _lzsspack lzsspack
