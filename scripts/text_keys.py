#!/usr/bin/env python3
"""Lists every text key the application looks up, with its English default.

The sources look texts up by a dotted key followed by the English text, either
directly (Localization::text("menu.file", "File")) or through a table of such
pairs ({"menu.file", "File"}); a count text gives its singular and plural
English forms (Localization::plural("queue.waiting", n, "%d book waiting",
"%d books waiting")). This script reads src/ and finds both shapes the way the
code writes them, so a new window's keys show up at once.

Output (stdout, or --out FILE): a JSON object, key -> {"en": text or
{"one": ..., "other": ...}, "note": translator note or "", "files": [...]}.
A key given two different English texts is an error (exit 1), as is a key
that is looked up but never given a literal default: a lookup whose English
text is a variable (Localization::text("about.madeIn", line)) names a key the
tables must hold, so some place must give it its English text in the open.
"""
import argparse
import json
import os
import re
import sys

KEY_RE = re.compile(r"^[a-z][A-Za-z0-9_]*(\.[A-Za-z0-9_-]+)+$")
WRAPPERS = {"QStringLiteral", "QLatin1String", "QLatin1StringView", "QString::fromUtf8", "QByteArrayLiteral",
            "QStringView", "u8", "QT_TR_NOOP"}
PLURAL_CALLS = {"plural", "tr_plural"}
TEXT_CALLS = {"text", "tr_text"}
# Dotted strings that are names, not text keys: D-Bus names, tag frame tables.
NOT_KEYS = re.compile(r"^(org|com|net|fuse)\.|\.txt$")
# A second string that is itself a dotted name ("export.window",
# "arrow.triangle.merge") is an identifier or icon, not an English text.
NOT_TEXT = KEY_RE


def decode_escapes(body):
    out = []
    i = 0
    while i < len(body):
        c = body[i]
        if c != "\\":
            out.append(c)
            i += 1
            continue
        n = body[i + 1]
        if n == "u":
            out.append(chr(int(body[i + 2:i + 6], 16)))
            i += 6
        elif n == "U":
            out.append(chr(int(body[i + 2:i + 10], 16)))
            i += 10
        elif n == "x":
            m = re.match(r"[0-9a-fA-F]+", body[i + 2:])
            out.append(chr(int(m.group(0), 16)))
            i += 2 + len(m.group(0))
        elif n in "01234567":
            m = re.match(r"[0-7]{1,3}", body[i + 1:])
            out.append(chr(int(m.group(0), 8)))
            i += 1 + len(m.group(0))
        else:
            out.append({"n": "\n", "t": "\t", "r": "\r", "0": "\0", "a": "\a", "b": "\b", "f": "\f", "v": "\v"}
                       .get(n, n))
            i += 2
    # Literals of the sources hold UTF-8 bytes written as \x escapes now and then.
    text = "".join(out)
    try:
        return text.encode("latin-1").decode("utf-8") if any(0x80 <= ord(ch) <= 0xFF for ch in text) else text
    except (UnicodeEncodeError, UnicodeDecodeError):
        return text


TOKEN_RE = re.compile(r"""
    (?P<comment>//[^\n]*|/\*.*?\*/)
  | (?P<raw>(?:u8|u|U|L)?R"(?P<delim>[^(\s]*)\((?P<rawbody>.*?)\)(?P=delim)")
  | (?P<string>(?:u8|u|U|L)?"(?P<body>(?:[^"\\\n]|\\.)*)")
  | (?P<char>'(?:[^'\\\n]|\\.)*')
  | (?P<ident>[A-Za-z_][A-Za-z0-9_]*(?:::[A-Za-z_][A-Za-z0-9_]*)*)
  | (?P<number>\d[\w.']*)
  | (?P<space>\s+)
  | (?P<punct>.)
""", re.VERBOSE | re.DOTALL)


def tokens(source):
    """Yields (kind, value, line); adjacent string literals are joined and
    QStringLiteral("...")-style wrappers are unwrapped to their string."""
    raw = []
    line = 1
    for m in TOKEN_RE.finditer(source):
        kind = m.lastgroup
        text = m.group(0)
        if kind in ("comment", "space"):
            pass
        elif kind == "raw":
            raw.append(("string", m.group("rawbody"), line))
        elif kind == "string":
            raw.append(("string", decode_escapes(m.group("body")), line))
        elif kind in ("delim", "rawbody", "body"):
            pass
        else:
            raw.append((kind if kind != "char" else "punct", text, line))
        line += text.count("\n")
    # Unwrap wrappers: IDENT ( STRING ) -> STRING
    out = []
    i = 0
    while i < len(raw):
        k, v, ln = raw[i]
        if (k == "ident" and v in WRAPPERS and i + 3 < len(raw) and raw[i + 1][1] == "(" and raw[i + 2][0] == "string"
                and raw[i + 3][1] == ")"):
            item = ("string", raw[i + 2][1], ln)
            i += 4
        else:
            item = (k, v, ln)
            i += 1
        if item[0] == "string" and out and out[-1][0] == "string":
            out[-1] = ("string", out[-1][1] + item[1], out[-1][2])
        else:
            out.append(item)
    return out


def scan_file(path, rel, found, problems, bare):
    with open(path, encoding="utf-8") as f:
        source = f.read()
    # Tables of names that look like keys ("arrow.triangle.merge" -> a glyph)
    # sit between "text-keys: off" and "text-keys: on" comments.
    source = re.sub(r"text-keys: off.*?(text-keys: on|\Z)", "", source, flags=re.DOTALL)
    toks = tokens(source)

    def add(key, english, note, line):
        entry = found.setdefault(key, {"en": english, "note": note or "", "files": []})
        if entry["en"] != english:
            if isinstance(english, dict) or isinstance(entry["en"], dict):
                problems.append(f"{rel}:{line}: key {key} is a count text in one place and a plain text in another")
            elif english not in entry.setdefault("also", []):
                # One key shown with two English texts (a label and its
                # accessible name): a table gives both places one text.
                entry["also"].append(english)
        if note and not entry["note"]:
            entry["note"] = note
        where = rel
        if where not in entry["files"]:
            entry["files"].append(where)

    n = len(toks)
    i = 0
    while i < n:
        k, v, ln = toks[i]
        # Count texts: plural( "key" , count-expression , "one" , "other" [, "note"] )
        # ... or a table entry without the count: somePlural( "key" , "one" , "other" [, "note"] )
        if k == "ident" and "plural" in v.split("::")[-1].lower() and i + 2 < n and toks[i + 1][1] == "(" \
                and toks[i + 2][0] == "string" and KEY_RE.match(toks[i + 2][1]):
            key = toks[i + 2][1]
            j = i + 3
            depth = 0
            args = []
            current = []
            while j < n:
                tk, tv, _ = toks[j]
                if tv in "([{":
                    depth += 1
                elif tv in ")]}":
                    if depth == 0:
                        args.append(current)
                        break
                    depth -= 1
                elif tv == "," and depth == 0:
                    args.append(current)
                    current = []
                    j += 1
                    continue
                current.append(toks[j])
                j += 1
            # args[0] is empty (the comma right after the key), then count, one, other, note
            table_form = len(args) > 1 and len(args[1]) == 1 and args[1][0][0] == "string"
            strings = [a[0][1] for a in args[1 if table_form else 2:] if len(a) == 1 and a[0][0] == "string"]
            if len(strings) >= 2:
                add(key, {"one": strings[0], "other": strings[1]}, strings[2] if len(strings) > 2 else "", ln)
            else:
                problems.append(f"{rel}:{ln}: count text {key} without literal English forms")
            i = j
            continue
        # A lookup of a key whose English text is not a literal:
        # text( "key" , variable ...) or plural( "key" , count , variable ...).
        if k == "ident" and i + 4 < n and toks[i + 1][1] == "(" and toks[i + 2][0] == "string" \
                and KEY_RE.match(toks[i + 2][1]) and toks[i + 3][1] == ",":
            name = v.split("::")[-1]
            if name in TEXT_CALLS and toks[i + 4][0] != "string":
                bare.setdefault(toks[i + 2][1], f"{rel}:{ln}")
        # Direct lookups of a key without dots: text( "undo" , "Undo" ). A text
        # that is its own key ("•", a language's own name) needs no table entry.
        if k == "ident" and v.split("::")[-1] in TEXT_CALLS and i + 4 < n and toks[i + 1][1] == "(" \
                and toks[i + 2][0] == "string" and toks[i + 3][1] == "," and toks[i + 4][0] == "string" \
                and not KEY_RE.match(toks[i + 2][1]) and toks[i + 2][1] != toks[i + 4][1]:
            note = ""
            if i + 6 < n and toks[i + 5][1] == "," and toks[i + 6][0] == "string":
                note = toks[i + 6][1]
            add(toks[i + 2][1], toks[i + 4][1], note, ln)
            i += 5
            continue
        # Pairs: "key" , "English" [, "note"]
        if k == "string" and KEY_RE.match(v) and not NOT_KEYS.search(v) and i + 2 < n and toks[i + 1][1] == "," \
                and toks[i + 2][0] == "string" and not NOT_TEXT.match(toks[i + 2][1]):
            note = ""
            if i + 4 < n and toks[i + 3][1] == "," and toks[i + 4][0] == "string":
                note = toks[i + 4][1]
            add(v, toks[i + 2][1], note, ln)
            i += 3
            continue
        i += 1


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--source", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "src"))
    parser.add_argument("--out")
    args = parser.parse_args()
    found = {}
    problems = []
    bare = {}
    root = os.path.abspath(args.source)
    for dirpath, _, files in os.walk(root):
        for name in sorted(files):
            if name.endswith((".cpp", ".h")):
                path = os.path.join(dirpath, name)
                scan_file(path, os.path.relpath(path, os.path.dirname(root)), found, problems, bare)
    for key, where in sorted(bare.items()):
        if key not in found:
            problems.append(f"{where}: key {key} is looked up without a literal English text; give it one "
                            "where this scan sees it (\"key\", \"English\")")
    text = json.dumps(dict(sorted(found.items())), ensure_ascii=False, indent=1)
    if args.out:
        with open(args.out, "w", encoding="utf-8") as f:
            f.write(text + "\n")
    else:
        print(text)
    for p in problems:
        print(p, file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
