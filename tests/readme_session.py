#!/usr/bin/env python3
"""Runs the README's example session with the programs just built and checks
that every line it shows is what they print, so the README cannot drift from
the programs.

usage: readme_session.py README.md BIN_DIR EXAMPLES_DIR [EMULATOR...]

The session is the first fenced block after the "## Example session" heading:
lines starting with "$ " are commands (run by sh in a scratch directory
holding a copy of the examples, with BIN_DIR first on the PATH, standard error
joined to standard output); the lines up to the next command are its output.
Every other line of the README that quotes a report about sample.codes must
be one the session printed. In a cross build the programs run through the
EMULATOR words (wine, qemu), by way of small wrapper scripts on the PATH.
"""
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile


def session_block(text):
    after = text.split("\n## Example session\n", 1)[1]
    block = after.split("```", 2)[1]
    return block.split("\n", 1)[1]  # drop the fence's language tag line


def main():
    readme_path, bin_dir, examples = (os.path.abspath(a) for a in sys.argv[1:4])
    emulator = sys.argv[4:]
    with open(readme_path, encoding="utf-8") as f:
        readme = f.read()
    steps = []
    for line in session_block(readme).rstrip("\n").split("\n"):
        if line.startswith("$ "):
            steps.append((line[2:], []))
        elif steps:
            steps[-1][1].append(line)
        else:
            sys.exit(f"session output before any command: {line!r}")
    if not steps:
        sys.exit("no example session found")

    failures = 0
    printed = []
    with tempfile.TemporaryDirectory() as scratch:
        path_dir = bin_dir
        if emulator:
            path_dir = os.path.join(scratch, "bin")
            os.mkdir(path_dir)
            for name in os.listdir(bin_dir):
                program = os.path.join(bin_dir, name)
                wrapper = os.path.join(path_dir, os.path.splitext(name)[0])
                with open(wrapper, "w", encoding="utf-8") as f:
                    words = " ".join(shlex.quote(w) for w in emulator + [program])
                    f.write(f'#!/bin/sh\nexec {words} "$@"\n')
                os.chmod(wrapper, 0o755)
        env = dict(os.environ, PATH=path_dir + os.pathsep + os.environ.get("PATH", ""),
                   LC_ALL="C.UTF-8")
        shutil.copytree(examples, os.path.join(scratch, "examples"))
        for command, expected in steps:
            run = subprocess.run(["sh", "-c", command + " 2>&1"], cwd=scratch, env=env,
                                 capture_output=True, timeout=60)
            got = run.stdout.decode("utf-8", "backslashreplace").rstrip("\n")
            printed.extend(got.split("\n"))
            want = "\n".join(expected)
            if got != want:
                failures += 1
                print(f"$ {command}\n--- README shows:\n{want}\n--- the programs print:\n{got}\n")

    # Report lines quoted elsewhere (inline `...` or in their own blocks).
    quoted = re.findall(r"^(sample\.codes: .*)$|`(sample\.codes: [^`]*)`", readme, re.M)
    for line in (a or b for a, b in quoted):
        if line not in printed:
            failures += 1
            print(f"README quotes {line!r}, which the example session never prints")
    if failures:
        sys.exit(f"{failures} README example(s) differ from the programs' output")


if __name__ == "__main__":
    main()
