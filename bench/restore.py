#!/usr/bin/env python3
"""How well zandrove --code indents real code, against editors and formatters.

Usage:
  bench/restore.py --tool build/zandrove [--peers all|vim,emacs,astyle,uncrustify]
                   [--limit N] [--misses N] PROJECT_DIR...

Each PROJECT_DIR is a folder of real sources nobody here wrote, with two files
beside it (PROJECT_DIR.settings, PROJECT_DIR.files):

  PROJECT_DIR.settings   key=value lines:
      lang=c|cxx|java      pooled as C (c and cxx) or Java
      indent=N             columns per level
      tabs=yes|no          leading blanks written as tabs (then spaces)
      tab_width=N          columns of a tab (default 8)
      case_labels=switch|inside   case labels at the switch's level or one in
      continuation_indent=N   columns a continuation goes in (zandrove's own
                           .editorconfig key; without it one level)
      (other keys, such as source= and why=, are notes for people)
  PROJECT_DIR.files      the files to measure, one path below PROJECT_DIR a
                         line (without it: every .c/.h/.cc/.cpp/.hpp/.java)
Without a .settings file: 4 spaces, tab width 8, case labels at the switch,
Java when every file is .java, else C. --set KEY=VALUE (repeatable) sets a
key for every project, over its file.

The originals are never touched: every run works on copies in a scratch
folder ($TMPDIR), removed at the end (--keep leaves it). Three inputs per
project, each run through every tool:

  restore    every line's leading spaces and tabs stripped; the figure is the
             % of lines whose bytes equal the original line exactly
  doubled    every line's leading blanks written twice (so a tool may not keep
             a line's indentation because it is there); same figure
  untouched  the original files; % of lines whose indentation changes, and %
             of lines whose other bytes change (or that are added or lost)

Lines that are blank in the original (nothing but spaces, tabs and a CR) are
left out of every figure: a stripped input cannot tell how many blanks they
held, and zandrove writes a blank line as its line end alone. Every other line
counts, also lines inside strings or continued macros that no tool can put
back. Zandrove's three-line header block is removed from its output before
comparing. When a tool adds or removes lines, the output is aligned to the
original on the lines' text after the leading blanks (difflib), and an
original line without a partner counts as changed.

Zandrove runs as its users run it on a tree:
  zandrove -r --code --per-file --long-lines --indent=N [--tabs]
           [--case-labels=switch|inside] -- '*'
in the scratch copy. --tabs and --case-labels are passed only when the
tool's --help lists them; a .editorconfig with the project's settings
(indent_style, indent_size, tab_width, zandrove_case_labels) is written at
the scratch root as well, for a build that reads one.

Peers (installed from Debian; only run with --peers), each given the
project's width, tabs, tab width and case-label place:
  vim        vim -u NONE -es, filetype indent on, cindent, 'gg=G' on each
             file; cinoptions :0 or :s, l1, t0, (0, Ws, E-s (plus N-s for
             C++, j1 for Java)
  emacs      emacs --batch -Q, cc-mode style "linux" (C/C++) or "java",
             c-basic-offset, indent-tabs-mode, tab-width, case-label 0 or +,
             innamespace and inextern-lang 0, indent-region on each file
  astyle     --indent=spaces=N or tab=N, --indent-switches for inside,
             --mode=c|java, nothing else (brace style kept)
  uncrustify indent_columns, indent_with_tabs, input/output_tab_size,
             indent_switch_case, indent_class (a class's body one level in,
             which its default does not), everything else at its default; one
             file a run (a file it cannot parse ends its run)
Peers are slow (emacs most): --limit N measures every tool on N files per
project, spread evenly over the list.

--misses N prints, per project, how zandrove's missed lines (restore) and
changed lines (untouched) fall into rough kinds (a line in a block comment
starting with '*', a continuation inside parentheses, a case label, the body
of a brace-less if/for/while/else, ...), with N examples of each kind:
file:line, the columns expected and got, and the line.

--also LABEL=PATH (repeatable) measures another build of zandrove in its own
column, such as today's main against a branch.
"""
import argparse
import collections
import difflib
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

SOURCE_EXTS = (".c", ".h", ".cc", ".cpp", ".cxx", ".hpp", ".hh", ".java")
PEERS = ("vim", "emacs", "astyle", "uncrustify")
MODES = ("restore", "doubled", "untouched")


# ---------------------------------------------------------------- projects

def read_project(path, limit, overrides):
    path = os.path.abspath(path.rstrip("/"))
    name = os.path.basename(path)
    if not os.path.isdir(path):
        sys.exit(f"restore.py: {path}: not a folder")
    settings_path = path + ".settings"
    s = {}
    if os.path.isfile(settings_path):
        with open(settings_path, encoding="utf-8") as f:
            for n, line in enumerate(f, 1):
                line = line.strip()
                if not line or line.startswith("#"):
                    continue
                if "=" not in line:
                    sys.exit(f"restore.py: {settings_path}:{n}: not key=value")
                k, v = line.split("=", 1)
                s[k.strip()] = v.strip()
    elif not overrides:
        warn(f"{settings_path}: none; 4 spaces, case labels at the switch "
             "(give --set KEY=VALUE to change)")
    s.update(overrides)
    try:
        p = {
            "name": name,
            "dir": path,
            "lang": s.get("lang", "c"),
            "indent": int(s.get("indent", "4")),
            "tabs": s.get("tabs", "no").lower() in ("yes", "true", "1", "tab"),
            "tab_width": int(s.get("tab_width", "8")),
            "case_labels": s.get("case_labels", "switch"),
            # Columns a continuation goes in; None: one level.
            "continuation_indent": (int(s["continuation_indent"])
                                    if s.get("continuation_indent") else None),
        }
    except ValueError as e:
        sys.exit(f"restore.py: {settings_path}: {e}")
    if p["lang"] not in ("c", "cxx", "java"):
        sys.exit(f"restore.py: {settings_path}: lang must be c, cxx or java")
    if p["case_labels"] not in ("switch", "inside"):
        sys.exit(f"restore.py: {settings_path}: case_labels must be switch or inside")
    if os.path.isfile(path + ".files"):
        with open(path + ".files", encoding="utf-8") as f:
            files = [os.path.normpath(l.strip()) for l in f if l.strip()]
    else:
        files = []
        for dp, dn, fn in os.walk(path):
            dn[:] = sorted(d for d in dn if not d.startswith("."))
            files += [os.path.relpath(os.path.join(dp, x), path)
                      for x in sorted(fn) if x.endswith(SOURCE_EXTS)]
    missing = [f for f in files if not os.path.isfile(os.path.join(path, f))]
    if missing:
        warn(f"{name}: {len(missing)} listed file(s) not found, left out: "
             + ", ".join(missing[:3]) + (" ..." if len(missing) > 3 else ""))
        files = [f for f in files if f not in set(missing)]
    if limit and len(files) > limit:
        files = [files[i * len(files) // limit] for i in range(limit)]
    if "lang" not in s and files and all(f.endswith(".java") for f in files):
        p["lang"] = "java"
    p["files"] = files
    p["pool"] = "Java" if p["lang"] == "java" else "C"
    return p


# ---------------------------------------------------------------- lines

def split_lines(data):
    lines = data.split(b"\n")
    if lines and lines[-1] == b"":
        lines.pop()
        return lines, True
    return lines, False


def join_lines(lines, final_newline):
    out = b"\n".join(lines)
    return out + b"\n" if final_newline and lines else out


def lead_len(line):
    return len(line) - len(line.lstrip(b" \t"))


def is_blank(line):
    return not line.strip(b" \t\r")


def columns(blanks, tab_width):
    col = 0
    for c in blanks:
        col = (col // tab_width + 1) * tab_width if c == 9 else col + 1
    return col


def make_input(data, mode):
    if mode == "untouched":
        return data
    lines, nl = split_lines(data)
    if mode == "restore":
        lines = [l[lead_len(l):] for l in lines]
    else:
        lines = [l[:lead_len(l)] * 2 + l[lead_len(l):] for l in lines]
    return join_lines(lines, nl)


# ---------------------------------------------------------------- tools

def tool_help(tool):
    try:
        return subprocess.run([tool, "--help"], capture_output=True,
                              timeout=30).stdout.decode("utf-8", "replace")
    except OSError as e:
        sys.exit(f"restore.py: {tool}: {e}")


def write_editorconfig(root, p):
    with open(os.path.join(root, ".editorconfig"), "w") as f:
        f.write("root = true\n\n[*]\n")
        f.write(f"indent_style = {'tab' if p['tabs'] else 'space'}\n")
        f.write(f"indent_size = {p['indent']}\n")
        f.write(f"tab_width = {p['tab_width']}\n")
        f.write(f"zandrove_case_labels = {p['case_labels']}\n")
        if p["continuation_indent"] is not None:
            f.write("zandrove_continuation_indent = "
                    f"{p['continuation_indent']}\n")


def zandrove_command(tool, help_text, p):
    cmd = [tool, "-r", "--code", "--per-file", "--long-lines",
           f"--indent={p['indent']}"]
    if p["tabs"] and "--tabs" in help_text:
        cmd.append("--tabs")
    if "--case-labels" in help_text:
        cmd.append(f"--case-labels={p['case_labels']}")
    return cmd + ["--", "*"]


def run_zandrove(tool, help_text, p, root, files):
    write_editorconfig(root, p)
    cmd = zandrove_command(tool, help_text, p)
    t, status, err = run_command(cmd, root)
    if status != 0:
        warn(f"{p['name']}: {' '.join(cmd)}: status {status}: " + err[-500:])
    return t


def strip_header(data):
    """Zandrove's output less its three-line header block."""
    lines, nl = split_lines(data)
    if len(lines) >= 3 and lines[0].startswith(b"/*") and \
            lines[2].rstrip(b"\r").endswith(b"*/"):
        return join_lines(lines[3:], nl)
    return data


def vim_cino(p):
    cino = [":0" if p["case_labels"] == "switch" else ":s", "l1", "t0", "(0", "Ws", "E-s"]
    if p["lang"] == "cxx":
        cino.append("N-s")
    if p["lang"] == "java":
        cino.append("j1")
    return ",".join(cino)


def run_vim(p, root, files):
    script = os.path.join(root, ".restore.vim")
    et = "noexpandtab" if p["tabs"] else "expandtab"
    with open(script, "w") as f:
        f.write("filetype indent on\nset nomore noswapfile\n"
                "for s:f in argv()\n"
                "  silent exe 'edit ' . fnameescape(s:f)\n"
                f"  setlocal shiftwidth={p['indent']} softtabstop=0 "
                f"tabstop={p['tab_width']} {et} cindent "
                f"cinoptions={vim_cino(p)}\n"
                "  silent normal! gg=G\n"
                "  silent update\n"
                "endfor\nqa!\n")
    timing = Timing()
    for i in range(0, len(files), 100):
        cmd = ["vim", "-u", "NONE", "-i", "NONE", "-N", "-n", "-es",
               "-c", f"source {script}", "--"] + files[i:i + 100]
        timing.add(run_peer(cmd, root))
    os.unlink(script)
    return timing


def run_emacs(p, root, files):
    script = os.path.join(root, ".restore.el")
    style = "java" if p["lang"] == "java" else "linux"
    case = "+" if p["case_labels"] == "inside" else "0"
    tabs = "t" if p["tabs"] else "nil"
    with open(script, "w") as f:
        f.write(f"""
(setq make-backup-files nil enable-local-variables nil
      auto-mode-case-fold nil inhibit-message t)
(setq-default indent-tabs-mode {tabs} tab-width {p['tab_width']})
(add-to-list 'auto-mode-alist '("\\\\.h\\\\'" . {"c++-mode" if p['lang'] == 'cxx' else "c-mode"}))
(dolist (f command-line-args-left)
  (let ((buf (find-file-noselect f)))
    (with-current-buffer buf
      (condition-case err
          (progn
            (c-set-style "{style}")
            (setq c-basic-offset {p['indent']} indent-tabs-mode {tabs} tab-width {p['tab_width']})
            (c-set-offset 'case-label '{case})
            (c-set-offset 'inextern-lang 0)
            (c-set-offset 'innamespace 0)
            (indent-region (point-min) (point-max))
            (save-buffer))
        (error (princ (format "restore.py: emacs: %s: %S (file left as it was given)\n" f err)
                      #'external-debugging-output)))
      (set-buffer-modified-p nil))
    (kill-buffer buf)))
(setq command-line-args-left nil)
""")
    timing = Timing()
    for i in range(0, len(files), 200):
        cmd = ["emacs", "--batch", "-Q", "-l", script] + files[i:i + 200]
        timing.add(run_peer(cmd, root))
    os.unlink(script)
    return timing


def run_astyle(p, root, files):
    ind = f"tab={p['indent']}" if p["tabs"] else f"spaces={p['indent']}"
    if p["tabs"] and p["indent"] != p["tab_width"]:
        ind = f"force-tab-x={p['tab_width']}"
    cmd = ["astyle", "--quiet", "--suffix=none",
           "--mode=java" if p["lang"] == "java" else "--mode=c",
           f"--indent={ind}"]
    if p["case_labels"] == "inside":
        cmd.append("--indent-switches")
    timing = Timing()
    for i in range(0, len(files), 200):
        timing.add(run_peer(cmd + ["./" + f for f in files[i:i + 200]], root))
    return timing


def run_uncrustify(p, root, files):
    cfg = os.path.join(root, ".restore.cfg")
    with open(cfg, "w") as f:
        f.write(f"indent_columns = {p['indent']}\n"
                f"indent_with_tabs = {1 if p['tabs'] else 0}\n"
                f"input_tab_size = {p['tab_width']}\n"
                f"output_tab_size = {p['tab_width']}\n"
                f"indent_switch_case = "
                f"{p['indent'] if p['case_labels'] == 'inside' else 0}\n"
                "indent_class = true\n")
    lang = {"c": "C", "cxx": "CPP", "java": "JAVA"}[p["lang"]]
    # one file a run: a file it cannot parse ends a run, leaving the
    # files after it untouched
    timing = Timing()
    failed = []
    for f in files:
        t, status, _ = run_command(["uncrustify", "-q", "-c", cfg, "-l", lang,
                                    "--no-backup", f], root)
        timing.add(t)
        if status != 0:
            failed.append(f)
    if failed:
        warn(f"uncrustify failed on {len(failed)} file(s), left as given: "
             + ", ".join(failed[:5]) + (" ..." if len(failed) > 5 else ""))
    os.unlink(cfg)
    return timing


PEER_RUNNERS = {"vim": run_vim, "emacs": run_emacs, "astyle": run_astyle,
                "uncrustify": run_uncrustify}


def warn(msg):
    print(f"restore.py: {msg}", file=sys.stderr)


def run_peer(cmd, root):
    """Runs one batch of a peer; its Timing (a failure is reported)."""
    t, status, err = run_command(cmd, root)
    if status != 0:
        warn(f"{cmd[0]}: status {status}: " + err[-300:].strip())
    for line in err.splitlines():
        if line.startswith("restore.py: "):
            print(line, file=sys.stderr)
    return t


class Timing:
    def __init__(self):
        self.wall = 0.0     # seconds
        self.cpu = 0.0      # seconds, user and system
        self.rss = 0        # KiB, the largest peak of one process

    def add(self, o):
        self.wall += o.wall
        self.cpu += o.cpu
        self.rss = max(self.rss, o.rss)


def run_command(cmd, cwd):
    """Runs cmd in cwd; (Timing, exit status, standard error).

    GNU time reports CPU time and the peak resident set: a child's ru_maxrss
    read from here would count this Python process's pages until its exec.
    Without /usr/bin/time, memory shows as 0.
    """
    with tempfile.NamedTemporaryFile() as report, tempfile.TemporaryFile() as err:
        gnu_time = os.access("/usr/bin/time", os.X_OK)
        argv = (["/usr/bin/time", "-f", "%U %S %M", "-o", report.name] + cmd
                if gnu_time else cmd)
        t = Timing()
        t0 = time.perf_counter()
        proc = subprocess.Popen(argv, cwd=cwd, stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=err,
                                start_new_session=True)
        try:
            proc.wait()
        except BaseException:
            os.killpg(proc.pid, signal.SIGKILL)   # the tool's own children too
            proc.wait()
            raise
        t.wall = time.perf_counter() - t0
        if gnu_time:
            fields = report.read().decode().split()
            if len(fields) >= 3:
                t.cpu = float(fields[-3]) + float(fields[-2])
                t.rss = int(fields[-1])
        err.seek(0)
        return t, proc.returncode, err.read().decode("utf-8", "replace")


# ---------------------------------------------------------------- comparing

class Counts:
    def __init__(self):
        self.lines = 0       # non-blank original lines
        self.exact = 0       # output line equal to the original line
        self.indent = 0      # same text after the blanks, other blanks
        self.other = 0       # other text (or no partner line)
        self.time = Timing()

    def add(self, o):
        self.lines += o.lines
        self.exact += o.exact
        self.indent += o.indent
        self.other += o.other
        self.time.add(o.time)


def pair_lines(orig, out):
    """(i, j) pairs of original and output lines; j is None without a partner."""
    if len(orig) == len(out):
        return list(zip(range(len(orig)), range(len(out))))
    a = [l[lead_len(l):] for l in orig]
    b = [l[lead_len(l):] for l in out]
    partner = [None] * len(orig)
    sm = difflib.SequenceMatcher(None, a, b, autojunk=False)
    for blk in sm.get_matching_blocks():
        for k in range(blk.size):
            partner[blk.a + k] = blk.b + k
    return list(enumerate(partner))


def compare(orig_data, out_data, counts, misses=None):
    orig, _ = split_lines(orig_data)
    out, _ = split_lines(out_data)
    for i, j in pair_lines(orig, out):
        o = orig[i]
        if is_blank(o):
            continue
        counts.lines += 1
        g = out[j] if j is not None and j < len(out) else None
        if g == o:
            counts.exact += 1
            continue
        if g is not None and g[lead_len(g):] == o[lead_len(o):]:
            counts.indent += 1
        else:
            counts.other += 1
        if misses is not None:
            misses.append((i, g))


# ---------------------------------------------------------------- kinds of lines

TOKEN = re.compile(rb'/\*|\*/|//|"""|"|\'|[(){}\[\];]')
LABEL = re.compile(rb"[A-Za-z_]\w*\s*:(?!:)")
ACCESS = re.compile(rb"(public|private|protected|signals|slots)\b[^:]*:(?!:)")
CASE = re.compile(rb"(case\b|default\s*:)")
CONTROL = re.compile(rb"(\}\s*)?(else\s+)?(if|for|while|switch)\b.*\)$|(\}\s*)?else$|do$")


STRING_REST = re.compile(rb'(\\.|[^"\\])*"')
CHAR_REST = re.compile(rb"(\\.|[^'\\])*'")


def brace_kind(pre, stack):
    """What a { opens, from the code before it in its statement."""
    top = next((k for k in reversed(stack) if k not in ("(", "[")), "file")
    if pre.endswith((b"=", b"]", b"return")) or \
            (top in ("init", "enum") and (not pre or pre.endswith((b",", b"{")))) or \
            (stack and stack[-1] in ("(", "[") and pre.endswith((b",", b"("))):
        return "init"
    if re.search(rb"\benum\b", pre):
        return "enum"
    if re.search(rb"\bswitch\s*\(", pre):
        return "switch"
    if re.search(rb'\bextern\s*"', pre):
        return "extern"
    if re.search(rb"\bnamespace\b", pre):
        return "namespace"
    if re.search(rb"\bnew\b|->|=", pre) and not re.match(rb"(if|for|while|else|do|switch)\b", pre):
        return "expression"
    return "block"


def line_kinds(data, lang):
    """A rough kind for every line of a file, from its state at the line's
    start; how many namespace and extern "C" braces hold each line; and the
    line holding the innermost { still open at its start (-1: none)."""
    lines, _ = split_lines(data)
    kinds = []
    shells = []
    openers = []
    brace_lines = []    # the line of each { on the stack
    in_comment = in_string = in_text_block = False
    directive_cont = False
    stack = []          # open brackets: "(", "[", or a brace kind
    stmt = b""          # code since the last ; { or } outside parentheses
    prev_code = b""     # the last line's code, comments and strings taken out
    for raw in lines:
        line = raw.rstrip(b"\r")
        s = line.lstrip(b" \t")
        parens = any(k in ("(", "[") for k in stack)
        top = next((k for k in reversed(stack) if k not in ("(", "[")), "file")
        if in_comment:
            kind = "comment line starting with *" if s.startswith(b"*") else "comment line (other)"
        elif directive_cont:
            kind = "continued directive or macro"
        elif in_string or in_text_block:
            kind = "inside a string or text block"
        elif not s:
            kind = "blank"
        elif s.startswith(b"#"):
            kind = "directive"
        elif parens:
            kind = "continuation inside ( or ["
        elif CASE.match(s):
            kind = "case label"
        elif ACCESS.match(s) and lang != "java":
            kind = "access specifier"
        elif LABEL.match(s) and top != "init" and not s.startswith(b"default"):
            kind = "goto label"
        elif s.startswith(b"}"):
            kind = "closing brace"
        elif s.startswith((b"/*", b"//")):
            kind = "comment starting a line"
        elif s.startswith(b"{"):
            kind = "opening brace"
        elif CONTROL.match(prev_code):
            kind = "body of a brace-less if/for/while/else/do"
        elif top in ("init", "enum"):
            kind = "initialiser list or enum body"
        elif prev_code and not prev_code.endswith((b";", b"{", b"}", b":")) \
                and not prev_code.startswith((b"#", b"@")):
            kind = "statement continuation"
        elif top == "switch":
            kind = "statement under a case label"
        elif top == "extern":
            kind = "inside extern \"C\" {"
        elif top == "namespace":
            kind = "inside a namespace"
        elif top == "expression":
            kind = "in a { opened within a statement (anonymous class, lambda)"
        else:
            kind = "other"
        kinds.append(kind)
        shells.append(sum(k in ("namespace", "extern") for k in stack))
        openers.append(brace_lines[-1] if brace_lines else -1)

        # advance the state over this line
        is_directive = directive_cont or (not in_comment and not in_string
                                          and not in_text_block and s.startswith(b"#"))
        code = bytearray()
        code_start = 0      # where this line's part of the statement starts
        pos = 0
        n = len(line)
        while pos < n:
            if in_comment:
                e = line.find(b"*/", pos)
                if e < 0:
                    break
                in_comment = False
                pos = e + 2
                code += b" "
                continue
            if in_text_block:
                e = line.find(b'"""', pos)
                if e < 0:
                    break
                in_text_block = False
                pos = e + 3
                code += b'""'
                continue
            if in_string:
                m = STRING_REST.match(line, pos)
                if not m:
                    break
                in_string = False
                pos = m.end()
                code += b'""'
                continue
            m = TOKEN.search(line, pos)
            if not m:
                code += line[pos:]
                break
            code += line[pos:m.start()]
            t = m.group()
            pos = m.end()
            if t == b"/*":
                in_comment = True
            elif t == b"//":
                break
            elif t == b'"""' and lang == "java":
                in_text_block = True
            elif t in (b'"', b'"""'):
                mm = STRING_REST.match(line, m.start() + 1)
                if mm:
                    pos = mm.end()
                    code += b'""'
                else:
                    in_string = line.endswith(b"\\")
                    break
            elif t == b"'":
                if m.start() > 0 and line[m.start() - 1:m.start()].isalnum():
                    continue  # a digit separator (or a Java word in a comment)
                mm = CHAR_REST.match(line, pos)
                pos = mm.end() if mm else n
                code += b"''"
            elif is_directive:
                code += t
            elif t in (b"(", b"["):
                stack.append(t.decode())
                code += t
            elif t in (b")", b"]"):
                if stack and stack[-1] in ("(", "["):
                    stack.pop()
                code += t
            elif t == b";":
                code += t
                if not any(k in ("(", "[") for k in stack):
                    stmt = b""
                    code_start = len(code)
                    continue
            elif t == b"{":
                pre = (stmt + b" " + bytes(code[code_start:])).strip()
                stack.append(brace_kind(pre, stack))
                brace_lines.append(len(kinds) - 1)
                code += t
                stmt = b""
                code_start = len(code)
                continue
            elif t == b"}":
                while stack and stack[-1] in ("(", "["):
                    stack.pop()
                if stack:
                    stack.pop()
                if brace_lines:
                    brace_lines.pop()
                code += t
                stmt = b""
                code_start = len(code)
                continue
        if not is_directive:
            stmt = (stmt + b" " + bytes(code[code_start:]))[-400:]
        directive_cont = is_directive and line.endswith(b"\\")
        c = bytes(code).strip()
        if c and not is_directive:
            prev_code = c
        if len(stack) > 512:
            stack.clear()
            brace_lines.clear()
    return kinds, shells, openers


# ---------------------------------------------------------------- running

def measure(tools, projects, args):
    """results[tool][project] = {mode: Counts}; misses[project][mode] = [...]"""
    results = {t[0]: {} for t in tools}
    misses = {}
    scratch = tempfile.mkdtemp(prefix="restore-")
    try:
        for p in projects:
            originals = {}
            for f in p["files"]:
                with open(os.path.join(p["dir"], f), "rb") as fh:
                    originals[f] = fh.read()
            misses[p["name"]] = {m: [] for m in MODES}
            for label, kind, arg in tools:
                res = {}
                for mode in MODES:
                    root = os.path.join(scratch, f"{p['name']}-{label}-{mode}")
                    os.makedirs(root)
                    for f, data in originals.items():
                        dest = os.path.join(root, f)
                        os.makedirs(os.path.dirname(dest), exist_ok=True)
                        with open(dest, "wb") as fh:
                            fh.write(make_input(data, mode))
                    if kind == "zandrove":
                        timing = run_zandrove(arg, tool_help(arg), p, root, p["files"])
                    else:
                        timing = PEER_RUNNERS[kind](p, root, p["files"])
                    c = Counts()
                    c.time = timing
                    want = args.misses is not None and label == "zandrove" and mode != "doubled"
                    for f, data in originals.items():
                        with open(os.path.join(root, f), "rb") as fh:
                            out = fh.read()
                        if kind == "zandrove":
                            out = strip_header(out)
                        lst = [] if want else None
                        compare(data, out, c, lst)
                        if lst:
                            misses[p["name"]][mode].append((f, data, lst))
                    res[mode] = c
                    if not args.keep:
                        shutil.rmtree(root)
                    print(f"  {p['name']:<14} {label:<12} {mode:<9} "
                          f"{pct(c.exact, c.lines):>6} exact  {c.time.wall:7.2f} s",
                          file=sys.stderr)
                results[label][p["name"]] = res
    finally:
        if args.keep:
            print(f"restore.py: scratch kept in {scratch}", file=sys.stderr)
        else:
            shutil.rmtree(scratch, ignore_errors=True)
    return results, misses


DECIMALS = 1  # places of the percentages (--decimals)


def pct(a, b):
    return f"{100.0 * a / b:.{DECIMALS}f}" if b else "-"


def pooled(results, projects):
    rows = [(p["name"], [p]) for p in projects]
    for pool in ("C", "Java"):
        members = [p for p in projects if p["pool"] == pool]
        if members:
            rows.append((f"**{pool} pooled**", members))
    table = {}
    for label, per in results.items():
        for row, members in rows:
            agg = {m: Counts() for m in MODES}
            for p in members:
                for m in MODES:
                    agg[m].add(per[p["name"]][m])
            table[(label, row)] = agg
    return [r for r, _ in rows], table


def print_tables(tools, projects, results):
    rows, table = pooled(results, projects)
    labels = [t[0] for t in tools]
    measures = [
        ("restore: leading blanks stripped, % of lines put back exactly",
         lambda c: pct(c["restore"].exact, c["restore"].lines)),
        ("doubled: leading blanks written twice, % of lines put back exactly",
         lambda c: pct(c["doubled"].exact, c["doubled"].lines)),
        ("untouched files: % of lines whose indentation changes",
         lambda c: pct(c["untouched"].indent, c["untouched"].lines)),
        ("untouched files: % of lines whose other bytes change",
         lambda c: pct(c["untouched"].other, c["untouched"].lines)),
        ("wall time of the restore run, s",
         lambda c: f"{c['restore'].time.wall:.2f}"),
        ("CPU time (user + system) of the restore run, s",
         lambda c: f"{c['restore'].time.cpu:.2f}"),
        ("peak memory of one process, MiB (largest over the runs)",
         lambda c: f"{max(c[m].time.rss for m in MODES) / 1024:.1f}"),
    ]
    pools = [r for r in rows if r.startswith("**")] or rows
    print("| measure | " + " | ".join(labels) + " |")
    print("|---|" + "---|" * len(labels))
    for title, fn in measures[:4]:
        for r in pools:
            print(f"| {title} ({r.strip('*').replace(' pooled', '')}) | "
                  + " | ".join(fn(table[(l, r)]) for l in labels) + " |")
    for title, fn in measures[4:]:
        agg = {}
        for l in labels:
            a = {m: Counts() for m in MODES}
            for p in projects:
                for m in MODES:
                    a[m].add(results[l][p["name"]][m])
            agg[l] = a
        print(f"| {title}, the whole sample | "
              + " | ".join(fn(agg[l]) for l in labels) + " |")
    print()
    print("| project | lang | files | lines | indent | tabs | case labels |")
    print("|---|---|---|---|---|---|---|")
    for p in projects:
        c = results[labels[0]][p["name"]]["untouched"]
        print(f"| {p['name']} | {p['lang']} | {len(p['files'])} | {c.lines} | "
              f"{p['indent']} | {'tab ' + str(p['tab_width']) if p['tabs'] else 'no'} | "
              f"{p['case_labels']} |")
    print()
    for title, fn in measures:
        print(f"### {title}\n")
        print("| project | " + " | ".join(labels) + " |")
        print("|---|" + "---|" * len(labels))
        for r in rows:
            print(f"| {r} | " + " | ".join(fn(table[(l, r)]) for l in labels) + " |")
        print()


def print_misses(projects, misses, n_examples):
    """Zandrove's missed (or changed) lines by kind. A line moved by as much
    as the line holding the { of its block was moved counts under that
    line's kind (the last column says how many did)."""
    for p in projects:
        for mode, title in (("restore", "missed lines (restore)"),
                            ("untouched", "changed lines (untouched files)")):
            lst = misses[p["name"]][mode]
            kinds = collections.Counter()
            inherited = collections.Counter()
            examples = collections.defaultdict(list)
            total = 0
            for f, data, ms in lst:
                lk, shells, openers = line_kinds(data, p["lang"])
                orig, _ = split_lines(data)
                moved = {}      # line: (columns moved, its kind)
                for i, g in ms:
                    o = orig[i]
                    want = columns(o[:lead_len(o)], p["tab_width"])
                    got = None if g is None else columns(g[:lead_len(g)], p["tab_width"])
                    delta = None if got is None else got - want
                    k = lk[i]
                    j = openers[i]
                    own = True
                    if got == want:
                        k = "right column, other blanks (tabs and spaces)"
                    elif shells[i] and delta == shells[i] * p["indent"]:
                        k = "one level per namespace or extern \"C\" { around it"
                    elif j in moved and delta is not None and moved[j][0] == delta:
                        k = moved[j][1]
                        own = False
                    moved[i] = (delta, k)
                    kinds[k] += 1
                    if not own:
                        inherited[k] += 1
                    total += 1
                    if own and len(examples[k]) < n_examples:
                        text = o[lead_len(o):].decode("utf-8", "replace").rstrip()
                        examples[k].append(f"{f}:{i + 1}: want {want} got "
                                           f"{'-' if got is None else got}: {text[:90]}")
            print(f"### {p['name']}: zandrove's {title}: {total}\n")
            print("| kind | lines | share | of which moved with their block's { line |")
            print("|---|---|---|---|")
            for k, v in kinds.most_common():
                print(f"| {k} | {v} | {pct(v, total)}% | {inherited[k]} |")
            print()
            if n_examples:
                for k, _ in kinds.most_common():
                    print(f"{k}:")
                    for e in examples[k]:
                        print(f"    {e}")
                print()


def main():
    ap = argparse.ArgumentParser(
        description=__doc__.split("\n")[0],
        epilog=__doc__[__doc__.index("\n"):],
        formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("projects", nargs="+", metavar="PROJECT_DIR")
    ap.add_argument("--tool", required=True, help="the zandrove binary")
    ap.add_argument("--also", action="append", default=[], metavar="LABEL=PATH",
                    help="another zandrove build, in a column of its own")
    ap.add_argument("--peers", default="",
                    help="all, or a comma list of: " + ", ".join(PEERS))
    ap.add_argument("--limit", type=int, default=0, metavar="N",
                    help="measure N files per project (spread over the list)")
    ap.add_argument("--misses", type=int, nargs="?", const=3, default=None,
                    metavar="N", help="kinds of zandrove's misses, N examples each")
    ap.add_argument("--set", action="append", default=[], metavar="KEY=VALUE",
                    help="a setting for every project, over its .settings file")
    ap.add_argument("--keep", action="store_true", help="keep the scratch folder")
    ap.add_argument("--decimals", type=int, default=1, choices=range(0, 5),
                    metavar="N", help="places after the point in percentages (1)")
    args = ap.parse_args()
    global DECIMALS
    DECIMALS = args.decimals

    tools = [("zandrove", "zandrove", os.path.abspath(args.tool))]
    for a in args.also:
        if "=" not in a:
            ap.error("--also takes LABEL=PATH")
        label, path = a.split("=", 1)
        tools.append((label, "zandrove", os.path.abspath(path)))
    for t in tools:
        if not os.access(t[2], os.X_OK):
            ap.error(f"{t[2]}: not an executable")
    peers = PEERS if args.peers == "all" else [x for x in args.peers.split(",") if x]
    for peer in peers:
        if peer not in PEERS:
            ap.error(f"unknown peer {peer}")
        if not shutil.which(peer):
            ap.error(f"{peer} is not installed (apt-get install {peer})")
        tools.append((peer, peer, None))
    overrides = {}
    for kv in args.set:
        if "=" not in kv:
            ap.error("--set takes KEY=VALUE")
        k, v = kv.split("=", 1)
        overrides[k.strip()] = v.strip()
    projects = [read_project(d, args.limit, overrides) for d in args.projects]
    # an interrupted run still removes its scratch folder
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    signal.signal(signal.SIGHUP, lambda *_: sys.exit(129))
    results, misses = measure(tools, projects, args)
    print_tables(tools, projects, results)
    if args.misses is not None:
        print_misses(projects, misses, args.misses)


if __name__ == "__main__":
    main()
