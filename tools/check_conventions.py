#!/usr/bin/env python3
"""Checks the source tree for known compiler and library traps and for the
library boundaries the folders stand for.

    tools/check_conventions.py [--root DIR]   report violations, exit 1 if any
    tools/check_conventions.py --self-test    plant each hazard, check it is seen

Each violation is printed as `file:line: message`. Plain python3, no modules
beyond the standard library: CI runs it before the build.
"""

import argparse
import os
import re
import sys
import tempfile
import textwrap

# Each rule: the message printed, with the reason it exists.
RULES = {
    "co_await-assign-in-try":
        "assignment of a co_await result inside a try block: g++ 12 leaks the argument and result "
        "temporaries there; declare it with an initialiser (auto task = f(...); T x = co_await std::move(task);)",
    "one-shot-signal-wait":
        "one-shot signal wait qCoro(obj, &Class::signal): QCoro 0.8 resumes into a destroyed waiter "
        "when the signal fires twice in one turn; use nextEmission() from core/signal_wait.h",
    "widgets-in-core":
        "src/core is korvane_core, which never links Qt Widgets nor the App library",
    "public-underscore-member":
        "public member named with a leading underscore: access control, not a name prefix, says "
        "what is private; give it a plain name or make it private",
}

SOURCE_EXTENSIONS = (".h", ".hpp", ".cpp", ".cc", ".cxx")
HEADER_EXTENSIONS = (".h", ".hpp")

QT_INCLUDE_DIRS = ["/usr/include/x86_64-linux-gnu/qt6", "/usr/include/aarch64-linux-gnu/qt6", "/usr/include/qt6"]

# Used when no QtWidgets include folder is installed.
FALLBACK_WIDGET_HEADERS = """
QAbstractButton QAbstractItemView QAbstractScrollArea QAbstractSlider QAbstractSpinBox QApplication
QBoxLayout QButtonGroup QCheckBox QColorDialog QComboBox QDialog QDialogButtonBox QDockWidget
QDoubleSpinBox QFileDialog QFormLayout QFrame QGraphicsView QGridLayout QGroupBox QHBoxLayout
QHeaderView QInputDialog QLabel QLayout QLineEdit QListView QListWidget QMainWindow QMenu QMenuBar
QMessageBox QPlainTextEdit QProgressBar QProgressDialog QPushButton QRadioButton QScrollArea
QScrollBar QSizePolicy QSlider QSpinBox QSplitter QStackedLayout QStackedWidget QStatusBar QStyle
QStyleOption QTabBar QTabWidget QTableView QTableWidget QTextEdit QToolBar QToolButton QTreeView
QTreeWidget QVBoxLayout QWidget QtWidgets
""".split()


# ---------------------------------------------------------------- source text

def strip_code(text):
    """The text with comments, string and character literals blanked out.
    Offsets and line breaks stay where they were."""
    out = list(text)
    i, n = 0, len(text)

    def blank(a, b):
        for k in range(a, b):
            if out[k] != "\n":
                out[k] = " "

    while i < n:
        c = text[i]
        if c == "/" and text.startswith("//", i):
            j = text.find("\n", i)
            j = n if j < 0 else j
            blank(i, j)
            i = j
        elif c == "/" and text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            blank(i, j)
            i = j
        elif c == '"':
            raw = re.search(r'(?:^|[^\w])(?:u8|u|U|L)?R$', text[max(0, i - 4):i])
            if raw:
                m = re.match(r'"([^(\s"\\]{0,16})\(', text[i:])
                if m:
                    end = text.find(")" + m.group(1) + '"', i)
                    end = n if end < 0 else end + len(m.group(1)) + 2
                    blank(i + 1, end - 1)
                    i = end
                    continue
            j = i + 1
            while j < n and text[j] != '"' and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            blank(i + 1, min(j, n))
            i = j + 1
        elif c == "'":
            # A digit separator (1'000) is not a literal.
            if i > 0 and text[i - 1].isalnum() and re.search(r"\b\d[\w']*$", text[max(0, i - 40):i]):
                i += 1
                continue
            j = i + 1
            while j < n and text[j] != "'" and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            blank(i + 1, min(j, n))
            i = j + 1
        else:
            i += 1
    return "".join(out)


class Source:
    def __init__(self, path, display, text):
        self.path = path
        self.display = display
        self.text = text
        self.code = strip_code(text)
        self._line_starts = [0] + [m.end() for m in re.finditer("\n", text)]

    def line_of(self, offset):
        lo, hi = 0, len(self._line_starts) - 1
        while lo < hi:
            mid = (lo + hi + 1) // 2
            if self._line_starts[mid] <= offset:
                lo = mid
            else:
                hi = mid - 1
        return lo + 1


def matching_brace(code, open_at):
    depth = 0
    for k in range(open_at, len(code)):
        if code[k] == "{":
            depth += 1
        elif code[k] == "}":
            depth -= 1
            if depth == 0:
                return k
    return len(code)


# ---------------------------------------------------------------- rule: co_await assigned inside try

DECLARATION = re.compile(
    r"^(?:(?:const|constexpr|static|volatile|thread_local|mutable)\s+)*"
    r"(?:auto\s*[&*]*\s*\[[^\]]*\]"                         # structured binding
    r"|[\w:]+(?:\s*<.*>)?(?:\s+const\b)?(?:\s*[*&]+\s*|\s+)(?:const\s+)?\w+)$", re.S)
CONTROL_PREFIX = re.compile(r"^\s*(?:else\b|do\b|(?:case\b[^:]*|default|\w+)\s*:(?!:))")
CONTROL_PAREN = re.compile(r"^\s*(?:if|while|for|switch)\s*(?:constexpr\s*)?\(")
PLAIN_AWAITED = re.compile(r"^\s*(?:std::move\s*\(\s*[\w.:>\-]+\s*\)|[\w.:>\-]+)\s*$", re.S)


def strip_control(prefix):
    while True:
        m = CONTROL_PAREN.match(prefix)
        if m:
            depth, k = 1, m.end()
            while k < len(prefix) and depth:
                depth += {"(": 1, ")": -1}.get(prefix[k], 0)
                k += 1
            prefix = prefix[k:]
            continue
        m = CONTROL_PREFIX.match(prefix)
        if m and m.end() < len(prefix):
            prefix = prefix[m.end():]
            continue
        return prefix


def statement_start(code, pos):
    depth = 0
    k = pos - 1
    while k >= 0:
        c = code[k]
        if c == ")":
            depth += 1
        elif c == "(":
            if depth == 0:
                return k + 1
            depth -= 1
        elif c in ";{}" and depth == 0:
            return k + 1
        k -= 1
    return 0


def awaited_expression(code, pos):
    depth = 0
    k = pos
    while k < len(code):
        c = code[k]
        if c in "([{":
            depth += 1
        elif c in ")]}":
            if depth == 0:
                break
            depth -= 1
        elif c in ";," and depth == 0:
            break
        k += 1
    return code[pos:k]


def check_co_await_in_try(src):
    code = src.code
    tries = []
    for m in re.finditer(r"\btry\s*\{", code):
        open_at = m.end() - 1
        tries.append((open_at, matching_brace(code, open_at)))
    if not tries:
        return []
    found = []
    for m in re.finditer(r"\bco_await\b", code):
        pos = m.start()
        if not any(a < pos < b for a, b in tries):
            continue
        prefix = code[statement_start(code, pos):pos].rstrip()
        assign = re.search(r"(?:<<|>>|[-+*/%&|^])?=$", prefix)
        if not assign or re.search(r"[=!<>]=$", prefix) and not re.search(r"(?:<<|>>)=$", prefix):
            continue
        lhs = strip_control(prefix[:assign.start()]).strip()
        if not lhs or (assign.group(0) == "=" and DECLARATION.match(lhs)):
            continue
        if PLAIN_AWAITED.match(awaited_expression(code, m.end())):
            continue  # an awaitable already built: no call temporaries
        found.append((src.line_of(pos), "co_await-assign-in-try"))
    return found


# ---------------------------------------------------------------- rule: one-shot signal waits

ONE_SHOT_WAIT = re.compile(r"\bqCoro\s*\(\s*[^,();]+(?:\([^()]*\))?\s*,\s*&\s*[\w:]+::\w+")


def check_one_shot_waits(src):
    return [(src.line_of(m.start()), "one-shot-signal-wait") for m in ONE_SHOT_WAIT.finditer(src.code)]


# ---------------------------------------------------------------- rule: widgets in core

def widget_headers():
    for base in QT_INCLUDE_DIRS:
        widgets = os.path.join(base, "QtWidgets")
        if os.path.isdir(widgets):
            names = set(os.listdir(widgets))
            # Qt keeps a few compatibility headers there that forward to Gui or Core.
            for other in ("QtGui", "QtCore"):
                if os.path.isdir(os.path.join(base, other)):
                    names -= set(os.listdir(os.path.join(base, other)))
            names.add("QtWidgets")
            return names
    return set(FALLBACK_WIDGET_HEADERS) | {h.lower() + ".h" for h in FALLBACK_WIDGET_HEADERS}


INCLUDE = re.compile(r'^[ \t]*#[ \t]*include[ \t]*[<"]([^>"]+)[>"]', re.M)


def check_core_includes(src, widgets):
    found = []
    for m in INCLUDE.finditer(src.text):
        if src.code[m.start():m.start() + 1] != src.text[m.start():m.start() + 1]:
            continue  # commented out
        name = m.group(1).strip()
        parts = name.replace("\\", "/").split("/")
        if (parts[0] == "QtWidgets" or (len(parts) == 1 and name in widgets)
                or re.match(r"^(?:\.\./)*app/", name)):
            found.append((src.line_of(m.start()), "widgets-in-core"))
    return found


# ---------------------------------------------------------------- rule: public underscore members

CLASS_HEAD = re.compile(r"(?:^|[^\w])(?<!enum\s)(class|struct|union)\s+(?:\[\[[^\]]*\]\]\s*)?"
                        r"(?:[A-Z_][A-Z0-9_]*\s+)?(\w+)?[^;(){}]*$", re.S)
ACCESS = re.compile(r"\b(?:(public|protected|private)(?:\s+(?:Q_SLOTS|slots))?|(signals|Q_SIGNALS))\s*:(?!:)")
LEADING_MACRO = re.compile(r"^\s*(?:Q_[A-Z_]+|[A-Z][A-Z0-9_]{2,})\s*(?:\([^()]*(?:\([^()]*\)[^()]*)*\))?(?=\s)")


def declared_name(statement):
    """The name a class-level declaration introduces, with its offset, or None."""
    while True:
        m = LEADING_MACRO.match(statement)
        if not m or not m.group(0).strip():
            break
        statement = " " * m.end() + statement[m.end():]
    stripped = statement.strip()
    if not stripped or re.match(r"(?:friend|using|typedef|static_assert|template\s*<[^{]*\bfriend)\b", stripped):
        return None
    m = re.match(r"\s*template\s*<", statement)
    start = 0
    if m:
        depth, k = 1, m.end()
        while k < len(statement) and depth:
            depth += {"<": 1, ">": -1}.get(statement[k], 0)
            k += 1
        start = k
    paren = angle = 0
    last_ident = None
    for im in re.finditer(r"\boperator\b\s*(?:\(\)|[^\s(]+)|\w+|::|\S", statement[start:]):
        tok = im.group(0)
        at = start + im.start()
        if tok == "(":
            if paren == 0 and angle == 0 and last_ident is not None:
                return last_ident
            paren += 1
        elif tok == ")":
            paren -= 1
        elif tok == "<" and paren == 0:
            angle += 1
        elif tok == ">" and paren == 0 and angle > 0:
            angle -= 1
        elif paren == 0 and angle == 0 and tok in ("=", "[", ":") and last_ident is not None:
            return last_ident
        elif paren == 0 and angle == 0 and re.match(r"^[A-Za-z_]\w*$", tok):
            last_ident = (tok, at)
        elif paren == 0 and angle == 0 and tok not in ("*", "&", "~", ","):
            if not tok.startswith("operator"):
                last_ident = None if tok in (",",) else last_ident
    return last_ident


def check_public_underscores(src):
    code = src.code
    found = []
    # Each scope: [kind, access, public_so_far]; kind is "class" or "other".
    stack = [["other", None, True]]
    stmt_start = 0

    def at_class():
        return stack[-1][0] == "class"

    def visit(stmt_from, stmt_to):
        top = stack[-1]
        part = code[stmt_from:stmt_to]
        offset = stmt_from
        for am in ACCESS.finditer(part):
            top[1] = "public" if am.group(2) else am.group(1)
            offset = stmt_from + am.end()
        if top[1] != "public" or not top[2]:
            return
        result = declared_name(code[offset:stmt_to])
        if result and result[0].startswith("_"):
            found.append((src.line_of(offset + result[1]), "public-underscore-member"))

    for k, c in enumerate(code):
        if c == "{":
            head = CLASS_HEAD.search(code[stmt_start:k])
            if head and not re.search(r"\benum\s+$", code[stmt_start:stmt_start + head.start(1)]):
                if at_class():
                    visit(stmt_start, stmt_start + head.start(1))
                public_here = stack[-1][2] and (not at_class() or stack[-1][1] == "public")
                stack.append(["class", "private" if head.group(1) == "class" else "public", public_here])
            else:
                if at_class():
                    visit(stmt_start, k)
                # A namespace keeps what it is in; a body or initialiser in a class hides its contents.
                stack.append(["other", None, stack[-1][2] and not at_class()])
            stmt_start = k + 1
        elif c == "}":
            if at_class():
                visit(stmt_start, k)
            if len(stack) > 1:
                stack.pop()
            stmt_start = k + 1
        elif c == ";":
            if at_class():
                visit(stmt_start, k)
            stmt_start = k + 1
    return found


# ---------------------------------------------------------------- driver

def source_files(root):
    src_root = os.path.join(root, "src")
    for folder, dirs, files in os.walk(src_root):
        dirs.sort()
        for name in sorted(files):
            if name.endswith(SOURCE_EXTENSIONS):
                yield os.path.join(folder, name)


def check_tree(root):
    widgets = widget_headers()
    violations = []
    for path in source_files(root):
        rel = os.path.relpath(path, root).replace(os.sep, "/")
        with open(path, encoding="utf-8", errors="replace") as f:
            src = Source(path, rel, f.read())
        found = check_co_await_in_try(src) + check_one_shot_waits(src)
        if rel.startswith("src/core/"):
            found += check_core_includes(src, widgets)
        if rel.endswith(HEADER_EXTENSIONS):
            found += check_public_underscores(src)
        violations += [(rel, line, rule) for line, rule in found]
    return sorted(set(violations))


def report(violations, out=sys.stdout):
    for rel, line, rule in violations:
        print(f"{rel}:{line}: {RULES[rule]}", file=out)


# ---------------------------------------------------------------- self-test

# Each planted file: path, text. A line ending in `// HAZARD rule` must be
# reported with that rule; every other line must stay quiet.
PLANTED = {
    "src/core/effect/planted_await.cpp": r'''
        QCoro::Task<> Page::load(QString path) {
          MediaResource resource;
          std::optional<QString> chosen;
          try {
            resource = co_await loadImage(path);  // HAZARD co_await-assign-in-try
            MediaResource fine = co_await loadImage(path);
            const std::optional<QString> alsoFine = co_await openDialog(false, path);
            auto [a, b] = co_await pair(path);
            if (!chosen) chosen = co_await openDialog(true);  // HAZARD co_await-assign-in-try
            self->count += co_await countFrames(path);  // HAZARD co_await-assign-in-try
            result.scene.backgroundId =
                co_await loadBackground(path,  // HAZARD co_await-assign-in-try
                                        1);
            resource = co_await std::move(loading);
            resource = co_await loading;
            co_await runTool(path);
            bool same = (chosen == co_await openDialog(true));
            // resource = co_await loadImage(path); in a comment
            const char* text = "x = co_await f(y) inside a string";
            if (x) {
              nested = co_await deeper(path, 2);  // HAZARD co_await-assign-in-try
            }
          } catch (...) {
            resource = co_await loadImage(path);
          }
          resource = co_await loadImage(path);
          try { chosen = co_await openDialog(  // HAZARD co_await-assign-in-try
                    false); } catch (...) {}
        }
        ''',
    "src/app/effect/planted_wait.cpp": r'''
        QCoro::Task<int> ask(QMessageBox* box) {
          co_await qCoro(box, &QDialog::finished);  // HAZARD one-shot-signal-wait
          auto waiting = qCoro(box.data(), &QMessageBox::buttonClicked, std::chrono::seconds(1));  // HAZARD one-shot-signal-wait
          const auto result = co_await QCoro::qCoro(box,  // HAZARD one-shot-signal-wait
              &QDialog::finished);
          auto process = qCoro(process);
          auto listener = qCoroSignalListener(box, &QDialog::finished);
          // co_await qCoro(box, &QDialog::finished); in a comment
          co_return 0;
        }
        ''',
    "src/core/services/planted_include.cpp": r'''
        #include "core/services/planted_include.h"
        #include <QImage>
        #include <QPainter>
        #include <QAction>
        #include <QWidget>  // HAZARD widgets-in-core
        #include <QtWidgets/QLabel>  // HAZARD widgets-in-core
        #include <QtWidgets>  // HAZARD widgets-in-core
        #include <QMessageBox>  // HAZARD widgets-in-core
        #include "app/widgets/controls.h"  // HAZARD widgets-in-core
        // #include <QPushButton>
        #include "core/effect/app_model.h"
        ''',
    "src/app/widgets/planted_include_ok.cpp": r'''
        #include <QWidget>
        #include "app/widgets/controls.h"
        ''',
    "src/core/effect/planted_members.h": r'''
        #pragma once
        #include <QObject>
        namespace korvane {
        class Planted : public QObject {
          Q_OBJECT
          Q_PROPERTY(int value READ value)
          int _hiddenByDefault = 0;
         public:
          Planted();
          void _refresh();  // HAZARD public-underscore-member
          static int _parse(const QString& text);  // HAZARD public-underscore-member
          QCoro::Task<std::optional<QString>> _pick(QString start);  // HAZARD public-underscore-member
          int value() const { return _value + _other(); }
          std::function<void(int)> _onDone;  // HAZARD public-underscore-member
          QString _label{QStringLiteral("x")};  // HAZARD public-underscore-member
          bool operator==(const Planted& other) const = default;
         signals:
          void _changed();  // HAZARD public-underscore-member
         private slots:
          void _privateSlot();
         protected:
          int _protected = 0;
         private:
          struct Run {
            int _insidePrivate = 0;
          };
          int _value = 0;
          int _other() const;
         public:
          struct Row {
            int _field = 0;  // HAZARD public-underscore-member
           private:
            int _quiet = 0;
          };
          enum class Kind { _A, _B };
        };
        struct Plain {
          int _x;  // HAZARD public-underscore-member
        };
        QString _freeFunction();
        }  // namespace korvane
        ''',
}


def self_test():
    failures = []
    with tempfile.TemporaryDirectory() as root:
        expected = set()
        for rel, text in PLANTED.items():
            text = textwrap.dedent(text).lstrip("\n")
            path = os.path.join(root, rel)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w", encoding="utf-8") as f:
                f.write(text)
            for number, line in enumerate(text.splitlines(), 1):
                m = re.search(r"// HAZARD ([\w-]+)", line)
                if m:
                    expected.add((rel, number, m.group(1)))
        seen = set(check_tree(root))
        for item in sorted(expected - seen):
            failures.append("not reported: %s:%d (%s)" % item)
        for item in sorted(seen - expected):
            failures.append("reported but fine: %s:%d (%s)" % item)
        rules_planted = {rule for _, _, rule in expected}
        for rule in RULES:
            if rule not in rules_planted:
                failures.append("no planted hazard for rule " + rule)
    for failure in failures:
        print("self-test: " + failure, file=sys.stderr)
    if failures:
        return 1
    print("self-test: %d planted hazards reported, no false reports" % len(expected))
    return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--root", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
    parser.add_argument("--self-test", action="store_true", help="check that every rule still finds its hazard")
    args = parser.parse_args()
    if args.self_test:
        return self_test()
    violations = check_tree(os.path.abspath(args.root))
    report(violations)
    if violations:
        print("%d convention violation(s)" % len(violations), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
