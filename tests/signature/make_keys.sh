#!/usr/bin/env bash
# Makes, with the openssl command line, every key file the signature tests
# read (the library's own tests, natively and under Wine), files to sign
# and openssl's signatures of them, in the folder given (emptied first).
#
#   a_*        one P-256 key in every form: SEC1 with and without its
#              "EC PARAMETERS" block, PKCS#8, the public key (PEM and DER)
#   b_*        another P-256 key
#   refused forms: encrypted PKCS#8 and SEC1, RSA (PKCS#8 and the
#              traditional form), P-384, secp256k1, Ed25519, X25519, a
#              certificate
#   p256 forms the Windows build cannot take: no public key, a compressed
#              point, explicit curve parameters
#   mixed_sec1 one key's private number with another key's public point
#   *.der      the DER of private keys, for the decoder of the Windows build
#   data_*     files to sign, and data_*.sig: openssl's signatures by a
set -euo pipefail
dir=$1
command -v openssl >/dev/null || { echo "openssl is missing (tools/install_test_deps.sh installs it)" >&2; exit 1; }
rm -rf "$dir"
mkdir -p "$dir/made"
cd "$dir"
ossl() { openssl "$@" 2>/dev/null; }

ossl ecparam -name prime256v1 -genkey -out a_sec1_params.pem
ossl ec -in a_sec1_params.pem -out a_sec1.pem
ossl pkcs8 -topk8 -nocrypt -in a_sec1.pem -out a_pkcs8.pem
ossl ec -in a_sec1.pem -pubout -out a_pub.pem
ossl ec -in a_sec1.pem -pubout -outform DER -out a_pub.der
ossl ec -in a_sec1.pem -outform DER -out a_sec1.der
ossl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out b_pkcs8.pem
ossl pkey -in b_pkcs8.pem -pubout -out b_pub.pem
ossl ec -in b_pkcs8.pem -outform DER -out b_sec1.der

ossl pkcs8 -topk8 -v2 aes-256-cbc -passout pass:secret -in a_sec1.pem -out encrypted_pkcs8.pem
ossl ec -in a_sec1.pem -aes256 -passout pass:secret -out encrypted_sec1.pem
ossl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024 -out rsa_pkcs8.pem
ossl rsa -in rsa_pkcs8.pem -traditional -out rsa_traditional.pem
ossl pkey -in rsa_pkcs8.pem -pubout -out rsa_pub.pem
ossl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-384 -out p384_pkcs8.pem
ossl ec -in p384_pkcs8.pem -out p384_sec1.pem
ossl pkey -in p384_pkcs8.pem -pubout -out p384_pub.pem
ossl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:secp256k1 -out secp256k1_pkcs8.pem
ossl genpkey -algorithm ED25519 -out ed25519_pkcs8.pem
ossl pkey -in ed25519_pkcs8.pem -pubout -out ed25519_pub.pem
ossl genpkey -algorithm X25519 -out x25519_pkcs8.pem
ossl req -x509 -new -key a_pkcs8.pem -subj /CN=fwpack -days 1 -out certificate.pem

ossl ec -in a_sec1.pem -no_public -out no_public_sec1.pem
ossl ec -in a_sec1.pem -conv_form compressed -out compressed_sec1.pem
ossl ec -in a_sec1.pem -pubout -conv_form compressed -out compressed_pub.pem
ossl ec -in a_sec1.pem -param_enc explicit -out explicit_sec1.pem

# Key a's private number beside key b's public point: each SEC1 DER of a
# P-256 key with its parameters ends in the 65 bytes of its point.
{ head -c 56 a_sec1.der; tail -c 65 b_sec1.der; } > mixed_sec1.der
{ echo "-----BEGIN EC PRIVATE KEY-----"; base64 mixed_sec1.der; echo "-----END EC PRIVATE KEY-----"; } > mixed_sec1.pem

# The DER of each private key, for the decoder the Windows build uses.
for k in a_pkcs8 p384_pkcs8 rsa_pkcs8 ed25519_pkcs8 x25519_pkcs8 secp256k1_pkcs8; do
  ossl pkcs8 -topk8 -nocrypt -in "$k.pem" -outform DER -out "$k.der"
done
ossl ec -in p384_sec1.pem -outform DER -out p384_sec1.der
ossl ec -in explicit_sec1.pem -outform DER -out explicit_sec1.der
ossl ec -in compressed_sec1.pem -conv_form compressed -outform DER -out compressed_sec1.der
ossl ec -in no_public_sec1.pem -no_public -outform DER -out no_public_sec1.der

# Only its owner reads a key; one copy is readable by everyone.
chmod 600 ./*.pem
cp a_sec1.pem a_sec1_shared.pem
chmod 644 a_sec1_shared.pem

: > data_empty
printf x > data_one
ossl rand -out data_large 300001
for f in data_empty data_one data_large; do
  ossl dgst -sha256 -sign a_sec1.pem -out "$f.sig" "$f"
done
echo "keys made in $dir"
