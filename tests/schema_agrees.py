#!/usr/bin/env python3
"""The JSON schema and tessapack agree on a table of documents.

usage: schema_agrees.py SCHEMA TESSAPACK

Every document of the table is packed by tessapack and validated against
the schema (JSON Schema 2020-12, with Python's jsonschema); both must accept
it, or both refuse it, as the table says. Left out, because a schema cannot
say them or Python's JSON parser reads them otherwise: the order of keys
("format" first, a name before "cheats", "after_end_marker" after
"groups"), duplicate keys, unpaired surrogate escapes, the lengths of
strings and numbers, and the size of a codes payload.
"""

import json
import os
import subprocess
import sys
import tempfile

import jsonschema


def doc(fmt, groups, extra=""):
    return '{"format": "%s"%s, "groups": [%s]}' % (fmt, extra, groups)


def cheats(groups="", extra=""):
    return doc("cheats", groups, extra)


def codes(groups="", extra=""):
    return doc("codes", groups, extra)


def group(name='"name": "G"', rest=""):
    return "{%s%s}" % (name, rest)


def cheat(name='"name": "C"', rest=""):
    return '{"name": "G", "cheats": [{%s%s}]}' % (name, rest)


# (accepted, document)
CASES = [
    # whole documents of each format
    (True, cheats()),
    (True, codes()),
    (True, '{"format": "cheats", "header": {"word0": "00000001", "word1": "FFFFFFFF"}, '
           '"group_count": 1, "cheat_count": 1, "line_count": 1, "groups": [{"name": '
           '"\u30abX\\u00e9\U0001F600\\u0001", "cheat_count": 1, "cheats": [{"name": "C", '
           '"line_count": 1, "lines": ["0000000a ABCDEF01"]}]}], '
           '"after_end_marker": ["0102", ""]}'),
    (True, codes(group('"name": "A\\u007f"', ', "cheats": [{"name_bytes": "ff00"}]'),
                 ', "header": {"checksum": "deadbeef", "payload_size": 0, "group_count": 0, '
                 '"cheat_count": 0, "line_count": 0}, "checksum_valid": false, '
                 '"computed_checksum": "5fa27ed6", "group_count": 9')),
    (True, cheats(group(rest=', "cheats": []') + ", " + group())),
    (True, codes(cheat('"name_bytes": ""'))),
    # integers, however written
    (True, cheats(group(rest=', "cheat_count": 1.0'))),
    (True, cheats(group(rest=', "cheat_count": -1.0, "cheats": []'))),
    (True, codes(group(rest=', "cheat_count": 6.5535e4'))),
    (True, codes(cheat(rest=', "line_count": -32768, "lines": []'))),
    (True, codes(extra=', "group_count": 0.0, "cheat_count": 1E1, "line_count": 1e30')),
    (False, codes(group(rest=', "cheat_count": 1.5'))),
    (False, codes(group(rest=', "cheat_count": 65536'))),
    (False, codes(group(rest=', "cheat_count": 65536.0'))),
    (False, codes(group(rest=', "cheat_count": -32769'))),
    (False, codes(extra=', "group_count": -1')),
    (False, codes(extra=', "group_count": -1.0')),
    (False, codes(extra=', "group_count": 0.5')),
    (False, codes(extra=', "group_count": "1"')),
    # a count with its top bit set holds no records
    (False, cheats(group(rest=', "cheat_count": -1, "cheats": [{"name": "C"}]'))),
    (False, codes(group(rest=', "cheat_count": 32768, "cheats": [{"name": "C"}]'))),
    (False, codes(cheat(rest=', "line_count": -2, "lines": ["00000000 00000000"]'))),
    (False, cheats(cheat(rest=', "line_count": 40000.0, "lines": ["00000000 00000000"]'))),
    (True, cheats(cheat(rest=', "line_count": 32767, "lines": ["00000000 00000000"]'))),
    # cheats names
    (False, cheats(group('"name": "a\\u0000b"'))),
    (True, cheats(group('"name_units": ["00010041", "0000FFFF"]'))),
    (True, cheats(group('"name_units": []'))),
    (True, cheats(cheat('"name_units": ["ffffffff"]'))),
    (False, cheats(group('"name_units": ["ffffffff"]'))),
    (False, cheats(group('"name_units": ["FFFFFFFF", "00000041"]'))),
    (True, cheats(group('"name_units": ["00000041", "ffffffff"]'))),
    (False, cheats(group('"name_units": ["00000041", "00000000"]'))),
    (False, cheats(group('"name_units": ["41"]'))),
    (False, cheats(group('"name": "A", "name_units": ["00000041"]'))),
    (False, cheats(group('"name_bytes": "41"'))),
    (False, cheats(group('"name": null'))),
    (False, cheats(group('"cheat_count": 0'))),
    # codes names
    (True, codes(group('"name": "%s"' % ("n" * 254)))),
    (False, codes(group('"name": "%s"' % ("n" * 255)))),
    (True, codes(group('"name_bytes": "%s"' % ("ff" * 254)))),
    (False, codes(group('"name_bytes": "%s"' % ("ff" * 255)))),
    (False, codes(group('"name": "\\u00e9"'))),
    (False, codes(group('"name": "a\\u0000"'))),
    (False, codes(group('"name_bytes": "4"'))),
    (False, codes(group('"name_bytes": "zz"'))),
    (False, codes(group('"name_units": ["00000041"]'))),
    # lines and words
    (False, codes(cheat(rest=', "lines": ["1 2"]'))),
    (False, codes(cheat(rest=', "lines": ["00000001  00000002"]'))),
    (False, codes(cheat(rest=', "lines": [["00000001", "00000002"]]'))),
    (False, cheats(extra=', "header": {"word0": "123"}')),
    (False, codes(extra=', "computed_checksum": 5')),
    (False, codes(extra=', "checksum_valid": "yes"')),
    # said of a file whole in both formats, and informational
    (True, codes(extra=', "ambiguous": "also a valid cheats file (tessadump --cheats reads it '
                       'as one)"')),
    (True, cheats(extra=', "ambiguous": ""')),
    (False, codes(extra=', "ambiguous": true')),
    # the shape
    (False, "[]"),
    (False, '"cheats"'),
    (False, '{"format": "text", "groups": []}'),
    (False, '{"format": "codes"}'),
    (False, '{"groups": []}'),
    (False, codes(extra=', "grops": []')),
    (False, codes(extra=', "header": []')),
    (False, codes(extra=', "header": {"word0": "00000000"}')),
    (False, cheats(extra=', "header": {"checksum": "00000000"}')),
    (False, codes(extra=', "after_end_marker": []')),
    (False, cheats(extra=', "checksum_valid": true')),
    (False, cheats(group(rest=', "lines": []'))),
    (False, cheats(cheat(rest=', "cheats": []'))),
    (False, cheats()[:-1] + ', "after_end_marker": ["012"]}'),
    (False, cheats()[:-1] + ', "after_end_marker": "0102"}'),
    (True, cheats(", ".join([group()] * 1024))),
    (False, cheats(", ".join([group()] * 1025))),
    (True, codes(", ".join([group()] * 1025))),
]


def main():
    schema_path, tessapack = sys.argv[1], sys.argv[2]
    with open(schema_path, encoding="utf-8") as f:
        schema = json.load(f)
    validator_class = jsonschema.validators.validator_for(schema)
    validator_class.check_schema(schema)
    validator = validator_class(schema)
    failures = 0
    with tempfile.TemporaryDirectory() as tmp:
        source = os.path.join(tmp, "in.json")
        output = os.path.join(tmp, "out")
        for accepted, text in CASES:
            with open(source, "w", encoding="utf-8") as f:
                f.write(text)
            # --json: a document that does not start with '{' would be
            # read as text (a list) otherwise.
            run = subprocess.run([tessapack, "--json", source, output],
                                 capture_output=True, text=True, check=False)
            packed = run.returncode == 0
            errors = list(validator.iter_errors(json.loads(text)))
            valid = not errors
            if packed != accepted or valid != accepted:
                failures += 1
                shown = text if len(text) < 300 else text[:300] + "..."
                print("expected %s: %s" % ("accepted" if accepted else "refused", shown))
                print("  tessapack: %s" % (run.stderr.strip() or "accepted"))
                print("  schema: %s" % (errors[0].message[:300] if errors else "accepted"))
    print("%d documents, %d disagreements" % (len(CASES), failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
