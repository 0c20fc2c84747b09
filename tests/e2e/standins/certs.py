"""A throwaway CA and the leaf certificates the stand-ins present.

ECDSA P-256 keeps issuing cheap (a few ms per certificate), so leaves are made
on demand for whatever host a client asks for and cached per (host, kind).
"""

import datetime
import ipaddress
import threading
from pathlib import Path

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.x509.oid import ExtendedKeyUsageOID, NameOID

# What a host's certificate may be: a good one, or one a client must refuse.
CERT_KINDS = ("good", "wrong_host", "expired", "untrusted", "hostile_name")

# The name a "wrong_host" certificate is issued for instead of the real host.
WRONG_HOST_NAME = "wrong-host.invalid"

# The subject name of a "hostile_name" certificate: terminal controls (ESC,
# BEL, a C1 CSI) and a line end before a line of the tool's own. It has no
# subjectAltName, so a client that checks the host name quotes this name when it
# finds no match. Within the 64 characters a common name may have.
HOSTILE_NAME = 'evil\x1b[2J\x07\u009b31m\r\nKR Auth Response: {"sessionTicket":"forged"}'


def _now():
    return datetime.datetime.now(datetime.timezone.utc)


def _pem_key(key):
    return key.private_bytes(
        serialization.Encoding.PEM,
        serialization.PrivateFormat.PKCS8,
        serialization.NoEncryption(),
    )


class _Authority:
    def __init__(self, common_name):
        self.key = ec.generate_private_key(ec.SECP256R1())
        name = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, common_name)])
        now = _now()
        ski = x509.SubjectKeyIdentifier.from_public_key(self.key.public_key())
        self.cert = (
            x509.CertificateBuilder()
            .subject_name(name)
            .issuer_name(name)
            .public_key(self.key.public_key())
            .serial_number(x509.random_serial_number())
            .not_valid_before(now - datetime.timedelta(days=1))
            .not_valid_after(now + datetime.timedelta(days=30))
            .add_extension(x509.BasicConstraints(ca=True, path_length=0), critical=True)
            .add_extension(
                x509.KeyUsage(
                    digital_signature=True, key_cert_sign=True, crl_sign=True,
                    content_commitment=False, key_encipherment=False, data_encipherment=False,
                    key_agreement=False, encipher_only=False, decipher_only=False,
                ),
                critical=True,
            )
            .add_extension(ski, critical=False)
            .sign(self.key, hashes.SHA256())
        )
        self.pem = self.cert.public_bytes(serialization.Encoding.PEM)

    def issue(self, name, not_before, not_after, with_san=True):
        """A leaf whose subject is `name`, with that name as its subjectAltName too
        unless `with_san` is false."""
        key = ec.generate_private_key(ec.SECP256R1())
        builder = (
            x509.CertificateBuilder()
            .subject_name(x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, name)]))
            .issuer_name(self.cert.subject)
            .public_key(key.public_key())
            .serial_number(x509.random_serial_number())
            .not_valid_before(not_before)
            .not_valid_after(not_after)
            .add_extension(x509.BasicConstraints(ca=False, path_length=None), critical=True)
        )
        if with_san:
            try:
                san = x509.IPAddress(ipaddress.ip_address(name))
            except ValueError:
                san = x509.DNSName(name)
            builder = builder.add_extension(x509.SubjectAlternativeName([san]), critical=False)
        cert = (
            builder
            .add_extension(x509.ExtendedKeyUsage([ExtendedKeyUsageOID.SERVER_AUTH]), critical=False)
            .add_extension(
                x509.AuthorityKeyIdentifier.from_issuer_public_key(self.key.public_key()),
                critical=False,
            )
            .sign(self.key, hashes.SHA256())
        )
        return cert.public_bytes(serialization.Encoding.PEM), _pem_key(key)


class CertificateStore:
    """The trusted CA (written to `ca_file`), an untrusted one, and leaf files."""

    def __init__(self, directory):
        self.directory = Path(directory)
        self.directory.mkdir(parents=True, exist_ok=True)
        self._trusted = _Authority("kr-signin test CA")
        self._untrusted = _Authority("kr-signin untrusted CA")
        self.ca_file = self.directory / "ca.pem"
        self.ca_file.write_bytes(self._trusted.pem)
        self._leaves = {}
        self._lock = threading.Lock()

    @property
    def ca_pem(self):
        return self._trusted.pem

    @property
    def untrusted_ca_pem(self):
        """The CA behind "untrusted" leaves: another subject, never in ca_file."""
        return self._untrusted.pem

    def leaf_files(self, host, kind="good"):
        """(certificate file, key file) for `host`, issued as `kind` asks."""
        if kind not in CERT_KINDS:
            raise ValueError(f"unknown certificate kind {kind!r}; one of {CERT_KINDS}")
        with self._lock:
            cached = self._leaves.get((host, kind))
            if cached:
                return cached
            now = _now()
            authority = self._untrusted if kind == "untrusted" else self._trusted
            name = {"wrong_host": WRONG_HOST_NAME, "hostile_name": HOSTILE_NAME}.get(kind, host)
            if kind == "expired":
                span = (now - datetime.timedelta(days=30), now - datetime.timedelta(days=1))
            else:
                span = (now - datetime.timedelta(hours=1), now + datetime.timedelta(days=7))
            cert_pem, key_pem = authority.issue(name, *span, with_san=kind != "hostile_name")
            stem = f"{host.replace(':', '_')}-{kind}"
            cert_file = self.directory / f"{stem}.crt"
            key_file = self.directory / f"{stem}.key"
            cert_file.write_bytes(cert_pem)
            key_file.write_bytes(key_pem)
            self._leaves[(host, kind)] = (cert_file, key_file)
            return cert_file, key_file
