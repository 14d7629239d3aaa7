#!/usr/bin/env python3
"""Fails on an #include against the layer order of README.md ("Layers").

Reads every #include "<folder>/..." and #include <Q...> of src/ and standin/ and checks it against the two
tables of that section. Prints one line per offending include and exits 1 when there is any.
"""
import pathlib
import re
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
VIEWS = "views"


def names(cell):
    return re.findall(r"`([^`]+)`", cell)


def table_rows(text, first_header):
    """The body rows (lists of cells) of the markdown table whose first header cell is `first_header`."""
    lines = text.splitlines()
    for i, line in enumerate(lines):
        cells = [c.strip() for c in line.strip().strip("|").split("|")]
        if line.startswith("|") and cells[0] == first_header:
            rows = []
            for body in lines[i + 2:]:
                if not body.startswith("|"):
                    break
                rows.append([c.strip() for c in body.strip().strip("|").split("|")])
            return rows
    sys.exit(f"check-layers: README.md has no table headed '{first_header}'")


def read_rules():
    text = (ROOT / "README.md").read_text(encoding="utf-8")
    section = text.split("## Layers", 1)
    if len(section) < 2:
        sys.exit("check-layers: README.md has no '## Layers' section")
    text = section[1].split("\n## ", 1)[0]
    layer_of = {}   # unit -> layer index
    within = {}     # unit -> units of its own layer it may include
    view_layer = None
    for index, row in enumerate(table_rows(text, "Layer")):
        title, folders, also = row[0], names(row[1]), row[2] if len(row) > 2 else ""
        if title.startswith(VIEWS):
            view_layer = index
        for folder in folders:
            layer_of[folder] = index
            within.setdefault(folder, set())
        for clause in filter(None, (c.strip() for c in also.split(";"))):
            left, _, right = clause.partition("→")
            for unit in names(left):
                within.setdefault(unit, set()).update(names(right))
    beside = {}       # unit -> units it may include
    included_by = {}  # unit -> units (of the layers) that may include it
    for row in table_rows(text, "Beside"):
        unit = names(row[0])[0]
        beside[unit] = set(names(row[1]))
        included_by[unit] = set(names(row[2])) if len(row) > 2 else set()
    if view_layer is None:
        sys.exit("check-layers: the layer table has no views row")
    return layer_of, within, beside, included_by, view_layer


def unit_of(path, layer_of, view_layer):
    """The unit of a path relative to src/ (or of an include path): its folder, `<folder>/ui` for the panels
    of a folder below the views (a folder at or above the views keeps its `ui/` to itself), `platform/sim` for
    the simulated Mac."""
    parts = path.split("/")
    if len(parts) < 2:
        return None
    if parts[:2] == ["platform", "sim"]:
        return "platform/sim"
    own = layer_of.get(parts[0])
    if "ui" in parts[1:-1] and (own is None or own < view_layer):
        return parts[0] + "/ui"
    return parts[0]


def main():
    layer_of, within, beside, included_by, view_layer = read_rules()

    def layer(unit):
        if unit in layer_of:
            return layer_of[unit]
        if unit.endswith("/ui") and "<folder>/ui" in layer_of:
            return layer_of["<folder>/ui"]
        return None

    def allowed_within(unit):
        if unit in within:
            return within[unit]
        return within.get("<folder>/ui" if unit.endswith("/ui") else unit, set())

    def may_include(source, target):
        if source == target:
            return True
        if source in beside:
            return target in beside[source]
        if target in beside:
            return source in included_by[target]
        ls, lt = layer(source), layer(target)
        if ls is None or lt is None:
            return False
        if lt < ls:
            return True
        if lt > ls:
            return False
        allowed = allowed_within(source)
        # `<folder>/ui` stands for the panels that have no row of their own.
        return target in allowed or (target.endswith("/ui") and target not in layer_of and "<folder>/ui" in allowed)

    problems = []
    files = [p for p in (ROOT / "src").rglob("*") if p.suffix in (".h", ".cpp")]
    files += [p for p in (ROOT / "standin").rglob("*") if p.suffix in (".h", ".cpp")]
    for path in sorted(files):
        relative = path.relative_to(ROOT).as_posix()
        if relative.startswith("src/"):
            inner = relative[len("src/"):]
            if "/" not in inner:
                continue  # the composition root (main.cpp) may include anything
            source = unit_of(inner, layer_of, view_layer)
        else:
            source = "standin"
        if layer(source) is None and source not in beside:
            problems.append(f"{relative}: folder '{source}' has no row in README.md's layer table")
            continue
        for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
            qt = re.match(r'\s*#\s*include\s*<(Q[A-Za-z]*)[/>]', line)
            if qt and (layer(source) is None or layer(source) < view_layer):
                problems.append(f"{relative}:{number}: Qt ({qt.group(1)}) below the views")
                continue
            quoted = re.match(r'\s*#\s*include\s*"([^"]+)"', line)
            if not quoted or "/" not in quoted.group(1):
                continue
            target = unit_of(quoted.group(1), layer_of, view_layer)
            if layer(target) is None and target not in beside:
                problems.append(f"{relative}:{number}: includes '{quoted.group(1)}' of an unknown folder")
            elif not may_include(source, target):
                problems.append(f"{relative}:{number}: {source} may not include {target} ('{quoted.group(1)}')")
    for problem in problems:
        print(problem)
    if problems:
        print(f"check-layers: {len(problems)} include(s) against the layer order of README.md", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
