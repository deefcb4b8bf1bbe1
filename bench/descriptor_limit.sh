# Sourced by the benches that hold many connections.

# Whether limit $1 (a number or "unlimited") is below $2.
below() { [ "$1" != unlimited ] && [ "$1" -lt "$2" ]; }

# Raises the descriptor limit to $1 where it can (the hard limit takes CAP_SYS_RESOURCE;
# without it, what there is must do) and fails when it stays short of $2.
pk10_raise_descriptor_limit() {
  local files="$1" needed="$2"
  if below "$(ulimit -Hn)" "$files"; then ulimit -Hn "$files" 2>/dev/null || true; fi
  if below "$(ulimit -n)" "$files"; then ulimit -n "$files" 2>/dev/null || ulimit -n "$(ulimit -Hn)"; fi
  if below "$(ulimit -n)" "$needed"; then
    echo "the descriptor limit $(ulimit -n) is short of $needed; raise it" >&2
    return 1
  fi
}
