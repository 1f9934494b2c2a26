#!/usr/bin/env bash
# Signs the release with scripts/sign.sh and throwaway certificates made
# here by openssl: a root, a code-signing certificate under it and a
# time-stamp authority served on a loopback port. In each signed installer
# every program and library of its payload must pass `osslsigncode verify`
# against that root and be the built program but for its signature, the
# payload must hold the same entries in the same order, the installer must
# pass `osslsigncode verify` itself and differ from the installer linked
# with the signed payload only by its signature (so its code, resources and
# page are intact), and the unsigned file, its checksum and its payload must
# be left as they were. The password must reach neither osslsigncode's
# command line nor any output.
#
# check_sign.sh <release lumora-installer.exe> <payload.zip> <work folder>
set -uo pipefail
exe=$1 payload=$2 work=$3
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
here="$root/tests/release"
for tool in osslsigncode openssl python3 wrestool; do
  command -v "$tool" >/dev/null || { echo "missing $tool" >&2; exit 1; }
done
[ -f "$exe.sha256" ] || { echo "no checksum beside $exe" >&2; exit 1; }

rm -rf "$work"
mkdir -p "$work/pki" "$work/bin" "$work/out"
pki=$work/pki
export no_proxy=127.0.0.1 NO_PROXY=127.0.0.1

# Throwaway certificates: a root, a code-signing certificate and a
# time-stamp authority under it.
password=$(openssl rand -hex 16)
printf '%s\n' "$password" >"$pki/password"
printf 'wrong-%s\n' "$password" >"$pki/wrong-password"
cert() {  # cert NAME SERIAL SUBJECT EXTENSIONS...
  local name=$1 serial=$2 subject=$3; shift 3
  openssl req -newkey rsa:2048 -nodes -keyout "$pki/$name.key" -out "$pki/$name.csr" -subj "$subject" 2>/dev/null &&
  printf '%s\n' "$@" >"$pki/$name.ext" &&
  openssl x509 -req -in "$pki/$name.csr" -CA "$pki/ca.pem" -CAkey "$pki/ca.key" -set_serial "$serial" \
    -days 2 -extfile "$pki/$name.ext" -out "$pki/$name.pem" 2>/dev/null
}
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$pki/ca.key" -out "$pki/ca.pem" -days 2 \
  -subj "/CN=Lumora Test Root" -addext basicConstraints=critical,CA:TRUE \
  -addext keyUsage=critical,keyCertSign,cRLSign 2>/dev/null &&
cert signer 0x5101 "/CN=Lumora Test Signer" basicConstraints=CA:FALSE keyUsage=critical,digitalSignature \
  extendedKeyUsage=codeSigning &&
cert tsa 0x7502 "/CN=Lumora Test TSA" basicConstraints=CA:FALSE keyUsage=critical,digitalSignature,nonRepudiation \
  extendedKeyUsage=critical,timeStamping &&
openssl pkcs12 -export -in "$pki/signer.pem" -inkey "$pki/signer.key" -certfile "$pki/ca.pem" \
  -out "$pki/signer.p12" -passout "file:$pki/password" &&
openssl pkey -in "$pki/signer.key" -aes256 -passout "file:$pki/password" -out "$pki/signer-encrypted.key" &&
cat "$pki/signer.pem" "$pki/ca.pem" >"$pki/chain.pem" || { echo "cannot make the test certificates" >&2; exit 1; }

# The time-stamp authority.
echo 01 >"$pki/tsa-serial"
cat >"$pki/tsa.cnf" <<EOF
[ tsa ]
default_tsa = tsa_config
[ tsa_config ]
serial = $pki/tsa-serial
crypto_device = builtin
signer_cert = $pki/tsa.pem
certs = $pki/ca.pem
signer_key = $pki/tsa.key
signer_digest = sha256
default_policy = 1.2.3.4.1
digests = sha1, sha256, sha384, sha512
accuracy = secs:1
ordering = yes
tsa_name = no
ess_cert_id_chain = no
ess_cert_id_alg = sha256
EOF
python3 "$here/tsa_server.py" "$pki/tsa.cnf" "$pki/tsa-port" &
tsa_pid=$!
trap 'kill $tsa_pid 2>/dev/null' EXIT
for _ in $(seq 100); do [ -s "$pki/tsa-port" ] && break; sleep 0.1; done
[ -s "$pki/tsa-port" ] || { echo "the time-stamp server did not start" >&2; exit 1; }
tsa_url="http://127.0.0.1:$(cat "$pki/tsa-port")/"
tsa_serial=$(openssl x509 -in "$pki/tsa.pem" -noout -serial | sed 's/^serial=//')

# osslsigncode behind a stand-in that records its command lines.
real_osslsigncode=$(command -v osslsigncode)
cat >"$work/bin/osslsigncode" <<EOF
#!/usr/bin/env bash
printf '%s\n' "\$*" >>"$work/osslsigncode-arguments"
exec "$real_osslsigncode" "\$@"
EOF
chmod +x "$work/bin/osslsigncode"
sign() { PATH="$work/bin:$PATH" bash "$root/scripts/sign.sh" "$@"; }

state() { sha256sum "$exe" "$exe.sha256" "$payload"; stat -c '%n %s %Y' "$exe" "$exe.sha256" "$payload"; }
before=$(state)
# The installer sign.sh links with the signed payload, then signs.
relinked=$(dirname "$exe")/signing/lumora-installer.exe
le32() { od -An -t u4 -j "$2" -N 4 "$1" | tr -d ' '; }
pe=$(le32 "$exe" 60)
checksum_field=$((pe + 24 + 64))    # optional header: CheckSum
certificate_entry=$((pe + 24 + 144))  # data directory 4: certificate table

passed=0
failed=0
fail() { echo "  $*"; ok=0; }
# Counts the case named by $1 by what fail() left in ok.
tally() {
  if ((ok)); then passed=$((passed + 1)); echo "ok: $1"; else failed=$((failed + 1)); echo "FAILED: $1"; fi
}

# Checks one signed installer against the unsigned release file.
check_signed() {
  local out=$1 tsa=$2
  [ -f "$out" ] && [ -f "$out.sha256" ] || { fail "no signed file or no checksum beside it"; return; }
  (cd "$(dirname "$out")" && sha256sum --check --status "$(basename "$out").sha256") ||
    fail "the checksum does not match the signed file"
  verify_signed "$out" "$tsa" "the installer"
  # Signing may change the image's checksum and its certificate-table entry
  # and append the signature after the last byte; nothing else.
  local offset unsigned_size
  unsigned_size=$(stat -c %s "$relinked")
  while read -r offset _; do
    offset=$((offset - 1))
    if ! { ((offset >= checksum_field && offset < checksum_field + 4)) ||
           ((offset >= certificate_entry && offset < certificate_entry + 8)); }; then
      fail "signing changed byte $offset of the program"; break
    fi
  done < <(cmp -l "$relinked" "$out" 2>/dev/null)
  cmp -s -n "$unsigned_size" "$relinked" "$out" && fail "the signed file holds no signature in its header"
  [ "$(le32 "$out" "$certificate_entry")" -ge "$unsigned_size" ] ||
    fail "the signature is not after the program's last byte"
  # What the program carries, read back from the signed copy.
  [ "$(resources "$out")" = "$(resources "$exe")" ] || fail "the resources differ"
  # Its payload: the unsigned one's entries, in the same order and form.
  python3 -c '
import io, sys, zipfile
sys.path.insert(0, sys.argv[3])
import shipped
built = zipfile.ZipFile(sys.argv[1])
signed = zipfile.ZipFile(io.BytesIO(shipped.embedded_payload(open(sys.argv[2], "rb").read())))
def layout(z):
    return [(i.filename, i.compress_type, i.external_attr, i.create_version) for i in z.infolist()]
sys.exit(0 if layout(built) == layout(signed) else 1)' "$payload" "$out" "$root/scripts" ||
    fail "the payload's entries differ from the unsigned payload's"
  # Each of its programs signed, and but for its signature the built one.
  local programs=$out.programs count=0 entry name program built differ
  rm -rf "$programs"
  python3 "$root/scripts/shipped.py" extract "$out" "$programs" || { fail "cannot read the payload"; return; }
  while IFS= read -r entry; do
    [[ $entry == *=* ]] || continue
    name=${entry%%=*} built=${entry#*=}
    program=$programs/$name
    count=$((count + 1))
    [ -f "$program" ] || { fail "$name is not in the signed payload"; continue; }
    verify_signed "$program" "$tsa" "$name"
    osslsigncode remove-signature -in "$program" -out "$program.unsigned" >/dev/null 2>&1 ||
      { fail "cannot remove the signature of $name"; continue; }
    differ=$(cmp -l "$built" "$program.unsigned" 2>&1 |
             awk -v lo=$((checksum_field + 1)) -v hi=$((checksum_field + 4)) '!($1 >= lo && $1 <= hi)' | head -n 3)
    [ -z "$differ" ] || fail "$name is not the built program but for its signature: $differ"
  done <"$(dirname "$exe")/payload/entries.txt"
  ((count > 0)) || fail "the payload names no program"
}

# Each resource of a program, by type, name and language, with the digest
# of its bytes (where the image holds them differs between links).
resources() {
  local id
  wrestool -l "$1" | sed 's/ \[.*//' | while read -r -a id; do
    printf '%s %s\n' "${id[*]}" "$(wrestool -x --raw "${id[@]}" "$1" | sha256sum | cut -c1-64)"
  done
}

# verify_signed FILE TIME-STAMPED(yes|no) NAME
verify_signed() {
  if ! osslsigncode verify -CAfile "$pki/ca.pem" -TSA-CAfile "$pki/ca.pem" -in "$1" >"$1.verify" 2>&1; then
    fail "osslsigncode verify rejects $3:"; sed 's/^/    /' "$1.verify"
  fi
  # A verified time stamp, countersigned by the test authority's certificate.
  local stamped=no
  grep -q "Timestamp Server Signature verification: ok" "$1.verify" &&
    grep -q "Serial : $tsa_serial" "$1.verify" && stamped=yes
  [ "$stamped" = "$2" ] || fail "$3: time stamp expected: $2, found: $stamped"
}

# name | credentials | password option | time stamp | expected: signed, or the refusal's text
cases=(
  "pkcs12, password file|--pkcs12 $pki/signer.p12|--password-file $pki/password|no|signed"
  "PEM pair, password in LUMORA_SIGN_PASSWORD|--cert $pki/chain.pem --key $pki/signer-encrypted.key|env|no|signed"
  "pkcs12, password in a named variable, time stamp|--pkcs12 $pki/signer.p12|--password-env SIGNING_SECRET|yes|signed"
  "PEM pair, unencrypted key|--cert $pki/chain.pem --key $pki/signer.key||no|signed"
  "wrong password|--pkcs12 $pki/signer.p12|--password-file $pki/wrong-password|no|signing failed"
  "pkcs12 and a PEM pair at once|--pkcs12 $pki/signer.p12 --cert $pki/chain.pem --key $pki/signer.key|--password-file $pki/password|no|not both"
  "unset password variable|--pkcs12 $pki/signer.p12|--password-env LUMORA_NO_SUCH_VARIABLE|no|is not set"
)
i=0
for case in "${cases[@]}"; do
  IFS='|' read -r name credentials secret tsa expect <<<"$case"
  i=$((i + 1))
  ok=1
  out="$work/out/$i/lumora-installer.exe"
  args=($credentials --ca "$pki/ca.pem" --tsa-ca "$pki/ca.pem" --out "$out")
  [ "$tsa" = yes ] && args+=(--timestamp "$tsa_url")
  env=(env -u LUMORA_SIGN_PASSWORD)
  case $secret in
    env) env=(env LUMORA_SIGN_PASSWORD="$password") ;;
    --password-env*) env=(env -u LUMORA_SIGN_PASSWORD SIGNING_SECRET="$password"); args+=($secret) ;;
    ?*) args+=($secret) ;;
  esac
  "${env[@]}" PATH="$work/bin:$PATH" bash "$root/scripts/sign.sh" "${args[@]}" "$exe" >"$work/out/$i.log" 2>&1
  rc=$?
  if [ "$expect" = signed ]; then
    [ "$rc" -eq 0 ] || { fail "sign.sh failed:"; sed 's/^/    /' "$work/out/$i.log"; }
    [ "$rc" -eq 0 ] && check_signed "$out" "$tsa"
  else
    [ "$rc" -ne 0 ] || fail "sign.sh signed"
    grep -q -- "$expect" "$work/out/$i.log" || { fail "no '$expect' in its report:"; sed 's/^/    /' "$work/out/$i.log"; }
    [ ! -e "$out" ] || fail "it left a file at $out"
  fi
  grep -q -F "$password" "$work/out/$i.log" && fail "the password appears in its output"
  tally "$name"
done

# Files the signing must refuse: one changed after its checksum was written,
# and one that is signed already.
refusals=(
  "changed after the release build|changed|changed after the release build"
  "signed already|signed|is signed already"
)
for case in "${refusals[@]}"; do
  IFS='|' read -r name kind expect <<<"$case"
  ok=1
  dir="$work/refused/$kind"
  mkdir -p "$dir"
  if [ "$kind" = changed ]; then
    cp "$exe" "$exe.sha256" "$dir/"
    printf 'x' >>"$dir/$(basename "$exe")"
  else
    cp "$work/out/1/lumora-installer.exe" "$dir/"
    (cd "$dir" && sha256sum lumora-installer.exe >lumora-installer.exe.sha256)
  fi
  sign --pkcs12 "$pki/signer.p12" --password-file "$pki/password" --ca "$pki/ca.pem" \
       "$dir/$(basename "$exe")" >"$dir.log" 2>&1 && fail "sign.sh signed it"
  grep -q -- "$expect" "$dir.log" || { fail "no '$expect' in its report:"; sed 's/^/    /' "$dir.log"; }
  [ ! -e "$dir/signed" ] || fail "it left a signed file"
  tally "refuses a file $name"
done

ok=1
[ "$(state)" = "$before" ] || fail "the unsigned release file or its checksum changed"
grep -q -F "$password" "$work/osslsigncode-arguments" && fail "the password was on osslsigncode's command line"
tally "unsigned file untouched, password never on a command line"

echo "signing: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
