# shellcheck shell=bash
# Running the Windows build under Wine in a private, throw-away prefix.
# Sourced by scripts/wine-tests and scripts/wine-smoke.

# Debian puts the 64-bit loader outside PATH.
if [[ -z "${ORL_WINE:-}" ]]; then
  if [[ -x /usr/lib/wine/wine64 ]]; then
    ORL_WINE=/usr/lib/wine/wine64
  else
    ORL_WINE=$(command -v wine64 || command -v wine || echo wine64)
  fi
fi
if [[ -x "$(dirname "$ORL_WINE")/wineserver" ]]; then
  ORL_WINESERVER="$(dirname "$ORL_WINE")/wineserver"
else
  ORL_WINESERVER=$(command -v wineserver || echo wineserver)
fi

export WINEDEBUG=-all
# No Mono or Gecko installer prompts in a fresh prefix.
export WINEDLLOVERRIDES="mscoree,mshtml="

ORL_OWN_PREFIX=""

# Uses ORL_WINEPREFIX when a caller hands one over; otherwise makes a private
# prefix in a fresh temporary folder that orl_wine_end removes again.
orl_wine_begin() {
  if [[ -n "${ORL_WINEPREFIX:-}" ]]; then
    export WINEPREFIX="$ORL_WINEPREFIX"
  else
    ORL_OWN_PREFIX=$(mktemp -d "${TMPDIR:-/tmp}/orl-wine-XXXXXX") || return 1
    export WINEPREFIX="$ORL_OWN_PREFIX"
  fi
  if [[ ! -f "$WINEPREFIX/.orl-ready" ]]; then
    timeout 300 "$ORL_WINE" wineboot -i >/dev/null 2>&1 || {
      echo "wine: could not create the prefix in $WINEPREFIX" >&2
      return 1
    }
    touch "$WINEPREFIX/.orl-ready"
  fi
}

# Ends every Wine process of the prefix; removes the prefix if it is ours.
orl_wine_end() {
  [[ -n "${WINEPREFIX:-}" ]] && "$ORL_WINESERVER" -k >/dev/null 2>&1
  if [[ -n "$ORL_OWN_PREFIX" ]]; then
    timeout 30 "$ORL_WINESERVER" -w >/dev/null 2>&1 || true
    rm -rf "$ORL_OWN_PREFIX"
    ORL_OWN_PREFIX=""
  fi
  return 0
}

# Prints the Windows form of a host path (Z:\... through Wine's Z: drive).
orl_winepath() {
  local out
  out=$("$ORL_WINE" winepath -w "$1" 2>/dev/null | tr -d '\r')
  if [[ -z "$out" ]]; then
    # Wine maps / to Z:, so the conversion is also plain text.
    out="Z:${1//\//\\}"
  fi
  printf '%s\n' "$out"
}
