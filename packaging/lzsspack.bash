# bash completion for lzsspack: options, then one command word, then the
# input and output paths. Installed as
# share/bash-completion/completions/lzsspack; works sourced on its own too.

_lzsspack() {
    local cur=${COMP_WORDS[COMP_CWORD]}
    local words="encode1 encode1E encode encodeE lzss lzssE unlzss unlzssE decode1 decode"
    local packing="encode1 encode1E encode encodeE lzss lzssE"
    local options="-h --help -V --version -v --verbose --best --"
    COMPREPLY=()

    # What the words before this one are: options up to the command word (or
    # up to --), then the paths.
    local i word options_done=0 paths=-1
    for ((i = 1; i < COMP_CWORD; i++)); do
        word=${COMP_WORDS[i]}
        if ((paths >= 0)); then
            paths=$((paths + 1))
        elif ((options_done == 0)) && [[ $word == -- ]]; then
            options_done=1
        elif ((options_done == 0)) && [[ $word == -* ]]; then
            # --help and --version take nothing after them; --best only a
            # packing command.
            case $word in
                -h | --help | -V | --version) return 0 ;;
                --best) words=$packing ;;
            esac
        else
            paths=0
        fi
    done

    if ((paths < 0)); then
        if ((options_done == 0)) && [[ $cur == -* ]]; then
            mapfile -t COMPREPLY < <(compgen -W "$options" -- "$cur")
        else
            mapfile -t COMPREPLY < <(compgen -W "$words" -- "$cur")
        fi
    elif ((paths < 2)); then
        # INPUT, then OUTPUT: any file; "-" is standard input or output.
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
