# bash completion for lzsspack: options, then one command word, then the
# input and output paths (or, after -m, -t or -l, any number of files).
# Installed as share/bash-completion/completions/lzsspack; works sourced on
# its own too.

_lzsspack() {
    local cur=${COMP_WORDS[COMP_CWORD]}
    local words="encode1 encode1E encode encodeE lzss lzssE unlzss unlzssE decode1 decode"
    local packing="encode1 encode1E encode encodeE lzss lzssE"
    local unpacking="unlzss unlzssE decode1 decode"
    local options="-h --help -V --version -v --verbose -q --quiet --best -m --multiple -S --suffix --output-dir -f --force -t --test -l --list -T --threads --"
    COMPREPLY=()

    # What the words before this one are: options up to the command word (or
    # up to --), then the paths. An option's value is no option.
    local i word options_done=0 paths=-1 files=0 value=""
    for ((i = 1; i < COMP_CWORD; i++)); do
        word=${COMP_WORDS[i]}
        if [[ -n $value ]]; then
            value=""
        elif ((paths >= 0)); then
            paths=$((paths + 1))
        elif ((options_done == 0)) && [[ $word == -- ]]; then
            options_done=1
        elif ((options_done == 0)) && [[ $word == -* ]]; then
            # --help and --version take nothing after them; --best only a
            # packing command, -t and -l an unpacking one.
            case $word in
                -h | --help | -V | --version | -[!-]*[hV]*) return 0 ;;
                --best) words=$packing ;;
                -t | --test | -l | --list) words=$unpacking files=1 ;;
                -m | --multiple) files=1 ;;
                -S | --suffix | --output-dir | -T | --threads) value=$word ;;
                -[!-]*[tl]) words=$unpacking files=1 ;;
                -[!-]*m) files=1 ;;
                -[!-]*[ST]) value=$word ;;
            esac
        else
            paths=0
        fi
    done

    if [[ -n $value ]]; then
        # The value of an option: a folder for --output-dir, else nothing to
        # offer.
        if [[ $value == --output-dir ]]; then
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
