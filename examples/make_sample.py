#!/usr/bin/env python3
"""Writes sample.cheats, a small cheats file with kana, fullwidth and kanji
names, and sample.codes, the codes file tessaport must make of it (checksum
field still holding the placeholder that tessamend replaces).

The conversion here is written independently of the C++ one, so the pair
doubles as a cross-check. Run from anywhere: python3 examples/make_sample.py
"""
import os
import struct

# Romaji of katakana U+30A1 + i; hiragana U+3041 + i (i < 86) share entry i.
KANA = ("a A i I u U e E o O KA GA KI GI KU GU KE GE KO GO SA ZA SI JI SU ZU SE ZE SO ZO "
        "TA DA CHI JI tsu TSU ZU TE DE TO DO NA NI NU NE NO HA BA PA HI BI PI FU BU PU HE "
        "BE PE HO BO PO MA MI MU ME MO ya YA yu YU yo YO RA RI RU RE RO wa WA I E O N VU "
        "ka ke VA VI VE VO").split() + [" ", "-"]
assert len(KANA) == 92

PLACEHOLDER = 0xDEADBEEF

# (group name, [(cheat name, [(word0, word1), ...]), ...])
GROUPS = [
    ("ステータス", [
        ("HP無限", [(0x2012ABCD, 0x0000270F), (0x2012ABD1, 0x0000270F)]),
        ("ＭＰ９９９", [(0x2012ABD5, 0x000003E7)]),
        ("おかね MAX", [(0x1033F0A0, 0x05F5E0FF), (0xE0000000, 0x00000001),
                        (0x1033F0A4, 0x00000000)]),
    ]),
    ("アイテム", [
        ("やくそう×99", [(0x0020C400, 0x00000063)]),
        ("全アイテム", [(0x4020C400 + 4 * i, 0x63636363) for i in range(12)]),
        ("ポーション100％", [(0x0020C410, 0x00000064)]),
    ]),
    ("その他", [
        ("（なし）", []),
        ("エンカウントなし", [(0xD0000000, 0x0000FFFF), (0x2033C000, 0x00000000)]),
        ("ゲーム速度｛×２｝", [(0x1040A000, 0x00000002)]),
    ]),
    ("Debug | テスト～", []),
]


def transliterate(ch):
    u = ord(ch)
    if u in (0x25, 0xFF05):
        return "%%"
    if 0x20 <= u <= 0x7A or u in (0x7B, 0x7D):
        return ch
    if 0xFF01 <= u <= 0xFF5B or u == 0xFF5D:
        return chr((u + 0x20) & 0xFF)
    if u == 0x3000:
        return " "
    if 0x3041 <= u <= 0x3096:
        return KANA[u - 0x3041]
    if 0x30A1 <= u <= 0x30FC:
        return KANA[u - 0x30A1]
    return "-"


def cheats_name(name):
    return b"".join(struct.pack("<I", ord(c)) for c in name) + struct.pack("<I", 0)


def codes_record(count, name):
    ascii_name = "".join(transliterate(c) for c in name).encode("ascii")
    assert len(ascii_name) <= 254
    return struct.pack("<HB", count, len(ascii_name) + 1) + ascii_name + b"\0"


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    cheats = struct.pack("<II", 0x00000001, 0x00000000)
    payload = b""
    cheat_total = line_total = 0
    for group_name, cheat_list in GROUPS:
        cheats += cheats_name(group_name) + struct.pack("<H", len(cheat_list))
        payload += codes_record(len(cheat_list), group_name)
        for cheat_name, lines in cheat_list:
            cheats += cheats_name(cheat_name) + struct.pack("<H", len(lines))
            payload += codes_record(len(lines), cheat_name)
            for word0, word1 in lines:
                cheats += struct.pack("<II", word0, word1)
                payload += struct.pack("<II", word0, word1)
            cheat_total += 1
            line_total += len(lines)
    cheats += struct.pack("<I", 0xFFFFFFFF)
    codes = struct.pack("<IIIII", PLACEHOLDER, len(payload), len(GROUPS), cheat_total,
                        line_total) + payload
    with open(os.path.join(here, "sample.cheats"), "wb") as f:
        f.write(cheats)
    with open(os.path.join(here, "sample.codes"), "wb") as f:
        f.write(codes)


if __name__ == "__main__":
    main()
