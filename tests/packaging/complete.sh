# complete.sh COMPLETION_FILE LINE: what bash completion offers at the end of LINE, one a line
source /usr/share/bash-completion/bash_completion
source "$1"
line=$2
read -ra COMP_WORDS <<< "$line"
[[ $line == *" " ]] && COMP_WORDS+=("")
COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
COMP_LINE=$line
COMP_POINT=${#line}
_kelvane
printf '%s\n' "${COMPREPLY[@]}"
