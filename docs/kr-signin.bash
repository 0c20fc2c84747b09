# bash completion for kr-signin. An option counts only as the whole argument
# list, so only the lists the tool takes are offered: one option alone, or
# --json and --remember together in either order.
_kr_signin() {
  local words=""
  case $COMP_CWORD in
    1) words="--help --version --json --remember --forget" ;;
    2) case ${COMP_WORDS[1]} in
         --json) words="--remember" ;;
         --remember) words="--json" ;;
       esac ;;
  esac
  mapfile -t COMPREPLY < <(compgen -W "$words" -- "${COMP_WORDS[COMP_CWORD]}")
}
complete -F _kr_signin kr-signin
