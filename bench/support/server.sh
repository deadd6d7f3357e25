# Sourced by the benchmark scripts that talk to a running `fennrake serve`.

# wait_for_server PID LOG: waits until the server logs its address, sets `url`.
wait_for_server() {
  local pid=$1 log=$2
  url=
  for _ in $(seq 600); do
    url=$(grep -o 'serving the web interface on http://[0-9.:]*' "$log" | grep -o 'http://.*' || true)
    [[ -n $url ]] && return 0
    kill -0 "$pid" 2>/dev/null || { cat "$log" >&2; exit 1; }
    sleep 0.1
  done
  echo "the server did not start" >&2
  exit 1
}

# stop_server: ends the server started into `server_pid`, if any.
stop_server() {
  if [[ -n ${server_pid:-} ]]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
}
