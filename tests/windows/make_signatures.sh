#!/usr/bin/env bash
# Makes the files of tests/windows/webview2_trust_test.cpp from a small
# Windows program: a copy without a signature, a text file, copies signed
# with certificates made here (one bearing Microsoft's name, one Contoso's;
# their DER forms beside them), and a signed copy changed after signing.
#
# make_signatures.sh <program.exe> <output folder>
set -euo pipefail
exe=$1 out=$2
rm -rf "$out"
mkdir -p "$out"
cp "$exe" "$out/unsigned.exe"
printf 'not a program\n' >"$out/not-a-program.txt"

sign() {
  local name=$1 subject=$2
  openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days 3650 -subj "$subject" \
    -addext "keyUsage=critical,digitalSignature" -addext "extendedKeyUsage=codeSigning" \
    -keyout "$out/$name.key" -out "$out/$name.pem" 2>/dev/null
  openssl x509 -in "$out/$name.pem" -outform DER -out "$out/$name.der"
  osslsigncode sign -certs "$out/$name.pem" -key "$out/$name.key" -h sha256 -in "$exe" -out "$out/$name.exe" >/dev/null
}
sign fake-microsoft "/C=US/ST=Washington/L=Redmond/O=Microsoft Corporation/CN=Microsoft Corporation"
sign contoso "/C=US/O=Contoso Ltd/CN=Contoso Ltd"

# One byte of the program's code changed after signing.
cp "$out/fake-microsoft.exe" "$out/fake-microsoft-changed.exe"
offset=$(( $(od -An -tu1 -j 1100 -N 1 "$out/fake-microsoft.exe") ^ 0xff ))
printf "\\$(printf '%03o' "$offset")" | dd of="$out/fake-microsoft-changed.exe" bs=1 seek=1100 conv=notrunc status=none
