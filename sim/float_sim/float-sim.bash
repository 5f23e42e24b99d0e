# bash completion for float-sim: its options, and their values where they
# come from a list (receiver moods, timed events, where to serve) or are
# files. Source it, or put it in /etc/bash_completion.d or
# ~/.local/share/bash-completion/completions/float-sim.
#   source build/sim/float_sim/float-sim.bash-completion

_float_sim() {
  local cur prev
  cur="${COMP_WORDS[COMP_CWORD]}"
  prev=""
  [ "$COMP_CWORD" -gt 0 ] && prev="${COMP_WORDS[COMP_CWORD-1]}"
  local options="--card --snapshot --no-card --duration --utc --lat --lon --gnss --gnss-latency
    --gnss-replay --ctd --gnss-errors --ctd-errors --power-cut-after-writes --at --until --monitor
    --realtime --stats --gnss-port --ctd-port --serve-instruments --serve-on --vcd --events --help
    --version"
  local moods="normal silent nofix nofix= late= garbled chatter overlong longlines binary"
  local events="card-out card-in card-write-errors= card-full= gnss= ctd=silent ctd=normal
    gnss-latency= gnss-errors= ctd-errors= power-cut-after-writes= power-cut"
  local conditions="clock-set state= records= event= console="
  local durations="500ms 90s 10m 2h 1d"
  local -a files

  # --opt=VALUE is completed as --opt VALUE.
  if [[ "$cur" == --*=* ]]; then
    prev="${cur%%=*}"
    cur="${cur#*=}"
  fi
  case "$prev" in
    --card | --gnss-replay | --vcd | --events)
      COMPREPLY=($(compgen -f -- "$cur"))
      return
      ;;
    --gnss-port | --ctd-port)
      COMPREPLY=($(compgen -f -- "$cur") $(compgen -W "unix: tcp:" -- "$cur"))
      return
      ;;
    --duration)
      COMPREPLY=($(compgen -W "$durations forever" -- "$cur"))
      return
      ;;
    --gnss)
      COMPREPLY=($(compgen -W "$moods" -- "$cur"))
      [[ "${COMPREPLY[*]}" == *= ]] && compopt -o nospace 2>/dev/null
      return
      ;;
    --ctd)
      COMPREPLY=($(compgen -W "silent normal" -- "$cur"))
      return
      ;;
    --gnss-errors | --ctd-errors)
      COMPREPLY=($(compgen -W "overrun framing noise parity" -- "$cur"))
      return
      ;;
    --until)
      COMPREPLY=($(compgen -W "$conditions" -- "$cur"))
      return
      ;;
    --monitor)
      COMPREPLY=($(compgen -f -- "$cur") $(compgen -W "stdio unix: tcp:127.0.0.1:" -- "$cur"))
      return
      ;;
    --serve-on)
      COMPREPLY=($(compgen -W "pty unix: tcp:127.0.0.1:0" -- "$cur"))
      return
      ;;
    --utc)
      COMPREPLY=($(compgen -W "$(date -u +%Y-%m-%dT%H:%M:%SZ)" -- "$cur"))
      return
      ;;
    --at)
      if [[ "$cur" == *:* ]]; then
        local when="${cur%%:*}" what="${cur#*:}"
        if [[ "$what" == gnss=* ]]; then
          COMPREPLY=($(compgen -P "$when:gnss=" -W "$moods" -- "${what#gnss=}"))
        elif [[ "$what" == *-errors=* ]]; then
          COMPREPLY=($(compgen -P "$when:${what%%=*}=" -W "overrun framing noise parity" -- "${what#*=}"))
        else
          COMPREPLY=($(compgen -P "$when:" -W "$events" -- "$what"))
        fi
      else
        COMPREPLY=($(compgen -S ":" -W "$durations" -- "$cur"))
      fi
      # A value that goes on (NAME=, TIME:) takes no space after it.
      compopt -o nospace 2>/dev/null
      return
      ;;
    --lat | --lon | --gnss-latency | --power-cut-after-writes)
      return
      ;;
  esac
  if [[ "$cur" == @* ]]; then
    COMPREPLY=($(compgen -P @ -f -- "${cur#@}"))
    return
  fi
  COMPREPLY=($(compgen -W "$options" -- "$cur"))
}
complete -F _float_sim float-sim
