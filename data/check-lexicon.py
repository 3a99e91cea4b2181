#!/usr/bin/env python3
"""Validate the person files of the lexicon (data/lexicon/*.txt).

Usage: python3 data/check-lexicon.py [LEXICON_DIR]

Errors make the script exit with status 1; warnings are only printed.
The biographies are spell-checked with hunspell and its Hungarian dictionary
(Debian packages hunspell and hunspell-hu); names and technical terms that the
dictionary lacks are listed in data/lexicon-words.txt.
"""
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile

HEADER = ("NEV", "SZULETETT", "ELHUNYT", "FOTO")
MAX_FIELD = 50
BIO_MIN, BIO_MAX = 400, 1800
MONTHS = ("január", "február", "március", "április", "május", "június", "július",
          "augusztus", "szeptember", "október", "november", "december")
DAYS_IN_MONTH = (31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31)
DATE_RE = re.compile(r"^(?:(?P<place>[^,]+), )?(?P<year>\d{4})\."
                     r"(?: (?P<month>[a-záéíóöőúüű]+)(?: (?P<day>[1-9]\d?)\.)?)?$")
SLUG_RE = re.compile(r"^[a-z0-9]+(?:-[a-z0-9]+)*$")
FOTO_RE = re.compile(r"^[a-z0-9]+(?:-[a-z0-9]+)*\.(?:jpg|gif)$")
MAX_PIXELS = 260


def image_size(path):
    """Return (width, height) of a JPEG or GIF file, or None if unreadable."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:6] in (b"GIF87a", b"GIF89a"):
        return struct.unpack("<HH", data[6:10])
    if data[:2] == b"\xff\xd8":
        i = 2
        while i + 4 <= len(data):
            if data[i] != 0xFF:
                return None
            marker = data[i + 1]
            if marker == 0xFF:
                i += 1
                continue
            length = struct.unpack(">H", data[i + 2:i + 4])[0]
            if 0xC0 <= marker <= 0xCF and marker not in (0xC4, 0xC8, 0xCC):
                h, w = struct.unpack(">HH", data[i + 5:i + 9])
                return w, h
            i += 2 + length
    return None


def check_date(value, field, living_ok):
    """Return a list of problems with a SZULETETT/ELHUNYT value."""
    if value == "":
        return [] if living_ok else ["%s is empty" % field]
    m = DATE_RE.match(value)
    if not m:
        return ["%s %r is not 'Place, YYYY. hónap D.'" % (field, value)]
    problems = []
    month, day = m.group("month"), m.group("day")
    if month is not None:
        if month not in MONTHS:
            problems.append("%s: unknown month name %r" % (field, month))
        elif day is not None and int(day) > DAYS_IN_MONTH[MONTHS.index(month)]:
            problems.append("%s: day %s out of range" % (field, day))
    place = m.group("place")
    if place is not None and place != place.strip():
        problems.append("%s: stray spaces around the place" % field)
    return problems


def read_word_list(path):
    """Return the lines of our own word list without comments and blank lines.

    A line is a word, or "word/model" to inflect the word like the
    dictionary word "model" (hunspell's personal dictionary format)."""
    words = []
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.split("#", 1)[0].strip()
            if line:
                words.append(line)
    return words


def misspelled_words(texts, word_list):
    """Spell-check texts ({name: text}) with hunspell's Hungarian dictionary.

    Returns ({name: [unknown words in order of appearance]}, problem), where
    problem is a text when the check could not run at all."""
    hunspell = shutil.which("hunspell")
    if hunspell is None:
        return {}, "hunspell is not installed (Debian packages hunspell, hunspell-hu)"
    with tempfile.NamedTemporaryFile("w", encoding="utf-8", suffix=".dic", delete=False) as f:
        f.write("\n".join(word_list) + "\n")
        personal = f.name
    command = [hunspell, "-d", "hu_HU", "-p", personal, "-i", "utf-8", "-l"]
    try:
        # A known word and a made-up one first: the check must tell them apart.
        probe = subprocess.run(command, input="vegyész vegyészqx\n", capture_output=True,
                               encoding="utf-8")
        run = subprocess.run(command, input="\n\n".join(texts.values()) + "\n",
                             capture_output=True, encoding="utf-8")
    finally:
        os.unlink(personal)
    if run.returncode != 0 or "Can't open" in run.stderr:
        return {}, "hunspell failed (is hunspell-hu installed?): %s" % run.stderr.strip()
    if probe.stdout.split() != ["vegyészqx"]:
        return {}, "hunspell's Hungarian dictionary does not work (probe gave %r)" % probe.stdout
    unknown = set(w.rstrip(".") for w in run.stdout.split())
    found = {}
    if not unknown:
        return found, None
    token = re.compile(r"[\w'’–-]+")
    for name, text in texts.items():
        words = []
        for m in token.finditer(text):
            for w in (m.group(0), m.group(0).strip("-")):
                if w in unknown and w not in words:
                    words.append(w)
        if words:
            found[name] = words
    placed = set(w for words in found.values() for w in words)
    if unknown - placed:
        found[""] = sorted(unknown - placed)
    return found, None


def check_file(path, portraits_dir):
    """Return (errors, warnings, foto, biography) for one person file."""
    errors, warnings = [], []
    raw = open(path, "rb").read()
    try:
        text = raw.decode("utf-8")
    except UnicodeDecodeError as e:
        return ["not UTF-8: %s" % e], warnings, None, ""
    if text.startswith("\ufeff"):
        errors.append("starts with a byte order mark")
    if "\r" in text:
        errors.append("contains CR characters (use LF line ends)")
    if "\t" in text:
        errors.append("contains tab characters")
    try:
        text.encode("cp1250")
    except UnicodeEncodeError as e:
        errors.append("character %r at offset %d is not in Windows-1250"
                      % (text[e.start], e.start))
    if not text.endswith("\n") or text.endswith("\n\n"):
        errors.append("file must end with exactly one newline")
    lines = text.split("\n")
    if lines and lines[-1] == "":
        lines.pop()
    for n, line in enumerate(lines, 1):
        if line != line.rstrip():
            errors.append("line %d has trailing whitespace" % n)

    values = {}
    for n, key in enumerate(HEADER):
        line = lines[n] if n < len(lines) else ""
        if line == key + ":":
            values[key] = ""
        elif line.startswith(key + ": "):
            values[key] = line[len(key) + 2:]
        else:
            errors.append("header line %d must be '%s: ...', found %r" % (n + 1, key, line))
            values[key] = None
    if len(lines) < 5 or lines[4] != "":
        errors.append("header must be followed by exactly one blank line")

    for key in ("NEV", "SZULETETT", "ELHUNYT"):
        value = values.get(key)
        if value is None:
            continue
        try:
            size = len(value.encode("cp1250"))
        except UnicodeEncodeError:
            size = len(value)
        if size > MAX_FIELD:
            errors.append("%s is %d characters long (max %d)" % (key, size, MAX_FIELD))
        if value != value.strip():
            errors.append("%s has leading or trailing spaces" % key)
    if values.get("NEV") == "":
        errors.append("NEV is empty")
    if values.get("SZULETETT") is not None:
        errors += check_date(values["SZULETETT"], "SZULETETT", living_ok=False)
    if values.get("ELHUNYT") is not None:
        errors += check_date(values["ELHUNYT"], "ELHUNYT", living_ok=True)

    slug = os.path.basename(path)[:-4]
    if not SLUG_RE.match(slug):
        errors.append("file name %r is not a lower-case ASCII slug" % slug)
    foto = values.get("FOTO")
    if foto:
        if not FOTO_RE.match(foto):
            errors.append("FOTO %r is not '<slug>.jpg' or '<slug>.gif'" % foto)
        elif foto.rsplit(".", 1)[0] != slug:
            warnings.append("FOTO %r does not match the file name" % foto)
        picture = os.path.join(portraits_dir, foto)
        if not os.path.isfile(picture):
            errors.append("FOTO %s does not exist in %s" % (foto, portraits_dir))
        else:
            size = image_size(picture)
            if size is None:
                errors.append("FOTO %s is not a readable JPEG or GIF" % foto)
            elif max(size) > MAX_PIXELS:
                errors.append("FOTO %s is %dx%d, larger than %d pixels"
                              % (foto, size[0], size[1], MAX_PIXELS))

    body = lines[5:]
    paragraphs, current = [], []
    for n, line in enumerate(body, 6):
        if line == "":
            if not current:
                errors.append("line %d: more than one blank line between paragraphs" % n)
            else:
                paragraphs.append(" ".join(current))
                current = []
        else:
            current.append(line)
    if current:
        paragraphs.append(" ".join(current))
    biography = "\n".join(paragraphs)
    if not paragraphs:
        errors.append("biography is missing")
    else:
        length = len("\r\n".join(paragraphs))
        if not BIO_MIN <= length <= BIO_MAX:
            warnings.append("biography is %d characters (expected %d-%d)"
                            % (length, BIO_MIN, BIO_MAX))
        if not 2 <= len(paragraphs) <= 4:
            warnings.append("biography has %d paragraphs (expected 2-4)" % len(paragraphs))
    return errors, warnings, foto, biography


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    lexicon = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "lexicon")
    portraits = os.path.join(lexicon, "portraits")
    files = sorted(f for f in os.listdir(lexicon) if f.endswith(".txt"))
    if not files:
        print("no person files in %s" % lexicon)
        return 1
    n_errors = n_warnings = 0
    used, names, results = set(), {}, {}
    for name in files:
        results[name] = check_file(os.path.join(lexicon, name), portraits)
    word_list = read_word_list(os.path.join(here, "lexicon-words.txt"))
    unknown, problem = misspelled_words({n: r[3] for n, r in results.items()}, word_list)
    if problem:
        print("ERROR   spell check: %s" % problem)
        n_errors += 1
    for w in unknown.get("", []):
        print("ERROR   spell check: unknown word %r" % w)
        n_errors += 1
    biographies = "\n".join(r[3] for r in results.values()).lower()
    for entry in word_list:
        if entry.split("/", 1)[0].lower() not in biographies:
            print("WARNING lexicon-words.txt: %r is used by no biography" % entry)
            n_warnings += 1
    for name in files:
        errors, warnings, foto, _ = results[name]
        errors += ["unknown word %r (fix it, or add it to lexicon-words.txt)" % w
                   for w in unknown.get(name, [])]
        if foto:
            used.add(foto)
        with open(os.path.join(lexicon, name), encoding="utf-8", errors="replace") as f:
            first = f.readline().rstrip("\n")
        if first in names:
            errors.append("same NEV as %s" % names[first])
        names[first] = name
        for e in errors:
            print("ERROR   %s: %s" % (name, e))
        for w in warnings:
            print("WARNING %s: %s" % (name, w))
        n_errors += len(errors)
        n_warnings += len(warnings)
    if os.path.isdir(portraits):
        for pic in sorted(os.listdir(portraits)):
            if pic not in used:
                print("WARNING portraits/%s: not referenced by any person file" % pic)
                n_warnings += 1
    print("%d person files, %d errors, %d warnings" % (len(files), n_errors, n_warnings))
    return 1 if n_errors else 0


if __name__ == "__main__":
    sys.exit(main())
