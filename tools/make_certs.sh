#!/usr/bin/env bash
# Makes a throw-away CA and certificates for trying TCP with TLS on one
# machine (the demo's TLS run and the tests), in DIR (made if absent), with
# the openssl command.  Not for production: a fleet's certificates come
# from its own CA.  Files made:
#   ca.pem                 the CA both sides trust
#   server.{pem,key}       the listener: DNS:localhost, IP:127.0.0.1
#   allowed.{pem,key}      a mirror on the allow list (DNS:mirror-a)
#   other.{pem,key}        a mirror of the same CA not on it (DNS:intruder)
#   foreign.{pem,key}      a mirror of another CA (DNS:mirror-a)
#   expired.{pem,key}      a mirror on the list whose certificate expired
#   allow.txt              the allow list (mirror-a)
# Keys are mode 0600.  Usage: make_certs.sh DIR
set -euo pipefail
dir=$1
mkdir -p "$dir"
cd "$dir"
umask 077

key() { openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$1.key" 2>/dev/null; }

ca() {  # ca NAME SUBJECT
  key "$1"
  openssl req -x509 -new -key "$1.key" -out "$1.pem" -days 2 -subj "/CN=$2" \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
}

# leaf NAME CA SAN [start end]: a certificate signed by CA; with start and
# end (YYYYMMDDHHMMSSZ) it is valid only then.
leaf() {
  local name=$1 issuer=$2 san=$3
  key "$name"
  openssl req -new -key "$name.key" -out "$name.csr" -subj "/CN=$name" 2>/dev/null
  printf 'subjectAltName=%s\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth,clientAuth\n' "$san" >"$name.ext"
  if [ $# -ge 5 ]; then
    # `openssl ca` is the one signer that takes a start and end date.
    mkdir -p "db-$name"
    : >"db-$name/index.txt"
    cat >"$name.cnf" <<CNF
[ca]
default_ca = this
[this]
database = db-$name/index.txt
new_certs_dir = db-$name
serial = db-$name/serial
default_md = sha256
policy = any
copy_extensions = none
unique_subject = no
[any]
commonName = supplied
CNF
    echo 01 >"db-$name/serial"
    openssl ca -batch -config "$name.cnf" -cert "$issuer.pem" -keyfile "$issuer.key" -in "$name.csr" \
      -out "$name.pem" -startdate "$4" -enddate "$5" -extfile "$name.ext" -notext 2>/dev/null
  else
    openssl x509 -req -in "$name.csr" -CA "$issuer.pem" -CAkey "$issuer.key" -CAcreateserial \
      -out "$name.pem" -days 2 -extfile "$name.ext" 2>/dev/null
  fi
  rm -f "$name.csr" "$name.ext"
}

ca ca "Vantro test CA"
ca otherca "Another CA"
leaf server ca "DNS:localhost,IP:127.0.0.1"
leaf allowed ca "DNS:mirror-a"
leaf other ca "DNS:intruder"
leaf foreign otherca "DNS:mirror-a"
leaf expired ca "DNS:mirror-a" 20200101000000Z 20200201000000Z
printf '# mirrors allowed to follow the test source\nmirror-a\n' >allow.txt
chmod 600 ./*.key
