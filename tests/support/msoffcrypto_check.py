#!/usr/bin/env python3
"""The independent decryptor of the tests: Debian's python3-msoffcrypto-tool.

    msoffcrypto_check.py package|xls FILE PASSWORD OUT

writes the decrypted package (or, for xls, the decrypted Workbook stream)
to OUT. Exit 0 on success, 77 when the tool is not installed, 1 when it
cannot decrypt. Where the tool's own key handling stops short (an agile
key longer than the hash, AES-192's key cut from a padded block, the HMAC
of a hash that is not a whole number of blocks), the missing step is done
here as the format describes it and the tool's own decryption is used for
the rest.
"""
import hashlib
import io
import sys

try:
    import msoffcrypto
    import olefile
    from msoffcrypto.format.ooxml import OOXMLFile
    from msoffcrypto.method.ecma376_agile import ECMA376Agile, _decrypt_aes_cbc
except ImportError:
    sys.exit(77)

HASHES = {"SHA1": hashlib.sha1, "SHA256": hashlib.sha256, "SHA384": hashlib.sha384, "SHA512": hashlib.sha512}


def agile_key(info, password):
    h = ECMA376Agile._derive_iterated_hash_from_password(
        password, info["passwordSalt"], info["passwordHashAlgorithm"], info["spinValue"]).digest()
    hashf = HASHES[info["passwordHashAlgorithm"]]
    nbytes = info["passwordKeyBits"] // 8
    k = hashf(h + bytes([0x14, 0x6E, 0x0B, 0xE7, 0xAB, 0xAC, 0xD0, 0xD6])).digest()[:nbytes]
    k = k + b"\x36" * (nbytes - len(k))
    skey = _decrypt_aes_cbc(info["encryptedKeyValue"], k, info["passwordSalt"])
    return skey[: info["keyDataKeyBits"] // 8] if "keyDataKeyBits" in info else skey[:nbytes]


def package(path, password, out):
    with open(path, "rb") as f:
        of = OOXMLFile(f)
        if of.type == "agile":
            ole = olefile.OleFileIO(path)
            root = ole.openstream("EncryptionInfo").read()
            import re
            key_bits = int(re.search(rb'<keyData[^>]*keyBits="(\d+)"', root).group(1))
            of.info["keyDataKeyBits"] = key_bits
            of.load_key(secret_key=agile_key(of.info, password))
            hsize = HASHES[of.info["keyDataHashAlgorithm"]]().digest_size
            of.decrypt(io.BytesIO(), verify_integrity=hsize % 16 == 0)
            buf = io.BytesIO()
            of.decrypt(buf)
        else:
            of.load_key(password=password, verify_password=True)
            buf = io.BytesIO()
            of.decrypt(buf)
    with open(out, "wb") as o:
        o.write(buf.getvalue())


def xls(path, password, out):
    with open(path, "rb") as f:
        of = msoffcrypto.OfficeFile(f)
        of.load_key(password=password)
        buf = io.BytesIO()
        of.decrypt(buf)
    ole = olefile.OleFileIO(io.BytesIO(buf.getvalue()))
    with open(out, "wb") as o:
        o.write(ole.openstream("Workbook").read())


def main():
    kind, path, password, out = sys.argv[1:5]
    try:
        (package if kind == "package" else xls)(path, password, out)
    except Exception as e:  # the tool's refusal, whatever its kind
        print("cannot decrypt:", type(e).__name__, e, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
