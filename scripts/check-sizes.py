#!/usr/bin/env python3
"""Fails when a C++ source file is over 1,500 lines or a function over 150.

A function is a brace block opened after a parameter list (not a control
statement, a class, a namespace or an initialiser); its length runs from the
line of its name to its closing brace, lambdas inside it included. Tables of
data are brace initialisers, not functions, and are not measured.

Usage: check-sizes.py ROOT [--max-file N] [--max-function N] [--list]
"""
import os
import re
import sys

FOLDERS = ["app", "engine", "components", "platform", "tools", "tests", "bench", "fuzz"]
CONTROL = re.compile(r"\b(if|for|while|switch|catch|do|else|try)\s*(\(.*\))?\s*$", re.S)
TYPE_START = re.compile(r"(^|[;{}])\s*(template\s*<[^{;]*>\s*)?(class|struct|union|enum|namespace)\b[^;{]*$", re.S)


def strip(text):
    """Comments, strings and characters blanked; newlines kept."""
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if c == "#" and (i == 0 or text[i - 1] == "\n" or text[text.rfind("\n", 0, i) + 1:i].strip() == ""):
            # a preprocessor line, with its continuations
            j = i
            while True:
                k = text.find("\n", j)
                if k < 0:
                    j = n
                    break
                if text[k - 1] != "\\":
                    j = k
                    break
                out.append("\n")
                j = k + 1
            i = j
        elif text.startswith("//", i):
            j = text.find("\n", i)
            j = n if j < 0 else j
            i = j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append("\n" * text.count("\n", i, j))
            i = j
        elif c == 'R' and text.startswith('R"', i):
            m = re.match(r'R"([^(]*)\(', text[i:])
            if not m:
                out.append(c)
                i += 1
                continue
            end = ")" + m.group(1) + '"'
            j = text.find(end, i + m.end())
            j = n if j < 0 else j + len(end)
            out.append('""' + "\n" * text.count("\n", i, j))
            i = j
        elif c in "\"'":
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            out.append(c + c)
            i = j + 1
        else:
            out.append(c)
            i += 1
    return "".join(out)


def functions(text):
    """(name line, length) of each outermost function body."""
    code = strip(text)
    stack = []  # (is_function, start line)
    head_start = 0
    result = []
    line = 1
    for i, c in enumerate(code):
        if c == "\n":
            line += 1
        elif c == "{":
            head = code[head_start:i]
            in_function = any(f for f, _ in stack)
            is_function = False
            if not in_function:
                h = head.strip()
                h = re.sub(r"^\s*#.*$", "", h, flags=re.M).strip()
                if (")" in h and not CONTROL.search(h) and not TYPE_START.search(h)
                        and not h.endswith("=") and not re.search(r"=\s*$", h)
                        and not re.search(r"\]\s*(\([^)]*\))?\s*(mutable)?\s*(->\s*[\w:<>]+)?\s*$", h)):
                    is_function = True
            start = line - head.rstrip().count("\n") if is_function else line
            # the name's line: the first non-blank line of the head
            if is_function:
                stripped = head.lstrip("\n ")
                start = line - head[len(head) - len(stripped):].count("\n")
            stack.append((is_function, start))
            head_start = i + 1
        elif c == "}":
            if stack:
                is_function, start = stack.pop()
                if is_function:
                    result.append((start, line - start + 1))
            head_start = i + 1
        elif c == ";":
            head_start = i + 1
    return result


def main():
    args = sys.argv[1:]
    root = args[0] if args and not args[0].startswith("--") else "."
    max_file = 1500
    max_function = 150
    listing = "--list" in args
    if "--max-file" in args:
        max_file = int(args[args.index("--max-file") + 1])
    if "--max-function" in args:
        max_function = int(args[args.index("--max-function") + 1])
    failures = []
    for folder in FOLDERS:
        for base, _, files in os.walk(os.path.join(root, folder)):
            for name in sorted(files):
                if not name.endswith((".cpp", ".h")):
                    continue
                path = os.path.join(base, name)
                rel = os.path.relpath(path, root)
                with open(path, encoding="utf-8", errors="replace") as f:
                    text = f.read()
                lines = text.count("\n")
                if lines > max_file:
                    failures.append(f"{rel}: {lines} lines (at most {max_file})")
                for start, length in functions(text):
                    if length > max_function:
                        failures.append(f"{rel}:{start}: a function of {length} lines (at most {max_function})")
    for f in failures:
        print(f)
    if failures and not listing:
        print(f"{len(failures)} over the size limits", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
