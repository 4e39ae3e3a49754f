#!/usr/bin/python3
"""Cuts the README's command blocks marked for the virtual-machine test
(`<!-- vm-run: NAME -->` on the line before a ```sh block) into NAME.sh
files, so that the guest runs what a reader of the README types. A command
that follows a journal for good (journalctl -f) is left out: it would never
return.

Usage: readme_blocks.py README OUT_DIR"""

import os
import re
import sys

MARK = re.compile(r"<!-- vm-run: ([\w-]+) -->\n```sh\n(.*?)\n```", re.S)


def runnable(line):
    return not (line.lstrip().startswith("journalctl") and re.search(r"\s-f\b", line))


def main(readme, out):
    with open(readme) as f:
        blocks = MARK.findall(f.read())
    if not blocks:
        print(f"readme_blocks: no block of {readme} is marked for the test", file=sys.stderr)
        return 1
    os.makedirs(out, exist_ok=True)
    for name, text in blocks:
        with open(os.path.join(out, f"{name}.sh"), "w") as f:
            f.write("\n".join(line for line in text.splitlines() if runnable(line)) + "\n")
    print(f"readme_blocks: {', '.join(name for name, _ in blocks)}")
    return 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))
