#!/usr/bin/env python3
"""docs/design.md is one table of decisions, each row pinned by something
that fails when the decision is undone. Fails when the table is broken (a
row outside it, a line of text inside it, a row without three cells, a
second table, two rows pinned by the same cell: one decision written
twice, the older version left stale) or when a row's "Pinned by" cell names a GoogleTest that no
source under tests/ defines, a ctest that tests/CMakeLists.txt does not
register, or a file that is not there. A row that names no test must name
a script, a bench or a file, or say why no test can pin it.

    design_table_test.py [REPO_ROOT]
"""
import fnmatch
import os
import re
import sys

HEADER = ["Behaviour", "Why", "Pinned by"]

# Suite.Name, Prefix/Suite.Name or Prefix/Suite.Name/Param; `*` is a
# wildcard. Suites and names are PascalCase, which keeps file names such
# as bench/whole_run.sh out.
TEST_NAME = re.compile(
    r"(?<![\w/.])(?:([A-Z]\w*)/)?([A-Z]\w*)\.([A-Z*][\w*]*)(?:/([\w*]+))?(?![\w.])")
CTEST_NAME = re.compile(r"\bctest `([\w-]+)`")
PATH = re.compile(r"(?<![\w/.])((?:[\w.-]+/)+[\w.-]+\.\w+)")
NO_TEST = re.compile(r"\bno test\b|\bnone can\b|\bnever a test\b", re.IGNORECASE)

TEST_MACRO = re.compile(r"\b(TEST|TEST_F|TEST_P|TYPED_TEST|TYPED_TEST_P)\s*\(\s*(\w+)\s*,\s*(\w+)\s*\)")
INSTANTIATE = re.compile(r"\bINSTANTIATE_(?:TYPED_)?TEST_(?:SUITE|CASE)_P\s*\(\s*(\w+)\s*,\s*(\w+)\s*,")
ADD_TEST = re.compile(r"\badd_test\s*\(\s*NAME\s+([\w-]+)")


def split_cells(line):
    """The cells of a table row; None when the line is not framed by pipes."""
    line = line.rstrip()
    if not (line.startswith("|") and line.endswith("|") and len(line) > 1):
        return None
    cells, cell, i = [], "", 1
    body = line[1:-1]
    while i <= len(body):
        ch = body[i - 1]
        if ch == "\\" and i < len(body):
            cell += body[i - 1:i + 1]
            i += 2
            continue
        if ch == "|":
            cells.append(cell.strip())
            cell = ""
        else:
            cell += ch
        i += 1
    cells.append(cell.strip())
    return cells


def defined_tests(tests_dir):
    """{suite: (set of test names, set of instantiation prefixes or None)}"""
    names, prefixes, parameterised = {}, {}, set()
    for dirpath, _, files in os.walk(tests_dir):
        for f in files:
            if not f.endswith((".cpp", ".h", ".inl")):
                continue
            with open(os.path.join(dirpath, f), encoding="utf-8", errors="replace") as src:
                text = src.read()
            for macro, suite, name in TEST_MACRO.findall(text):
                names.setdefault(suite, set()).add(name)
                if macro in ("TEST_P", "TYPED_TEST_P"):
                    parameterised.add(suite)
            for prefix, suite in INSTANTIATE.findall(text):
                prefixes.setdefault(suite, set()).add(prefix)
    return names, prefixes, parameterised


def check_table(lines):
    """The table's rows as (line number, cells), and the problems found."""
    problems, rows = [], []
    starts = [n for n, l in enumerate(lines) if l.lstrip().startswith("|")]
    if not starts:
        return rows, ["no table"]
    first = starts[0]
    end = first
    while end < len(lines) and lines[end].lstrip().startswith("|"):
        end += 1
    outside = [n for n in starts if n >= end]
    if outside:
        problems.append("line %d: %d table lines outside the table (a second table?)"
                        % (outside[0] + 1, len(outside)))
    if end < len(lines) and lines[end].strip():
        problems.append("line %d: text straight after the table's last row" % (end + 1))
    header = split_cells(lines[first])
    if header != HEADER:
        problems.append("line %d: the header is not %s" % (first + 1, " | ".join(HEADER)))
    sep = split_cells(lines[first + 1]) if first + 1 < end else None
    if not sep or len(sep) != 3 or not all(re.fullmatch(r":?-{3,}:?", c) for c in sep):
        problems.append("line %d: no |---|---|---| line under the header" % (first + 2))
    for n in range(first + 2, end):
        cells = split_cells(lines[n])
        if cells is None or len(cells) != 3:
            problems.append("line %d: a row without exactly three cells" % (n + 1))
            continue
        if not all(cells):
            problems.append("line %d: a row with an empty cell" % (n + 1))
            continue
        rows.append((n + 1, cells))
    return rows, problems


def check_pins(rows, root):
    names, prefixes, parameterised = defined_tests(os.path.join(root, "tests"))
    with open(os.path.join(root, "tests", "CMakeLists.txt"), encoding="utf-8") as cm:
        ctests = set(ADD_TEST.findall(cm.read()))
    problems = []
    first_row_of_pin = {}
    for n, cells in rows:
        pin = cells[2]
        if pin in first_row_of_pin:
            problems.append("line %d: pinned exactly as line %d (the same decision twice?)"
                            % (n, first_row_of_pin[pin]))
        first_row_of_pin.setdefault(pin, n)
        found_test = False
        for m in TEST_NAME.finditer(pin):
            prefix, suite, pattern, _param = m.groups()
            found_test = True
            if suite not in names:
                problems.append("line %d: no test suite %s (%s)" % (n, suite, m.group(0)))
                continue
            if not fnmatch.filter(names[suite], pattern):
                problems.append("line %d: no test %s.%s" % (n, suite, pattern))
            if prefix is not None and prefix not in prefixes.get(suite, set()):
                problems.append("line %d: %s is not instantiated as %s" % (n, suite, prefix))
            if prefix is None and suite in parameterised:
                problems.append("line %d: %s is parameterised: name it as %s/%s.%s"
                                % (n, suite, "/".join(sorted(prefixes.get(suite, {"Prefix"}))),
                                   suite, pattern))
        spans = TEST_NAME.sub("", pin)
        named_file = False
        for path in PATH.findall(spans):
            named_file = True
            if not os.path.exists(os.path.join(root, path)):
                problems.append("line %d: no file %s" % (n, path))
        named_ctest = False
        for name in CTEST_NAME.findall(pin):
            named_ctest = True
            if name not in ctests:
                problems.append("line %d: no ctest %s in tests/CMakeLists.txt" % (n, name))
        if not (found_test or named_file or named_ctest or NO_TEST.search(pin)):
            problems.append("line %d: the row names no test, script or bench, nor why none" % n)
    return problems


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "..")
    path = os.path.join(root, "docs", "design.md")
    with open(path, encoding="utf-8") as doc:
        lines = doc.read().split("\n")
    rows, problems = check_table(lines)
    problems += check_pins(rows, root)
    for p in problems:
        print("design.md " + p)
    if problems:
        return 1
    print("design.md: one table, %d rows, each pinned" % len(rows))
    return 0


if __name__ == "__main__":
    sys.exit(main())
