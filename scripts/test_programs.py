#!/usr/bin/env python3
"""Fails when a test starts a program that scripts/setup.sh does not install.

A fresh Debian machine has its base system and what scripts/setup.sh installs,
nothing more: a program a test starts that comes from neither fails there (or
is skipped quietly), however green the suite is on a machine where someone
installed it by hand. This script reads the tests and names every program
they start, then asks the package database which package each one comes from
and whether setup.sh's PACKAGES (or what they depend on, or the base system)
holds it.

What it reads as a program a test starts (tests/**/*.cpp, *.h):
  - the first argument of QProcess's start, setProgram, execute and
    startDetached, of QStandardPaths::findExecutable and of the exec family,
    when it is a string literal (QStringLiteral("x"), "x", QLatin1String...),
    a variable made from one, or a call of a test function that returns one;
  - the same through a helper: a test function that passes one of its own
    parameters on as the program; the literals its callers give it there;
  - the commands of a shell command line (sh -c "...", system, popen) and of
    the shell scripts the tests write ("#!/bin/sh ...") as stand-in tools;
  - the modules a Python script imports, where a test runs python3, and the
    .py files of the repository it runs;
  - every program the CMake files look for (find_program): the build and the
    CMake-level tests start those.
The application's own executables and tools (build/, build/Tools) are not
programs of the system and are left out, as are absolute paths outside the
system's folders (a test's own stand-in, or a path that must not exist).

A program counts as installed by setup.sh when the package that holds it is in
PACKAGES, or is one they depend on (Depends, Pre-Depends, as apt installs them
without recommends), or belongs to the base system (Essential, or priority
required: what debootstrap's minimal base holds).

Usage: test_programs.py --source DIR [--build DIR] [--own NAME]... [--list]
Exit 0 when every program is covered, 1 with one line per program that is not.
"""
import argparse
import ast
import json
import os
import re
import shlex
import shutil
import subprocess
import sys

# ---------------------------------------------------------------- C++ reading

LIT = "\x00L{}\x00"  # a string literal's place in the code text
LIT_RE = re.compile(r"\x00L(\d+)\x00")
IDENT = r"[A-Za-z_]\w*"


def decode(body):
    """The text of a C++ string literal's body (the escapes the tests use)."""
    simple = {"n": "\n", "t": "\t", "r": "\r", "0": "\0", "\\": "\\", '"': '"', "'": "'", "a": "\a", "?": "?"}
    out, i = [], 0
    while i < len(body):
        c = body[i]
        if c == "\\" and i + 1 < len(body):
            n = body[i + 1]
            if n == "x":
                m = re.match(r"[0-9a-fA-F]+", body[i + 2:])
                out.append(chr(int(m.group(0), 16)) if m else "x")
                i += 2 + (len(m.group(0)) if m else 0)
                continue
            out.append(simple.get(n, n))
            i += 2
            continue
        out.append(c)
        i += 1
    return "".join(out)


TOKEN = re.compile(r"""
    (?P<line>//[^\n]*)
  | (?P<block>/\*.*?(?:\*/|\Z))
  | (?<!\w)(?:u8|u|U|L)?R"(?P<delim>[^(\s"]{0,16})\((?P<raw>.*?)\)(?P=delim)"
  | (?<!\w)(?:u8|u|U|L)?"(?P<str>(?:\\.|[^"\\\n])*)"
  | (?<!\w)'(?:\\.|[^'\\\n])*'
  | (?P<space>\s+)
  | (?P<other>\w+|[^\w\s/"']+|.)
""", re.S | re.X)


def lex(source):
    """The code with comments removed and every string literal replaced by a
    placeholder (adjacent literals joined into one), and the literals."""
    code, literals = [], []
    last_literal = False
    for m in TOKEN.finditer(source):
        kind = m.lastgroup
        text = m.group(0)
        if kind == "line":
            continue
        if kind == "block":
            code.append("\n" * text.count("\n"))
            continue
        if kind == "space":
            code.append(text)
            continue
        if m.group("raw") is not None or m.group("str") is not None:
            value = m.group("raw") if m.group("raw") is not None else decode(m.group("str"))
            if last_literal:
                literals[-1] += value  # "a" "b" is one literal
            else:
                literals.append(value)
                code.append(LIT.format(len(literals) - 1))
            code.append("\n" * text.count("\n"))
            last_literal = True
            continue
        code.append("0" if text.startswith("'") else text)
        last_literal = False
    return "".join(code), literals


def bracket_pairs(code):
    """open index -> close index, and close -> open, for every (), [] and {} of the code."""
    pairs, stack = {}, []
    for i, c in enumerate(code):
        if c in "([{":
            stack.append(i)
        elif c in ")]}" and stack:
            j = stack.pop()
            pairs[j] = i
            pairs[i] = j
    return pairs


def split_args(src, open_at):
    """The arguments of the call whose "(" is at `open_at`, as code texts."""
    code = src.code
    end = src.pairs.get(open_at, -1)
    if end < open_at:
        return []
    args, depth, start = [], 0, open_at + 1
    for i in range(open_at + 1, end):
        c = code[i]
        if c in "([{":
            depth += 1
        elif c in ")]}":
            depth -= 1
        elif c == "," and depth == 0:
            args.append(code[start:i].strip())
            start = i + 1
    last = code[start:end].strip()
    if last or args:
        args.append(last)
    return args


WRAPPERS = re.compile(r"^(?:QStringLiteral|QLatin1String|QLatin1StringView|QString::fromLatin1|QString::fromUtf8|"
                      r"QString::fromLocal8Bit|QString|QByteArray|QByteArrayLiteral|std::string|u8|QT_TR_NOOP)\s*\(")


def literal_of(expr, literals):
    """The text of `expr` when it is a string literal, bare or wrapped; else None."""
    expr = expr.strip()
    while True:
        m = WRAPPERS.match(expr)
        if not m or not expr.endswith(")"):
            break
        expr = expr[m.end():-1].strip()
    m = LIT_RE.fullmatch(expr)
    return literals[int(m.group(1))] if m else None


def line_of(code, pos):
    return code.count("\n", 0, pos) + 1


class Source:
    def __init__(self, text, rel):
        self.code, self.literals = lex(text)
        self.rel = rel
        self.pairs = bracket_pairs(self.code)
        self._functions = None

    def functions(self):
        """Every function body of the file: (name, parameter names, body start, body end),
        lambdas held by a named variable included."""
        if self._functions is not None:
            return self._functions
        found = []
        tail = re.compile(r"\)\s*(?:(?:const|mutable|noexcept|override|final)\s*)*(?:->\s*[\w:<>,\s&*]+?)?\s*$")
        named = re.compile(r"(?:(?P<fn>" + IDENT + r"(?:::" + IDENT + r")*)|(?P<lambda>" + IDENT +
                           r")\s*=\s*\[[^\]]*\])\s*$")
        for body, c in enumerate(self.code):
            if c != "{" or self.pairs.get(body, -1) < body:
                continue
            window = self.code[max(0, body - 200):body]
            m = tail.search(window)
            if not m:
                continue
            close = body - len(window) + m.start()
            open_ = self.pairs.get(close, -1)
            if open_ < 0 or open_ > close:
                continue
            h = named.search(self.code[max(0, open_ - 200):open_])
            if not h:
                continue
            name = (h.group("fn") or h.group("lambda")).split("::")[-1]
            if name in ("if", "for", "while", "switch", "catch", "return", "sizeof", "decltype"):
                continue
            params = []
            for p in split_args(self, open_):
                p = p.split("=")[0].strip()
                ids = re.findall(IDENT, p)
                params.append(ids[-1] if ids else "")
            found.append((name, params, body, self.pairs[body]))
        self._functions = found
        return found

    def enclosing(self, pos):
        """The innermost function around `pos`."""
        best = None
        for f in self.functions():
            if f[2] < pos < f[3] and (best is None or f[2] > best[2]):
                best = f
        return best

    def returned_literals(self, name):
        out = []
        for fname, _params, start, end in self.functions():
            if fname == name:
                for m in re.finditer(r"\breturn\s+([^;]+);", self.code[start:end]):
                    text = literal_of(m.group(1), self.literals)
                    if text is not None:
                        out.append(text)
        return out

    def assigned_literal(self, ident):
        name = r"\b" + re.escape(ident)
        for m in re.finditer(name + r"\s*=\s*([^;]+);|" + name + r"\s*\{([^;]*)\}\s*;|" + name + r"\s*\(([^;]*)\)\s*;",
                             self.code):
            text = literal_of(next(g for g in m.groups() if g is not None), self.literals)
            if text is not None:
                return text
        return None


# The calls whose first argument is a program, and those whose first argument is a shell command.
PROGRAM_CALLS = re.compile(r"(?:\.|->)\s*(?:start|setProgram|startDetached)\s*\(|\bQProcess::(?:execute|startDetached)\s*\("
                           r"|\bfindExecutable\s*\(|\b(?:execvp|execlp|execv|execl|execve|execvpe)\s*\(")
SHELL_CALLS = re.compile(r"\b(?:std::)?(?:system|popen)\s*\(")
SHELLS = {"sh", "bash", "dash"}

SHELL_WORDS = {":", ".", "[", "[[", "!", "{", "}", "(", ")", "echo", "printf", "exit", "exec", "cd", "set", "export",
               "read", "test", "true", "false", "trap", "wait", "kill", "shift", "return", "local", "eval", "unset",
               "break", "continue", "case", "esac", "if", "then", "fi", "for", "do", "done", "while", "until", "in",
               "else", "elif", "function", "command", "umask", "ulimit", "type", "pwd", "times", "source", "declare", "readonly",
               "getopts", "hash", "alias"}
PROGRAM_NAME = re.compile(r"^[A-Za-z0-9_][A-Za-z0-9_.+-]*$")


def past_pattern(tokens, i):
    """Where a case's next branch starts: past its pattern's ")" (or at "esac")."""
    while i < len(tokens) and tokens[i] == "\n":
        i += 1
    if i < len(tokens) and tokens[i] != "esac":
        while i < len(tokens) and tokens[i] != ")":
            i += 1
        i += 1
    return i


def shell_commands(script):
    """The programs a shell command line or script runs (its command words)."""
    # Comments out ("#" that starts a word), command substitutions read apart.
    script = re.sub(r"(^|[\s;])#[^\n]*", r"\1", script)
    out = []
    for m in re.finditer(r"\$\((?!\()", script):
        depth, j = 1, m.end()
        while j < len(script) and depth:
            depth += {"(": 1, ")": -1}.get(script[j], 0)
            j += 1
        out += shell_commands(script[m.end():j - 1])
    lexer = shlex.shlex(script, posix=True, punctuation_chars=";&|()")
    lexer.whitespace = " \t\r"
    lexer.commenters = ""
    lexer.wordchars += "$+{}[]@:,%^!#"
    try:
        tokens = []
        for tok in lexer:
            # A run of operators ("));", "()") is read one operator at a time.
            if tok and all(c in ";&|()" for c in tok):
                tokens += re.findall(r";;|&&|\|\||[;&|()]", tok)
            else:
                tokens.append(tok)
    except ValueError:
        return []
    separators = {"\n", ";", "&&", "||", "|", "&", "(", ")", "{", "}", "!", "then", "do", "else", "elif", "if",
                  "while", "until"}
    prefixes = {"exec", "command", "nohup", "env", "time"}
    expect = True
    i = 0
    while i < len(tokens):
        tok = tokens[i]
        i += 1
        if tok == "case":
            # case WORD in PATTERN) ... ;; PATTERN) ... ;; esac
            while i < len(tokens) and tokens[i] != "in":
                i += 1
            i = past_pattern(tokens, i + 1)
            expect = True
            continue
        if tok == ";;":
            i = past_pattern(tokens, i)
            expect = True
            continue
        if tok == "(" and i < len(tokens) and tokens[i] == "(":
            # (( arithmetic ))
            i += 1
            while i + 1 < len(tokens) and not (tokens[i] == ")" and tokens[i + 1] == ")"):
                i += 1
            i += 2
            expect = False
            continue
        if tok == "for":
            while i < len(tokens) and tokens[i] != "do":
                i += 1
            continue
        if tok == "&" and i >= 2 and tokens[i - 2].endswith((">", "<")):
            i += 1  # >&2: a redirection, not a command run in the background
            continue
        if tok in separators:
            expect = True
            continue
        if not expect:
            continue
        if re.match(r"^" + IDENT + r"\+?=$", tok) and i < len(tokens) and tokens[i] == "(":
            i += 1  # NAME=( words ): an array, no commands
            while i < len(tokens) and tokens[i] != ")":
                i += 1
            i += 1
            continue
        if tok in prefixes or re.match(r"^" + IDENT + r"\+?=", tok):
            continue
        if tok.startswith("$") and not tok.startswith("$("):
            continue  # $SUDO apt-get ...: the command follows
        expect = False
        if tok in SHELL_WORDS or "$" in tok or "%" in tok or tok.startswith(("<", ">")):
            continue
        if tok.startswith(("/bin/", "/usr/bin/", "/sbin/", "/usr/sbin/")):
            tok = os.path.basename(tok)
        if PROGRAM_NAME.match(tok) and not tok.isdigit():
            out.append(tok)
    return out


class Finder:
    def __init__(self, source_dir, sources=None):
        self.source_dir = source_dir
        self.sources = sources if sources is not None else []
        for folder in ("tests",) if sources is None else ():
            for root, _dirs, files in os.walk(os.path.join(source_dir, folder)):
                for name in sorted(files):
                    if name.endswith((".cpp", ".h")):
                        path = os.path.join(root, name)
                        with open(path, encoding="utf-8", errors="replace") as f:
                            self.sources.append(Source(f.read(), os.path.relpath(path, source_dir)))
        self.programs = {}  # name -> [where]
        self.modules = {}  # python module -> [where]
        self.scripts = set()  # .py files the tests run

    def add(self, name, where):
        if not name or (name.startswith("/") and not name.startswith(("/bin/", "/usr/", "/sbin/"))):
            return  # a test's own stand-in, or a path that must not exist
        if not name.startswith("/") and not PROGRAM_NAME.match(name):
            return  # a path made of parts, or no name at all
        self.programs.setdefault(name, []).append(where)

    def where(self, src, pos):
        return "%s:%d" % (src.rel, line_of(src.code, pos))

    def program_values(self, src, expr, pos, helpers):
        """The programs the expression `expr` at `pos` of `src` names: a literal,
        a variable made from one, a call returning one, or a helper's parameter."""
        text = literal_of(expr, src.literals)
        if text is not None:
            return [text]
        m = re.fullmatch(r"(?:" + IDENT + r"::)*(" + IDENT + r")\s*\(\s*\)", expr)
        if m:
            out = []
            for other in self.sources:
                out += other.returned_literals(m.group(1))
            return out
        if re.fullmatch(IDENT, expr):
            fn = src.enclosing(pos)
            if fn and expr in fn[1]:
                helpers.add((src, fn[0], fn[1].index(expr)))
                return []
            text = src.assigned_literal(expr)
            return [text] if text is not None else []
        return []

    def scan(self):
        helpers = set()
        shell_sinks = []
        for src in self.sources:
            for m in PROGRAM_CALLS.finditer(src.code):
                args = split_args(src, m.end() - 1)
                if not args:
                    continue
                for name in self.program_values(src, args[0], m.start(), helpers):
                    self.program_found(src, m.start(), name, args)
            for m in SHELL_CALLS.finditer(src.code):
                args = split_args(src, m.end() - 1)
                text = literal_of(args[0], src.literals) if args else None
                if text is not None:
                    shell_sinks.append((src, m.start(), text))
            # Shell scripts the tests write as stand-in tools.
            for m in LIT_RE.finditer(src.code):
                text = src.literals[int(m.group(1))]
                if text.startswith("#!/bin/sh") or text.startswith("#!/bin/bash"):
                    shell_sinks.append((src, m.start(), text.split("\n", 1)[1] if "\n" in text else ""))
        # Helpers, their callers, and their callers' callers.
        done = set()
        while helpers - done:
            src, name, index = (helpers - done).pop()
            done.add((src, name, index))
            for caller in self.callers_of(src, name):
                for m in re.finditer(r"(?<![\w.>:])" + re.escape(name) + r"\s*\(", caller.code):
                    if caller.code[max(0, m.start() - 40):m.start()].rstrip().endswith(("QString", "QStringList")):
                        continue
                    fn = caller.enclosing(m.start())
                    if fn and fn[0] == name and fn[2] > m.start():
                        continue
                    args = split_args(caller, m.end() - 1)
                    if len(args) <= index:
                        continue
                    for value in self.program_values(caller, args[index], m.start(), helpers):
                        self.program_found(caller, m.start(), value, args[index + 1:])
        for src, pos, text in shell_sinks:
            for name in shell_commands(text):
                self.add(name, self.where(src, pos))
        return self

    def callers_of(self, src, name):
        """The files that may call the helper `name` of `src`: itself, and
        where a header of its own declares it, every file that includes that."""
        out = [src]
        header = os.path.splitext(src.rel)[0] + ".h"
        header_path = os.path.join(self.source_dir, header)
        if src.rel.endswith(".cpp") and os.path.exists(header_path):
            with open(header_path, encoding="utf-8", errors="replace") as f:
                declared = re.search(r"\b" + re.escape(name) + r"\s*\(", f.read())
            if declared:
                include = os.path.basename(header)
                for other in self.sources:
                    if other is not src and include in other.literals:
                        out.append(other)
        return out

    def program_found(self, src, pos, name, rest):
        where = self.where(src, pos)
        self.add(name, where)
        base = os.path.basename(name)
        if base in SHELLS:
            # sh -c "command line": the commands of every literal of the arguments.
            for arg in rest:
                for lit in LIT_RE.findall(arg):
                    text = src.literals[int(lit)]
                    if text != "-c" and " " in text:
                        for cmd in shell_commands(text):
                            self.add(cmd, where)
        if base.startswith("python"):
            self.python_in(src)

    def python_in(self, src):
        """The modules of the Python code a test that runs python3 holds, and
        the repository's .py files it names."""
        for i, text in enumerate(src.literals):
            if text.endswith(".py"):
                path = os.path.join(self.source_dir, text.lstrip("/"))
                if os.path.isfile(path):
                    self.scripts.add(path)
                continue
            if "import" not in text:
                continue
            try:
                tree = ast.parse(text)
            except SyntaxError:
                continue
            where = "%s:%d" % (src.rel, line_of(src.code, src.code.find(LIT.format(i))))
            for name in imported(tree):
                self.modules.setdefault(name, []).append(where)
        for path in sorted(self.scripts):
            with open(path, encoding="utf-8") as f:
                tree = ast.parse(f.read())
            local = {os.path.splitext(n)[0] for n in os.listdir(os.path.dirname(path)) if n.endswith(".py")}
            for name in imported(tree):
                if name not in local:
                    self.modules.setdefault(name, []).append(os.path.relpath(path, self.source_dir))

    def shell_scripts(self, names):
        """The commands of the repository's own shell scripts (./test, ./run and
        what they source), less the functions they define."""
        texts = {}
        for rel in names:
            path = os.path.join(self.source_dir, rel)
            if os.path.isfile(path):
                with open(path, encoding="utf-8", errors="replace") as f:
                    texts[rel] = f.read()
        functions = set()
        for text in texts.values():
            functions |= set(re.findall(r"^\s*(" + IDENT + r")\s*\(\)\s*\{", text, re.M))
        for rel, text in texts.items():
            for name in shell_commands(text):
                if name not in functions:
                    self.add(name, rel)
        return self

    def cmake_programs(self):
        for root, dirs, files in os.walk(self.source_dir):
            dirs[:] = [d for d in dirs if not d.startswith((".", "build"))]
            for name in files:
                if name == "CMakeLists.txt" or name.endswith(".cmake"):
                    path = os.path.join(root, name)
                    with open(path, encoding="utf-8", errors="replace") as f:
                        text = f.read()
                    for m in re.finditer(r"find_program\s*\(\s*\w+\s+(?:NAMES\s+)?([\w.+-]+)", text):
                        self.add(m.group(1), "%s:%d" % (os.path.relpath(path, self.source_dir),
                                                        text.count("\n", 0, m.start()) + 1))
        return self


# What a user runs first on a fresh machine, and what they start.
SCRIPTS = ("test", "run", "scripts/setup.sh", ".ci/run")


def imported(tree):
    for node in ast.walk(tree):
        if isinstance(node, ast.Import):
            for alias in node.names:
                yield alias.name.split(".")[0]
        elif isinstance(node, ast.ImportFrom) and node.module and not node.level:
            yield node.module.split(".")[0]


# ------------------------------------------------------------- the packages

def setup_packages(source_dir):
    """The PACKAGES array of scripts/setup.sh."""
    with open(os.path.join(source_dir, "scripts", "setup.sh"), encoding="utf-8") as f:
        text = f.read()
    m = re.search(r"^PACKAGES=\((.*?)^\)", text, re.S | re.M)
    if not m:
        sys.exit("scripts/setup.sh has no PACKAGES=( ... ) list")
    words = []
    for line in m.group(1).splitlines():
        words += line.split("#", 1)[0].split()
    return words


def installed_packages():
    """name -> (priority, essential, [[alternatives]] of Depends and Pre-Depends, provides)."""
    out = subprocess.run(["dpkg-query", "-W", "-f",
                          "${Package}\x1f${db:Status-Abbrev}\x1f${Priority}\x1f${Essential}\x1f${Depends}\x1f"
                          "${Pre-Depends}\x1f${Provides}\n"], capture_output=True, text=True, check=True).stdout
    packages = {}
    for line in out.splitlines():
        name, status, priority, essential, depends, predepends, provides = line.split("\x1f")
        if not status.startswith("ii"):
            continue
        deps = []
        for group in (depends + "," + predepends).split(","):
            alternatives = [re.split(r"[\s(:]", a.strip())[0] for a in group.split("|") if a.strip()]
            if alternatives:
                deps.append(alternatives)
        provided = [re.split(r"[\s(]", p.strip())[0] for p in provides.split(",") if p.strip()]
        packages[name] = (priority, essential == "yes", deps, provided)
    return packages


def covered_packages(wanted, packages):
    """The installed packages setup.sh's list brings, with the base system."""
    providers = {}
    for name, (_p, _e, _d, provided) in packages.items():
        for v in provided:
            providers.setdefault(v, []).append(name)
    todo = [p for p in wanted if p in packages]
    todo += [n for n, (priority, essential, _d, _p) in packages.items() if essential or priority == "required"]
    seen = set()
    while todo:
        name = todo.pop()
        if name in seen:
            continue
        seen.add(name)
        for alternatives in packages[name][2]:
            for a in alternatives:
                for real in ([a] if a in packages else []) + providers.get(a, []):
                    todo.append(real)
    return seen


def owners(paths):
    """path -> package, from the package database."""
    if not paths:
        return {}
    run = subprocess.run(["dpkg-query", "-S"] + sorted(paths), capture_output=True, text=True)
    found = {}
    for line in run.stdout.splitlines():
        names, _, path = line.partition(": ")
        if path in paths and "diversion" not in names:
            found[path] = names.split(",")[0].split(":")[0].strip()
    return found


def variants(path):
    """A file's path with and without /usr (a merged /usr lists either)."""
    real = os.path.realpath(path)
    out = {path, real}
    for p in (path, real):
        if p.startswith("/usr/"):
            out.add(p[4:])
        else:
            out.add("/usr" + p)
    return out


MODULE_FILES = r"""
import importlib.util, json, sys
out = {}
for name in sys.argv[1:]:
    if name in sys.builtin_module_names or name in sys.stdlib_module_names:
        continue
    try:
        spec = importlib.util.find_spec(name)
    except (ImportError, ValueError):
        spec = None
    origin = None
    if spec:
        origin = spec.origin if spec.origin not in (None, "built-in", "frozen") else None
        origin = origin or next(iter(spec.submodule_search_locations or []), None)
    out[name] = origin
print(json.dumps(out))
"""


def module_files(python, names):
    """module -> the file the system's python3 imports it from (None: it has
    none); the standard library's modules left out."""
    if not names:
        return {}
    if not python:
        return {name: None for name in names}
    run = subprocess.run([python, "-c", MODULE_FILES] + names, capture_output=True, text=True, check=True)
    return json.loads(run.stdout)


# The shapes in which tests start programs, and what the reading above must
# find in each: checked before every scan, so that a reading that finds too
# little fails here instead of passing on nothing.
SHAPES = [
    ('p.start(QStringLiteral("alpha"), {QStringLiteral("-v")});', {"alpha"}),
    ('process.setProgram(QString::fromLatin1("beta"));', {"beta"}),
    ('QProcess::execute("gamma", {}); QProcess::startDetached(QLatin1String("gamma2"), {});', {"gamma", "gamma2"}),
    ('const QString d = QStandardPaths::findExecutable(QStringLiteral("delta"));', {"delta"}),
    ('QJsonObject runJson(const QString& program, const QStringList& args)\n{\n    QProcess p;\n'
     '    p.start(program, args);\n}\nQJsonObject read() { return runJson(QStringLiteral("epsilon"), {}); }',
     {"epsilon"}),
    ('QString tool()\n{\n    return QStringLiteral("zeta");\n}\nvoid f() { QProcess p; p.start(tool(), {}); }', {"zeta"}),
    ('const QString name = QStringLiteral("eta");\nvoid f() { QProcess p; p.start(name, {}); }', {"eta"}),
    ('p.start(QStringLiteral("/bin/sh"), {"-c", "theta -x | iota && exec kappa >&2"});', {"/bin/sh", "theta", "iota",
                                                                                          "kappa"}),
    ('f.write("#!/bin/sh\\ncase \\"$*\\" in *x*) lambda;; esac\\ni=$((i+1))\\nexec \'%1\' \\"$@\\"\\n");', {"lambda"}),
    ('std::system("mu --now"); ::popen("nu -q", "r");', {"mu", "nu"}),
    ('timer.start(10); pool.start([] {}); p.start(QStringLiteral(TOOLS_DIR "/../own"), {});', set()),
    ('p.setProgram(QStringLiteral("/nonexistent/tool-x86_64"));', set()),
    ('// p.start(QStringLiteral("commented"));\n/* p.start("also"); */', set()),
]


def check_shapes():
    for i, (text, expected) in enumerate(SHAPES):
        finder = Finder("", [Source(text, "shape%d.cpp" % i)]).scan()
        if set(finder.programs) != expected:
            sys.exit("the reading of tests is wrong for %r: found %s, not %s"
                     % (text, sorted(finder.programs), sorted(expected)))
    python = 'p.start(QStringLiteral("python3"), {"-c", R"(\nimport json, sys\nfrom omicron.tags import X\n)"});'
    finder = Finder("", [Source(python, "python.cpp")]).scan()
    if set(finder.modules) != {"json", "sys", "omicron"}:
        sys.exit("the reading of tests is wrong for Python's imports: found %s" % sorted(finder.modules))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--source", required=True, help="the repository's root")
    parser.add_argument("--build", help="the build folder: what it holds is the application's own")
    parser.add_argument("--own", action="append", default=[], help="a program the project builds itself")
    parser.add_argument("--list", action="store_true", help="print every program and where a test starts it")
    args = parser.parse_args()

    check_shapes()
    finder = Finder(args.source).scan().cmake_programs().shell_scripts(SCRIPTS)
    own = set(args.own)
    if args.build:
        for folder in (args.build, os.path.join(args.build, "Tools")):
            if os.path.isdir(folder):
                for name in os.listdir(folder):
                    own.add(name)
                    own.add(re.sub(r"-(x86_64|arm64)$", "", name))

    # Where packages put programs: a program found only in /usr/local or a
    # home folder is not one a fresh machine has.
    search = "/usr/sbin:/usr/bin:/sbin:/bin"
    python = shutil.which("python3", path=search)
    wanted = setup_packages(args.source)
    packages = installed_packages()
    covered = covered_packages(wanted, packages)

    problems, rows, paths = [], [], {}
    for name, where in sorted(finder.programs.items()):
        if os.path.basename(name) in own or re.sub(r"-(x86_64|arm64)$", "", name) in own:
            continue
        found = name if name.startswith("/") and os.access(name, os.X_OK) else shutil.which(name, path=search)
        paths[name] = found
    for name, origin in module_files(python, sorted(finder.modules)).items():
        paths["python3 module " + name] = origin
        finder.programs["python3 module " + name] = finder.modules[name]
    lookup = set()
    for found in paths.values():
        if found:
            lookup |= variants(found)
    package_of = owners(lookup)
    for name, found in sorted(paths.items()):
        where = ", ".join(sorted(set(finder.programs[name]))[:3])
        if not found:
            problems.append("%s (%s) is not installed: add its package to PACKAGES in scripts/setup.sh" % (name, where))
            continue
        package = next((package_of[p] for p in sorted(variants(found)) if p in package_of), None)
        if package is None:
            problems.append("%s (%s) is %s, which no package installed: setup.sh cannot bring it"
                            % (name, where, found))
            continue
        rows.append((name, package, where))
        if package not in covered:
            problems.append("%s (%s) comes from the package %s, which scripts/setup.sh does not install: "
                            "add it to PACKAGES" % (name, where, package))
    if args.list:
        for row in rows:
            print("%-28s %-28s %s" % row)
    print("%d programs and modules the tests start, from %d packages" % (len(paths), len({r[1] for r in rows})))
    for p in problems:
        print("FAIL: " + p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
