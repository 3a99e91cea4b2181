#!/usr/bin/env python3
"""Refreshes the expected results of the SQL-logic corpus from SQLite.

Runs every block of the given .test files (all of them when none is given)
through Debian's `sqlite3` shell, one fresh database per file, and rewrites
in place the expected rows of each query, the count of each
"statement count N" block and the N of each "query TYPES rows N". Blocks marked as the dialect's own (a comment
line "# dialect: RULE" right above them, or "skipif sqlite") are neither run
nor rewritten: their expectations are the engine's. Blocks under
"onlyif sqlite" are run here and ignored by the test driver.

A "table" block becomes CREATE TABLE plus one INSERT per row; a collation
ending in "_ci_.." becomes COLLATE NOCASE, any other one is dropped.

Warnings (printed, exit status 1 with --check or when any occur):
a statement that SQLite refuses although the corpus expects success, an
error block that SQLite accepts, a query whose column count differs from its
type letters. Such blocks need a "# dialect:" comment or a fix.

Usage: generate.py [--check] [FILE.test ...]
       generate.py --to-sql FILE.test ...
  --check   change nothing; exit 1 when a file would change
  --to-sql  replace every "table" block by CREATE TABLE and INSERT statements
            (with SQLite forms where the dialect's differ); nothing is run
"""
import os
import re
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
TEXT_TYPES = {"CHAR", "VARCHAR", "WCHAR", "VARWCHAR", "DATE", "TIME", "TIMESTAMP",
              "LONGVARCHAR", "LONGVARWCHAR"}


class Block:
    def __init__(self):
        self.head = 0          # index of the block's first line
        self.end = 0           # index after the block's last line
        self.words = []
        self.sql = ""
        self.sep = None        # index of "----" for queries
        self.dialect = False
        self.only_sqlite = False


def parse(lines):
    blocks = []
    marks = {"dialect": False, "only": False}
    i = 0
    while i < len(lines):
        line = lines[i]
        if not line.strip():
            marks = {"dialect": False, "only": False}
            i += 1
            continue
        if line.startswith("#"):
            if line.startswith("# dialect:"):
                marks["dialect"] = True
            i += 1
            continue
        words = line.split()
        if words[0] in ("onlyif", "skipif"):
            if words[0] == "onlyif":
                marks["only"] = True
            else:
                marks["dialect"] = True
            i += 1
            continue
        if words[0] == "database":
            i += 1
            continue
        b = Block()
        b.head = i
        b.words = words
        b.dialect = marks["dialect"]
        b.only_sqlite = marks["only"]
        i += 1
        body_start = i
        while i < len(lines) and lines[i].strip():
            if lines[i] == "----" and b.sep is None and words[0] == "query":
                b.sep = i
            i += 1
        b.end = i
        sql_end = b.sep if b.sep is not None else b.end
        b.sql = "\n".join(lines[body_start:sql_end])
        blocks.append(b)
        marks = {"dialect": False, "only": False}
    return blocks


def split_columns(text):
    """'[COLLATE c] (a INTEGER, b VARCHAR(10) COLLATE x)' -> (collation, [(name, type, size, coll)])"""
    m = re.match(r"\s*(?:COLLATE\s+(\S+)\s*)?\((.*)\)\s*$", text, re.I)
    if not m:
        raise ValueError("cannot read the column list " + text)
    table_coll = m.group(1) or ""
    cols = []
    for part in re.split(r",(?![^(]*\))", m.group(2)):
        cm = re.match(r"\s*(\"[^\"]+\"|\S+)\s+(\w+)\s*(?:\((\d+)\))?\s*(?:COLLATE\s+(\S+))?\s*$", part, re.I)
        if not cm:
            raise ValueError("cannot read the column " + part)
        cols.append((cm.group(1), cm.group(2).upper(), cm.group(3), cm.group(4) or ""))
    return table_coll, cols


def sqlite_collation(name):
    return " COLLATE NOCASE" if re.search(r"_ci(_|$)", name, re.I) else ""


def table_sql(block, lines):
    name = block.words[1]
    head = lines[block.head]
    text = head[head.index(name, len("table")) + len(name):]
    table_coll, cols = split_columns(text)
    defs = []
    for cname, ctype, size, coll in cols:
        d = cname + " " + ctype + ("(%s)" % size if size else "")
        if ctype in TEXT_TYPES and ctype not in ("DATE", "TIME", "TIMESTAMP"):
            d += sqlite_collation(coll or table_coll)
        defs.append(d)
    out = ["CREATE TABLE %s (%s);" % (name, ", ".join(defs))]
    for row in lines[block.head + 1:block.end]:
        values = row.split("\t")
        if len(values) != len(cols):
            raise ValueError("row %r has %d values for %d columns" % (row, len(values), len(cols)))
        sqlv = []
        for v, (_, ctype, _, _) in zip(values, cols):
            if v == "NULL":
                sqlv.append("NULL")
            elif v == "(empty)":
                sqlv.append("''")
            elif ctype in TEXT_TYPES:
                sqlv.append("'" + v.replace("'", "''") + "'")
            else:
                sqlv.append(v)
        out.append("INSERT INTO %s VALUES (%s);" % (name, ", ".join(sqlv)))
    return "\n".join(out)


def run_sqlite(db, sql):
    """(ok, output lines, error text)"""
    p = subprocess.run(["sqlite3", "-bail", "-quote", db], input=sql + "\n", capture_output=True,
                       text=True, encoding="utf-8")
    ok = p.returncode == 0 and not p.stderr.strip()
    return ok, p.stdout.splitlines(), p.stderr.strip()


def escaped(text):
    if text == "":
        return "(empty)"
    return (text.replace("\\", "\\\\").replace("\t", "\\t").replace("\n", "\\n")
            .replace("\r", "\\r"))


TOKEN = re.compile(r"NULL|'(?:[^']|'')*'|X'[0-9A-Fa-f]*'|[-+0-9.eE]+|Inf|-Inf")


def row_values(line):
    values = []
    pos = 0
    while pos <= len(line):
        m = TOKEN.match(line, pos)
        if not m:
            raise ValueError("cannot read the SQLite row " + line)
        t = m.group(0)
        if t == "NULL":
            values.append("NULL")
        elif t.startswith("'"):
            values.append(escaped(t[1:-1].replace("''", "'")))
        elif t.startswith("X'"):
            values.append("x'" + t[2:-1].lower() + "'")
        elif re.fullmatch(r"[-+]?\d+", t):
            values.append(str(int(t)))
        else:
            values.append("%.3f" % float(t) if float(t) != 0 else "0.000")
        pos = m.end()
        if pos < len(line):
            if line[pos] != ",":
                raise ValueError("cannot read the SQLite row " + line)
            pos += 1
        else:
            break
    return values


def refresh(path, check):
    with open(path, encoding="utf-8") as f:
        lines = f.read().split("\n")
    trailing = lines and lines[-1] == ""
    if trailing:
        lines.pop()
    blocks = parse(lines)
    warnings = []
    replacements = []  # (start, end, new lines)
    with tempfile.TemporaryDirectory() as tmp:
        db = os.path.join(tmp, "logic.sqlite")
        for b in blocks:
            where = "%s:%d" % (os.path.basename(path), b.head + 1)
            if b.dialect:
                continue
            kind = b.words[0]
            if kind == "table":
                ok, _, err = run_sqlite(db, table_sql(b, lines))
                if not ok:
                    warnings.append("%s: SQLite cannot make the table: %s" % (where, err))
                continue
            if kind == "statement":
                mode = b.words[1]
                sql = b.sql + (";\nSELECT changes();" if mode == "count" else "")
                ok, out, err = run_sqlite(db, sql)
                if mode == "error":
                    if ok:
                        warnings.append("%s: SQLite accepts a statement the corpus expects to fail" % where)
                elif not ok:
                    warnings.append("%s: SQLite refuses it: %s" % (where, err))
                elif mode == "count" and out:
                    head = "statement count " + out[-1].strip()
                    if head != lines[b.head]:
                        replacements.append((b.head, b.head + 1, [head]))
                continue
            # query
            ok, out, err = run_sqlite(db, b.sql)
            if not ok:
                warnings.append("%s: SQLite refuses the query: %s" % (where, err))
                continue
            rows = [row_values(line) for line in out]
            if any(len(r) != len(b.words[1]) for r in rows):
                warnings.append("%s: SQLite gives another number of columns than %s" % (where, b.words[1]))
                continue
            if len(b.words) == 4 and b.words[2] == "rows":
                # only the number of rows is written
                head = " ".join(b.words[:3] + [str(len(rows))])
                if head != lines[b.head]:
                    replacements.append((b.head, b.head + 1, [head]))
                continue
            texts = ["\t".join(r) for r in rows]
            if len(b.words) > 2 and b.words[2] == "rowsort":
                texts.sort()
            if b.sep is None:
                warnings.append("%s: a query without ----" % where)
                continue
            if lines[b.sep + 1:b.end] != texts:
                replacements.append((b.sep + 1, b.end, texts))
    for start, end, new in sorted(replacements, reverse=True):
        lines[start:end] = new
    changed = bool(replacements)
    if changed and not check:
        with open(path, "w", encoding="utf-8") as f:
            f.write("\n".join(lines) + ("\n" if trailing else ""))
    return changed, warnings


def to_sql(path):
    """Rewrites the table blocks of a file as SQL statement blocks."""
    with open(path, encoding="utf-8") as f:
        lines = f.read().split("\n")
    out = []
    blocks = {b.head: b for b in parse(lines) if b.words[0] == "table"}
    i = 0
    while i < len(lines):
        b = blocks.get(i)
        if not b:
            out.append(lines[i])
            i += 1
            continue
        name = b.words[1]
        head = lines[b.head]
        text = head[head.index(name, len("table")) + len(name):]
        table_coll, cols = split_columns(text)
        dialect_defs, sqlite_defs = [], []
        for cname, ctype, size, coll in cols:
            d = cname + " " + ctype + ("(%s)" % size if size else "")
            dialect_defs.append(d + (" COLLATE " + coll if coll else ""))
            if ctype in TEXT_TYPES and ctype not in ("DATE", "TIME", "TIMESTAMP"):
                d += sqlite_collation(coll or table_coll)
            sqlite_defs.append(d)
        options = " COLLATE " + table_coll if table_coll else ""
        dialect_create = "CREATE TABLE %s%s (%s)" % (name, options, ", ".join(dialect_defs))
        sqlite_create = "CREATE TABLE %s (%s)" % (name, ", ".join(sqlite_defs))
        if dialect_create == sqlite_create:
            out += ["statement ok", dialect_create, ""]
        else:
            out += ["skipif sqlite", "statement ok", dialect_create, "",
                    "onlyif sqlite", "statement ok", sqlite_create, ""]
        typed = {"DATE": "DATE", "TIME": "TIME", "TIMESTAMP": "TIMESTAMP"}
        dialect_rows, sqlite_rows = [], []
        for row in lines[b.head + 1:b.end]:
            dv, sv = [], []
            for v, (_, ctype, _, _) in zip(row.split("\t"), cols):
                if v == "NULL":
                    dv.append("NULL")
                    sv.append("NULL")
                elif ctype in TEXT_TYPES:
                    lit = "'" + ("" if v == "(empty)" else v.replace("'", "''")) + "'"
                    dv.append((typed[ctype] + " " if ctype in typed else "") + lit)
                    sv.append(lit)
                else:
                    dv.append(v)
                    sv.append(v)
            dialect_rows.append("INSERT INTO %s VALUES (%s);" % (name, ", ".join(dv)))
            sqlite_rows.append("INSERT INTO %s VALUES (%s);" % (name, ", ".join(sv)))
        if dialect_rows:
            if dialect_rows == sqlite_rows:
                out += ["statement ok"] + dialect_rows
            else:
                out += ["skipif sqlite", "statement ok"] + dialect_rows + ["", "onlyif sqlite", "statement ok"] + sqlite_rows
        elif out and out[-1] == "":
            out.pop()
        i = b.end
    with open(path, "w", encoding="utf-8") as f:
        f.write("\n".join(out))


def main(args):
    if args and args[0] == "--to-sql":
        for path in args[1:]:
            to_sql(path)
        return 0
    check = "--check" in args
    files = [a for a in args if a != "--check"]
    if not files:
        files = sorted(os.path.join(HERE, n) for n in os.listdir(HERE) if n.endswith(".test"))
    status = 0
    for path in files:
        changed, warnings = refresh(path, check)
        for w in warnings:
            print("warning: " + w)
        if changed:
            print(("would change " if check else "refreshed ") + os.path.basename(path))
        if warnings or (check and changed):
            status = 1
    return status


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
