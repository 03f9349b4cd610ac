#!/usr/bin/env python3
"""Generates random JSON documents and Python's reading of them, for the handshake JSON reader.

Each output line is: the document's bytes in hex, a tab, then the canonical form of what Python's
json module reads from it. The canonical form:
  n, t, f                 null, true, false
  I<decimal>              an integer
  d<16 hex digits>        a double, its IEEE bits big-endian
  s<hex>;                 a string, its UTF-8 bytes (lone surrogates in their 3-byte form)
  [a,b]  {<hex>:a,<hex>:b}
Documents keep within the reader's limits: nesting 10, numbers under 64 characters.
"""

import argparse
import json
import random
import struct


def canonical(value):
    if value is None:
        return "n"
    if value is True:
        return "t"
    if value is False:
        return "f"
    if isinstance(value, int):
        return "I%d" % value
    if isinstance(value, float):
        return "d" + struct.pack(">d", value).hex()
    if isinstance(value, str):
        return "s" + value.encode("utf-8", "surrogatepass").hex() + ";"
    if isinstance(value, list):
        return "[" + ",".join(canonical(v) for v in value) + "]"
    return "{" + ",".join(k.encode("utf-8", "surrogatepass").hex() + ":" + canonical(v)
                          for k, v in value.items()) + "}"


class Generator:
    def __init__(self, rng):
        self.rng = rng

    def space(self):
        return "".join(self.rng.choice(" \t\r\n") for _ in range(self.rng.choice([0, 0, 0, 1, 2])))

    def string(self):
        rng = self.rng
        pieces = []
        for _ in range(rng.randint(0, 12)):
            kind = rng.random()
            if kind < 0.5:
                pieces.append(rng.choice("abcXYZ019 _-'`~!"))
            elif kind < 0.65:
                pieces.append(rng.choice(['\\"', "\\\\", "\\/", "\\b", "\\f", "\\n", "\\r", "\\t"]))
            elif kind < 0.75:
                pieces.append(rng.choice("éß€中😀"))  # raw UTF-8
            elif kind < 0.9:
                code = rng.choice([rng.randint(1, 0x7F), rng.randint(0x80, 0x7FF), rng.randint(0x800, 0xFFFF)])
                pieces.append(("\\u%04x" if rng.random() < 0.5 else "\\u%04X") % code)
            else:
                code = rng.randint(0x10000, 0x10FFFF) - 0x10000
                pieces.append("\\u%04x\\u%04x" % (0xD800 + (code >> 10), 0xDC00 + (code & 0x3FF)))
        return '"' + "".join(pieces) + '"'

    def number(self):
        rng = self.rng
        kind = rng.random()
        if kind < 0.3:
            return str(rng.randint(-1000, 1000))
        if kind < 0.45:
            return str(rng.choice([rng.randint(0, 2**64 - 1), rng.randint(-2**63, 0),
                                   2**64 - 1, -2**63, 2**63, 2**31, -2**31 - 1]))
        if kind < 0.7:
            return repr(rng.uniform(-1e6, 1e6))
        if kind < 0.85:
            mantissa = rng.uniform(1, 10) * rng.choice([1, -1])
            return "%.*e" % (rng.randint(0, 16), mantissa * 10 ** rng.randint(-300, 300))
        digits = "".join(rng.choice("0123456789") for _ in range(rng.randint(1, 20)))
        text = rng.choice(["", "-"]) + str(int(digits)) + "." + digits
        if rng.random() < 0.5:
            text += rng.choice("eE") + rng.choice(["", "+", "-"]) + str(rng.randint(0, 250))
        return text

    def value(self, depth):
        rng = self.rng
        kind = rng.random()
        if depth > 0 and kind < 0.25:
            return self.container(depth - 1)
        if kind < 0.45:
            return self.string()
        if kind < 0.8:
            return self.number()
        return rng.choice(["true", "false", "null"])

    def container(self, depth):
        rng = self.rng
        count = rng.randint(0, 5)
        if rng.random() < 0.5:
            items = [self.space() + self.value(depth) + self.space() for _ in range(count)]
            return "[" + ",".join(items) + self.space() + "]"
        keys = [self.string() for _ in range(count)]
        if count > 1 and rng.random() < 0.3:
            keys[-1] = keys[0]  # a repeated key
        items = [self.space() + k + self.space() + ":" + self.space() + self.value(depth) + self.space()
                 for k in keys]
        return "{" + ",".join(items) + self.space() + "}"

    def document(self):
        depth = self.rng.randint(0, 9)  # the root container takes the tenth level
        root = self.container(depth) if self.rng.random() < 0.9 else self.value(0)
        return self.space() + root + self.space()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--count", type=int, default=500)
    parser.add_argument("--seed", type=int, default=1)
    args = parser.parse_args()
    generator = Generator(random.Random(args.seed))
    written = 0
    while written < args.count:
        text = generator.document()
        data = text.encode("utf-8")
        value = json.loads(data)
        print(data.hex() + "\t" + canonical(value))
        written += 1


if __name__ == "__main__":
    main()
