#!/usr/bin/env bash
# Checks, on the build machine, that every program of the Windows package carries a valid,
# time-stamped signature chaining to CA: vendrel.exe and vendrel.com in the zip, and the installer.
# (The uninstaller inside the installer is checked by the installer test, once installed.)
#
#   check-signatures.sh BUILD_DIR CA_FILE       exit 77 (skipped) when the package is not signed
set -euo pipefail
build=$1 ca=${2:-}
if [ -z "$ca" ]; then
  echo "SKIPPED: the package was built without a signing setup"
  exit 77
fi
version=$(cat "$build/program-version.txt")
unpacked=$(mktemp -d)
trap 'rm -rf "$unpacked"' EXIT
unzip -q "$build/package/vendrel-$version-windows-x64.zip" -d "$unpacked"
status=0
for file in "$unpacked"/*/vendrel.exe "$unpacked"/*/vendrel.com "$build/package/vendrel-setup-$version.exe"; do
  report=$(osslsigncode verify -CAfile "$ca" -TSA-CAfile "$ca" -in "$file" 2>&1 || true)
  # "Timestamp Server Signature verification: ok" is what osslsigncode 2.5 (Debian 12) and later both
  # print for a time stamp they checked.
  if grep -q '^Succeeded' <<<"$report" && grep -q 'Timestamp Server Signature verification: ok' <<<"$report"; then
    echo "signed and time-stamped: $(basename "$file")"
  else
    echo "NOT properly signed: $file"
    echo "$report" | tail -5
    status=1
  fi
done
exit $status
