#!/usr/bin/env bash
# Signs one Windows program in place with osslsigncode (Authenticode, SHA-256), time-stamped:
#
#   sign.sh (--pkcs12 FILE [--password-file FILE] | --cert FILE --key FILE) [--timestamp URL] FILE
#
# --timestamp local:DIR time-stamps with a throw-away authority whose certificate and key are in DIR
# (tsa.crt, tsa.key, made by scripts/make-test-signing), served on 127.0.0.1 for this one call: for
# CI, which has no network, and must not use a real authority with a test certificate anyway.
set -euo pipefail
credentials=() timestamp="" file=""
while [ $# -gt 0 ]; do
  case $1 in
    --pkcs12) credentials+=(-pkcs12 "$2"); shift 2 ;;
    --password-file) credentials+=(-readpass "$2"); shift 2 ;;
    --cert) credentials+=(-certs "$2"); shift 2 ;;
    --key) credentials+=(-key "$2"); shift 2 ;;
    --timestamp) timestamp=$2; shift 2 ;;
    *) file=$1; shift ;;
  esac
done
[ -n "$file" ] && [ ${#credentials[@]} -gt 0 ] || { echo "usage: sign.sh credentials [--timestamp URL] FILE" >&2; exit 2; }

tsa_pid=""
trap '[ -z "$tsa_pid" ] || kill "$tsa_pid" 2>/dev/null || true' EXIT
stamp=()
case $timestamp in
  "") ;;
  local:*)
    dir=${timestamp#local:}
    portfile=$(mktemp)
    python3 "$(dirname "$0")/test-tsa.py" "$dir" "$portfile" &
    tsa_pid=$!
    for _ in $(seq 100); do [ -s "$portfile" ] && break; sleep 0.1; done
    [ -s "$portfile" ] || { echo "the test time-stamping authority did not start" >&2; exit 1; }
    stamp=(-ts "http://127.0.0.1:$(cat "$portfile")")
    rm -f "$portfile" ;;
  *) stamp=(-ts "$timestamp") ;;
esac
osslsigncode sign "${credentials[@]}" -h sha256 -n "Nimbra Package Manager" "${stamp[@]}" \
  -in "$file" -out "$file.signed" >/dev/null
mv "$file.signed" "$file"
