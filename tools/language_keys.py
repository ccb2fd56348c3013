#!/usr/bin/env python3
"""Adds or replaces [String] keys in both language files (UTF-16LE with BOM, CRLF).

usage: tools/language_keys.py KEY "English text" "中文文本" [KEY eng chs ...]
"""
import pathlib
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent / "client" / "res" / "Language"
FILES = {"eng": ROOT / "Multi_eng.ini", "chs": ROOT / "Multi_chs.ini"}


def set_keys(path, pairs):
    text = path.read_bytes().decode("utf-16")
    lines = text.replace("\r\n", "\n").split("\n")
    while lines and lines[-1] == "":
        lines.pop()
    for key, value in pairs:
        for i, line in enumerate(lines):
            if line.split("=", 1)[0].strip().lower() == key.lower():
                lines[i] = f"{key}={value}"
                break
        else:
            lines.append(f"{key}={value}")
    path.write_bytes(("\r\n".join(lines) + "\r\n").encode("utf-16"))


def main(args):
    if len(args) == 0 or len(args) % 3:
        sys.exit(__doc__)
    rows = [args[i:i + 3] for i in range(0, len(args), 3)]
    set_keys(FILES["eng"], [(k, e) for k, e, _ in rows])
    set_keys(FILES["chs"], [(k, c) for k, _, c in rows])


if __name__ == "__main__":
    main(sys.argv[1:])
