#!/usr/bin/env python3
"""Writes the seed inputs of the reader targets that need no running device: database images,
a zip archive of them, proxy messages, proxy URIs and handshake answers.
Usage: make_reader_seeds.py <output directory>
       make_reader_seeds.py --small-session <session image> <output file>
The second form rewrites a quarvel-vexo session image (version 4) without its NAND and memory
regions, so that a reader's run does not inflate tens of megabytes."""
import io
import os
import struct
import sys
import zipfile
import zlib


def small_session(source, target):
    with open(source, "rb") as f:
        data = f.read()
    magic, version, kind, display, ram_size = struct.unpack_from("<5I", data)
    lengths = struct.unpack_from("<5I", data, 20)
    assert magic == 0x19800819 and version == 4, source
    payload = zlib.decompress(data[40:])
    regions, at = [], 0
    for length in lengths:
        regions.append(payload[at:at + length])
        at += length
    metadata, nor, _, _, savestate = regions
    kept = [metadata, nor, b"", b"", savestate]
    header = struct.pack("<5I", magic, version, kind, display, 0) + struct.pack("<5I", *map(len, kept))
    write(target, header + zlib.compress(b"".join(kept), 9))


def database(name, resource, entries, app_info=b"", gap=2):
    """A PDB (records) or PRC (resources) image; entries are (key, data) with key the record's
    attributes or the resource's (type, id)."""
    entry_size = 10 if resource else 8
    list_end = 78 + entry_size * len(entries)
    offset = list_end + gap + len(app_info)
    app_offset = list_end + gap if app_info else 0
    header = name.encode().ljust(32, b"\0")
    header += struct.pack(">HHIIIIII4s4sIIH", 1 if resource else 0, 1, 0x3C000000, 0x3C000000, 0, 0,
                          app_offset, 0, b"appl" if resource else b"DATA", b"qrvl", 0, 0, len(entries))
    table = b""
    for key, data in entries:
        if resource:
            table += struct.pack(">4sHI", key[0], key[1], offset)
        else:
            table += struct.pack(">IB3s", offset, key, b"\0\0\1")
        offset += len(data)
    return header + table + b"\0" * gap + app_info + b"".join(data for _, data in entries)


def varint(value):
    out = b""
    while True:
        byte = value & 0x7F
        value >>= 7
        if value:
            out += bytes([byte | 0x80])
        else:
            return out + bytes([byte])


def field(number, payload):
    """A length-delimited field (bytes or a sub-message)."""
    return varint(number << 3 | 2) + varint(len(payload)) + payload


def number(field_number, value):
    return varint(field_number << 3) + varint(value & 0xFFFFFFFFFFFFFFFF)


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as out:
        out.write(data)


def main():
    out = sys.argv[1]
    images = {
        "records.pdb": database("Memo DB", False, [(0x40, b"first memo\0"), (0, b"second\0")], b"appinfo"),
        "resources.prc": database("Hello", True, [((b"code", 0), b"\x00" * 24), ((b"code", 1), b"\x4e\x75"),
                                                   ((b"tAIN", 1000), b"Hello\0")]),
        "empty.pdb": database("Empty", False, []),
        "wide-gap.pdb": database("Gap", False, [(0, b"data")], gap=6),
    }
    for name, image in images.items():
        write(os.path.join(out, "database", name), image)
    archive = io.BytesIO()
    with zipfile.ZipFile(archive, "w", zipfile.ZIP_DEFLATED) as zipped:
        for name, image in images.items():
            zipped.writestr(name, image)
        zipped.writestr("folder/", b"")
        zipped.writestr("stored.pdb", images["records.pdb"], compress_type=zipfile.ZIP_STORED)
    write(os.path.join(out, "zip", "databases.zip"), archive.getvalue())

    # Proxy messages: the first byte picks the reader (0 request, 1 response, 2 handshake JSON).
    address = number(1, 0x7F000001) + number(2, 80)
    requests = {
        "open": field(2, number(1, 1) + number(2, 6)),
        "send": field(5, number(1, 3) + field(2, b"GET / HTTP/1.0\r\n\r\n") + number(3, 0) + field(4, address) +
                      number(5, 1000)),
        "receive": field(6, number(1, 3) + number(2, 0) + number(3, 1000) + number(4, 512) + number(5, 1)),
        "host": field(8, field(1, b"localhost")),
    }
    for name, payload in requests.items():
        write(os.path.join(out, "proxy", "request-" + name), b"\0" + number(1, 7) + payload)
    responses = {
        "open": field(2, number(1, 3) + number(2, 0)),
        "receive": field(6, number(1, 0) + field(2, b"HTTP/1.0 200 OK\r\n") + field(3, address)),
        "host": field(8, number(1, 0) + field(2, b"localhost") + number(3, 0x7F000001)),
        "invalid": field(255, number(1, 0)),
    }
    for name, payload in responses.items():
        write(os.path.join(out, "proxy", "response-" + name), b"\1" + number(1, 7) + payload)
    write(os.path.join(out, "proxy", "handshake.json"),
          b'\2{"version": 1, "token": "a1b2c3", protocols: [1, +2, 3.5e1], \'x\': {"n": null, "t": true}}')

    # The --net-proxy URI and the handshake answer on their own.
    uris = {
        "plain": b"http://proxy.example:8080/base",
        "secure": b"https://user:secret@[::1]:443/a/b/?q=1&r=#frag",
        "no-port": b"http://10.0.0.1",
        "bad-scheme": b"ftp://host/",
        "no-authority": b"http:host/path",
    }
    for name, uri in uris.items():
        write(os.path.join(out, "uri", name), uri)
    answers = {
        "token": b'{"version": 1, "token": "a1b2c3"}',
        "relaxed": b'{version: 1, \'token\': "x\\u00e9\\ud83d\\ude00", list: [1, -2, 3.5e1, true, false, null,],}',
        "nested": b'[[[[[[[[[["deep"]]]]]]]]]]',
        "trailing": b'{"a": {"b": [1, 2, {"c": "d"}]}} trailing',
    }
    for name, answer in answers.items():
        write(os.path.join(out, "json", name), answer)


if __name__ == "__main__":
    if sys.argv[1] == "--small-session":
        small_session(sys.argv[2], sys.argv[3])
    else:
        main()
