# How scripts/run reads its arguments, apart from the script so that a test tries it without building
# (sourced by scripts/run). The app reads them: `read_run_arguments TAVIK ARGS...` asks it
# (`TAVIK --check-arguments ARGS...`), so that both take the same forms ("--home DIR", "--home=DIR",
# "--home=~/DIR") and refuse the same lines, and sets
#   home   the kept home as an absolute path, made as the app makes it ("DIR/", "DIR/." and "./DIR" are
#          DIR), so that the stand-in's accounts go beside it, never into it; "" with --fresh-home
#   extra  what the script adds to the app's arguments: the default home when none is given
# A line the app refuses, or one giving what the script gives itself (the stand-in's address and token),
# ends the script with status 64 and its usage.

run_usage="usage: scripts/run [SCENARIO.json] [--home DIR | --fresh-home] [--open-url URL] [--no-desktop-window]
       (an option's value may follow it as --option=VALUE; the stand-in's address and token are this script's)"

run_refuse() {
  echo "run: $1" >&2
  echo "$run_usage" >&2
  exit 64
}

read_run_arguments() {
  local tavik=$1
  shift
  local read_back status=0 argument fresh=0
  # What the app reads back, or its refusal (on its standard error, which says nothing when it reads the line),
  # taken with no file between: a signal meanwhile (a Ctrl-C as the script starts) leaves none behind.
  read_back=$("$tavik" --check-arguments "$@" 2>&1) || status=$?
  if [ "$status" = 64 ]; then
    argument=${read_back%%$'\n'*}
    run_refuse "${argument#tavik: }"
  elif [ "$status" != 0 ]; then
    printf '%s\n' "$read_back" >&2
    exit "$status"
  fi
  home=""
  extra=()
  while IFS= read -r argument; do
    case "$argument" in
      --home=*) home="${argument#--home=}" ;;
      --fresh-home) fresh=1 ;;
      --service-host=* | --standin-control=*)
        run_refuse "${argument%%=*} is given by this script: it starts the stand-in"
        ;;
    esac
  done <<<"$read_back"
  if [ "$fresh" = 1 ]; then
    return
  fi
  if [ -z "$home" ]; then
    home="${XDG_DATA_HOME:-$HOME/.local/share}/tavik/home"
    extra=(--home "$home")
  fi
  home=$(realpath -s -m -- "$home")
}
