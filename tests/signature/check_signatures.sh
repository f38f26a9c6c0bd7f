#!/usr/bin/env bash
# Verifies with the openssl command line every signature the tests made:
# each line of MADE/manifest.txt (MADE is "made" unless given) names a
# public key, a file and its signature, all in the folder given. Fails when
# there is none.
#
#   check_signatures.sh KEYS_DIR [MADE]
set -euo pipefail
cd "$1"
made=${2:-made}
[ -s "$made/manifest.txt" ] || { echo "no signatures were made ($made/manifest.txt)" >&2; exit 1; }
count=0
while read -r pub file sig; do
  out=$(openssl dgst -sha256 -verify "$pub" -signature "$sig" "$file" 2>&1) || true
  if [ "$out" != "Verified OK" ]; then
    echo "openssl does not verify $sig of $file with $pub: $out" >&2
    exit 1
  fi
  count=$((count + 1))
done < "$made/manifest.txt"
echo "openssl verified $count signatures"
