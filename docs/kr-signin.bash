# bash completion for kr-signin. An option counts only as the whole argument
# list, so only the lists the tool takes are offered, as its --help's usage
# line gives them: "Usage: kr-signin [--help | ... | --json --remember | ...]".
_kr_signin() {
  local usage list words="" typed i
  usage=$("${COMP_WORDS[0]}" --help 2>/dev/null) || return
  usage=${usage#Usage: kr-signin [}
  usage=${usage%%]*}
  local -a lists
  IFS='|' read -r -a lists <<<"${usage//$'\n'/ }"
  for list in "${lists[@]}"; do
    read -r -a typed <<<"$list"
    # The lists whose words before the cursor are the ones typed.
    [ ${#typed[@]} -ge "$COMP_CWORD" ] || continue
    for ((i = 1; i < COMP_CWORD; i++)); do
      [ "${typed[i - 1]}" = "${COMP_WORDS[i]}" ] || continue 2
    done
    [[ " $words " == *" ${typed[COMP_CWORD - 1]} "* ]] || words+=" ${typed[COMP_CWORD - 1]}"
  done
  mapfile -t COMPREPLY < <(compgen -W "$words" -- "${COMP_WORDS[COMP_CWORD]}")
}
complete -F _kr_signin kr-signin
