#!/usr/bin/env python3
"""Checks tessadump --json against a reading of the file's bytes done here.

usage: dump_matches_file.py TESSADUMP... FILE

TESSADUMP may be several words: a cross build's emulator (wine, qemu) and its
arguments, then the program.

FILE is a cheats file when its name ends in .cheats and a codes file when it
ends in .codes; tessadump is left to detect the format on its own. Exits 0
when the JSON parses and says exactly what the bytes say, 1 otherwise.
"""
import json
import struct
import subprocess
import sys


def crc32_msb(data):
    crc = 0
    for byte in data:
        crc ^= byte << 24
        for _ in range(8):
            crc = ((crc << 1) ^ 0x04C11DB7) if crc & 0x80000000 else crc << 1
            crc &= 0xFFFFFFFF
    return crc


class Bytes:
    def __init__(self, data, pos=0):
        self.data, self.pos = data, pos

    def take(self, fmt):
        values = struct.unpack_from("<" + fmt, self.data, self.pos)
        self.pos += struct.calcsize("<" + fmt)
        return values[0] if len(values) == 1 else values


def hex_line(word0, word1):
    return "%08x %08x" % (word0, word1)


def cheats_name(units):
    """As text when every unit is a UTF-16 unit and surrogates pair up, else raw."""
    if all(u <= 0xFFFF for u in units):
        raw = struct.pack("<%dH" % len(units), *units)
        try:
            return {"name": raw.decode("utf-16-le")}
        except UnicodeDecodeError:
            pass
    return {"name_units": ["%08x" % u for u in units]}


def codes_name(raw):
    if all(0 < b < 0x80 for b in raw):
        return {"name": raw.decode("ascii")}
    return {"name_bytes": raw.hex()}


def read_cheats(data):
    b = Bytes(data)
    word0, word1 = b.take("II")

    def name():
        units = []
        while (unit := b.take("I")) != 0:
            units.append(unit)
        return cheats_name(units)

    groups = []
    while struct.unpack_from("<I", data, b.pos)[0] != 0xFFFFFFFF:
        group = {**name(), "cheat_count": b.take("h"), "cheats": []}
        for _ in range(max(group["cheat_count"], 0)):
            cheat = {**name(), "line_count": b.take("h")}
            cheat["lines"] = [hex_line(*b.take("II")) for _ in range(max(cheat["line_count"], 0))]
            group["cheats"].append(cheat)
        groups.append(group)
    result = {"format": "cheats", "header": {"word0": "%08x" % word0, "word1": "%08x" % word1},
              **totals(groups)}
    after = data[b.pos + 4:]
    if after:
        result["after_end_marker"] = [after[i:i + 32].hex() for i in range(0, len(after), 32)]
    return result


def read_codes(data):
    b = Bytes(data)
    checksum, size, group_count, cheat_count, line_count = b.take("5I")
    assert size == len(data) - 20, "payload size"

    def name():
        size = b.take("B")
        raw = data[b.pos:b.pos + size - 1]
        b.pos += size
        return codes_name(raw)

    groups = []
    for _ in range(group_count):
        count = b.take("h")
        group = {**name(), "cheat_count": count, "cheats": []}
        for _ in range(max(count, 0)):
            count = b.take("h")
            cheat = {**name(), "line_count": count}
            cheat["lines"] = [hex_line(*b.take("II")) for _ in range(max(count, 0))]
            group["cheats"].append(cheat)
        groups.append(group)
    assert b.pos == len(data), "bytes after the last group"
    computed = crc32_msb(data[20:]) ^ 0x5FA27ED6
    return {"format": "codes",
            "header": {"checksum": "%08x" % checksum, "payload_size": size,
                       "group_count": group_count, "cheat_count": cheat_count,
                       "line_count": line_count},
            "checksum_valid": checksum == computed, "computed_checksum": "%08x" % computed,
            **totals(groups)}


def totals(groups):
    cheats = [c for g in groups for c in g["cheats"]]
    return {"group_count": len(groups), "cheat_count": len(cheats),
            "line_count": sum(len(c["lines"]) for c in cheats), "groups": groups}


def main():
    tessadump, path = sys.argv[1:-1], sys.argv[-1]
    with open(path, "rb") as f:
        data = f.read()
    expected = read_cheats(data) if path.endswith(".cheats") else read_codes(data)
    run = subprocess.run(tessadump + ["--json", path], capture_output=True, check=False)
    if run.returncode != 0:
        sys.exit("tessadump failed: " + run.stderr.decode())
    actual = json.loads(run.stdout)
    if actual != expected:
        sys.exit("tessadump --json %s differs from the file:\n%s\nexpected:\n%s"
                 % (path, json.dumps(actual, indent=1), json.dumps(expected, indent=1)))
    print("%s: groups %d, cheats %d, lines %d, as in the file"
          % (path, expected["group_count"], expected["cheat_count"], expected["line_count"]))


main()
