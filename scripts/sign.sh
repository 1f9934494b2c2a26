#!/usr/bin/env bash
# Signs the release with Authenticode (osslsigncode, SHA-256): first every
# program and library the installer's payload holds, then the payload is
# packed again from the signed programs and the installer linked again with
# it (in its release build folder, target lumora-installer-signed-payload),
# and that installer is signed last. Writes the signed installer with its
# SHA-256 checksum beside it; the unsigned file, its checksum and its payload
# are left as they are.
#
#   scripts/sign.sh (--pkcs12 FILE | --cert FILE --key FILE) [options] [INSTALLER]
#
#   INSTALLER               the unsigned release file, with INSTALLER.sha256 beside
#                           it, in its release build folder (default
#                           build/windows-release/lumora-installer.exe)
#   --pkcs12 FILE           certificate chain and private key in one PKCS#12 file
#   --cert FILE --key FILE  or a PEM pair: the certificate chain and the private key
#   --password-file FILE    the password of the key (its first line)
#   --password-env NAME     or the environment variable NAME holds it; without
#                           either, LUMORA_SIGN_PASSWORD when it is set, else no
#                           password (an unencrypted key)
#   --timestamp URL         RFC 3161 time-stamp server; without it the signature
#                           holds no time stamp and expires with the certificate
#   --out FILE              the signed file (default: signed/<name> beside INSTALLER)
#   --url URL               address shown with the signature (default: none)
#   --ca FILE               roots to check the signed file against (default: the
#                           system's)
#   --tsa-ca FILE           roots to check the time stamp against (default: the
#                           system's)
#
# The password never reaches a command line, the terminal or a log: it goes to
# osslsigncode through a file or a pipe.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

fail() { echo "sign: $*" >&2; exit 1; }
usage() { sed -n '2,/^set -e/p' "${BASH_SOURCE[0]}" | sed '$d; s/^# \{0,1\}//' >&2; exit 2; }

in="" out="" pkcs12="" cert="" key="" password_file="" password_env="" timestamp="" url="" ca="" tsa_ca=""
while (($#)); do
  case $1 in
    --pkcs12) pkcs12=${2:?}; shift 2 ;;
    --cert) cert=${2:?}; shift 2 ;;
    --key) key=${2:?}; shift 2 ;;
    --password-file) password_file=${2:?}; shift 2 ;;
    --password-env) password_env=${2:?}; shift 2 ;;
    --timestamp) timestamp=${2:?}; shift 2 ;;
    --out) out=${2:?}; shift 2 ;;
    --url) url=${2:?}; shift 2 ;;
    --ca) ca=${2:?}; shift 2 ;;
    --tsa-ca) tsa_ca=${2:?}; shift 2 ;;
    -h|--help) usage ;;
    -*) echo "sign: unknown option $1" >&2; usage ;;
    *) [ -z "$in" ] || usage; in=$1; shift ;;
  esac
done
in=${in:-$here/build/windows-release/lumora-installer.exe}
out=${out:-$(dirname "$in")/signed/$(basename "$in")}

command -v osslsigncode >/dev/null || fail "osslsigncode is missing: run scripts/setup.sh"
if [ -n "$pkcs12" ]; then
  [ -z "$cert$key" ] || fail "give --pkcs12 or --cert and --key, not both"
  [ -f "$pkcs12" ] || fail "no PKCS#12 file $pkcs12"
  credentials=(-pkcs12 "$pkcs12")
elif [ -n "$cert" ] && [ -n "$key" ]; then
  [ -f "$cert" ] || fail "no certificate file $cert"
  [ -f "$key" ] || fail "no key file $key"
  credentials=(-certs "$cert" -key "$key")
else
  fail "give the certificate and key: --pkcs12 FILE, or --cert FILE --key FILE"
fi
[ -z "$password_file" ] || [ -z "$password_env" ] || fail "give --password-file or --password-env, not both"
[ -z "$password_file" ] || [ -r "$password_file" ] || fail "cannot read the password file $password_file"
if [ -z "$password_file" ] && [ -z "$password_env" ] && [ -n "${LUMORA_SIGN_PASSWORD+set}" ]; then
  password_env=LUMORA_SIGN_PASSWORD
fi
if [ -n "$password_env" ]; then
  [[ $password_env =~ ^[A-Za-z_][A-Za-z0-9_]*$ ]] || fail "not a variable name: $password_env"
  [ -n "${!password_env+set}" ] || fail "the variable $password_env is not set"
fi

# Only the finished release file is signed: its bytes must be those the
# release build recorded in its checksum, and it must carry no signature yet.
[ -f "$in" ] || fail "no installer $in: build it with scripts/release.sh"
[ -f "$in.sha256" ] || fail "no checksum $in.sha256 beside the installer: sign the file the release build made"
(cd "$(dirname "$in")" && sha256sum --quiet --check --status "$(basename "$in").sha256") ||
  fail "$in differs from its checksum: it changed after the release build"
[ "$(realpath -m "$out")" != "$(realpath "$in")" ] || fail "the signed file must not replace the unsigned one"
# PE32+: the certificate table is data directory 4, 144 bytes into the
# optional header, which starts 24 bytes after the "PE\0\0" signature.
le32() { od -An -t u4 -j "$2" -N 4 "$1" | tr -d ' '; }
[ "$(head -c 2 "$in")" = MZ ] || fail "$in is not a Windows program"
pe=$(le32 "$in" 60)
[ "$(le32 "$in" $((pe + 24 + 144)))" = 0 ] || fail "$in is signed already"

# The payload's programs are those the build packed: the installer must
# embed the build's payload, and be up to date with its sources, so that
# the installer linked again differs from it only by the signatures.
build=$(cd "$(dirname "$in")" && pwd)
for f in payload/entries.txt payload/mkpayload.path payload/payload.zip build.ninja; do
  [ -f "$build/$f" ] || fail "no $f in $build: sign the installer in the release build folder that made it"
done
python3 "$here/scripts/shipped.py" same-payload "$in" "$build/payload/payload.zip" ||
  fail "$in does not carry the payload its build packed (a payload given by LUMORA_PAYLOAD is not signed)"
# (A dry run always lists the check of the build's globbed folders and the
# configuration run that may follow it.)
stale=$(cmake --build "$build" --target lumora-installer -- -n 2>&1 |
        grep -v -e "no work to do" -e "Re-checking globbed directories" -e "Re-running CMake" || true)
[ -z "$stale" ] || fail "the release build in $build is older than its sources: build it again with scripts/release.sh"

# Made beside the signed file, so that it appears there complete or not at all.
mkdir -p "$(dirname "$out")" "$build/signing"
work=$(mktemp -d "$(dirname "$out")/.sign.XXXXXX")
trap 'rm -rf "$work"' EXIT
# One signing at a time per build folder: they share signing/.
exec 9>"$build/signing/.lock"
flock 9

verify=(osslsigncode verify)
[ -z "$ca" ] || verify+=(-CAfile "$ca")
[ -z "$tsa_ca" ] || verify+=(-TSA-CAfile "$tsa_ca")

# sign_file IN OUT: OUT is IN signed, and its signature checks out.
sign_file() {
  local sign=(osslsigncode sign "${credentials[@]}" -h sha256 -n Lumora)
  [ -z "$url" ] || sign+=(-i "$url")
  [ -z "$timestamp" ] || sign+=(-ts "$timestamp")
  sign+=(-in "$1" -out "$2")
  if [ -n "$password_file" ]; then
    "${sign[@]}" -readpass "$password_file" >"$work/log" 2>&1
  elif [ -n "$password_env" ]; then
    # printf is a builtin: the password goes down a pipe, not through argv.
    "${sign[@]}" -readpass /dev/fd/3 3< <(printf '%s\n' "${!password_env}") >"$work/log" 2>&1
  else
    "${sign[@]}" >"$work/log" 2>&1
  fi || { cat "$work/log" >&2; fail "signing failed: $1"; }
  "${verify[@]}" -in "$2" >"$work/verify" 2>&1 || { cat "$work/verify" >&2; fail "the signed $(basename "$1") does not verify"; }
}

# Every program and library of the payload, signed, packed in the same
# order under the same names by the same payload maker.
entries=()
while IFS= read -r entry; do
  name=${entry%%=*}
  if [[ $entry == *=* ]] && [[ ${name,,} == *.exe || ${name,,} == *.dll ]]; then
    mkdir -p "$work/payload/$(dirname "$name")"
    sign_file "${entry#*=}" "$work/payload/$name"
    echo "sign: $name"
    entry="$name=$work/payload/$name"
  fi
  entries+=("$entry")
done <"$build/payload/entries.txt"
"$(cat "$build/payload/mkpayload.path")" "$work/payload.zip" "${entries[@]}" || fail "cannot pack the signed payload"
mv -f "$work/payload.zip" "$build/signing/payload.zip"
cmake --build "$build" --target lumora-installer-signed-payload >"$work/build.log" 2>&1 ||
  { tail -n 30 "$work/build.log" >&2; fail "cannot link the installer with the signed payload"; }
relinked=$build/signing/lumora-installer.exe
python3 "$here/scripts/shipped.py" same-payload "$relinked" "$build/signing/payload.zip" ||
  fail "$relinked does not carry the signed payload"

# The installer last.
sign_file "$relinked" "$work/signed.exe"
mv -f "$work/signed.exe" "$out"
(cd "$(dirname "$out")" && sha256sum "$(basename "$out")" >"$(basename "$out").sha256")
echo "sign: $out"
cat "$out.sha256"
