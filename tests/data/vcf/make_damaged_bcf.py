#!/usr/bin/env python3
"""Writes the damaged BCF fixtures from calls.bcf: lengths that htslib would
allocate before reading (the header's, record 3's), each once in a file of
BGZF blocks as bcftools writes it, one with record 3's lengths split across two
blocks, and one uncompressed; and a header whose DP line says IDX=100000000,
by which htslib would size its dictionary of IDs. damaged-record-length.bcf.csi is bcftools's index
of the undamaged file in the same single block: its offsets are those of the
damaged file, which bcftools cannot index. Run from this folder with Debian's
bcftools (1.16) on the PATH: python3 make_damaged_bcf.py"""
import gzip
import os
import struct
import subprocess
import zlib

EOF_BLOCK = bytes.fromhex("1f8b08040000000000ff0600424302001b0003000000000000000000")


def bgzf_block(data):
    deflate = zlib.compressobj(6, zlib.DEFLATED, -15)
    body = deflate.compress(data) + deflate.flush()
    size = 18 + len(body) + 8
    head = bytes.fromhex("1f8b08040000000000ff0600") + b"BC" + struct.pack("<HH", 2, size - 1)
    return head + body + struct.pack("<II", zlib.crc32(data), len(data))


def bgzf(data, cuts=()):
    """data in BGZF blocks that end at the offsets in cuts, then the EOF block."""
    out, start = b"", 0
    for end in list(cuts) + [len(data)]:
        out += bgzf_block(data[start:end])
        start = end
    return out + EOF_BLOCK


def record_offsets(data):
    offsets = []
    at = 9 + struct.unpack_from("<I", data, 5)[0]
    while at < len(data):
        offsets.append(at)
        shared, indiv = struct.unpack_from("<II", data, at)
        at += 8 + shared + indiv
    return offsets


calls = gzip.open("calls.bcf").read()
third = record_offsets(calls)[2]


def patched(at, *lengths):
    data = bytearray(calls)
    struct.pack_into("<" + "I" * len(lengths), data, at, *lengths)
    return bytes(data)


header_4g = patched(5, 0xFFFFFFF0)
record_4g = patched(third, 0xFFFFFFF0, 0)
record_100m = patched(third + 4, 100_000_000)


def header_replaced(old, new):
    text_length = struct.unpack_from("<I", calls, 5)[0]
    text = calls[9:9 + text_length]
    assert text.count(old) == 1
    text = text.replace(old, new)
    return calls[:5] + struct.pack("<I", len(text)) + text + calls[9 + text_length:]


header_idx = header_replaced(b'Description="Read depth",IDX=2>', b'Description="Read depth",IDX=100000000>')
fixtures = {
    "damaged-header-length.bcf": bgzf(header_4g),
    "damaged-record-length.bcf": bgzf(record_4g),
    "damaged-record-length-split.bcf": bgzf(record_4g, [third + 3]),
    "damaged-record-length-uncompressed.bcf": record_4g,
    "damaged-record-beyond-file.bcf": bgzf(record_100m),
    "damaged-header-idx.bcf": bgzf(header_idx),
}
for name, contents in fixtures.items():
    with open(name, "wb") as out:
        out.write(contents)
with open("undamaged.bcf", "wb") as out:
    out.write(bgzf(calls))
subprocess.run(["bcftools", "index", "-o", "damaged-record-length.bcf.csi", "undamaged.bcf"], check=True)
os.remove("undamaged.bcf")
