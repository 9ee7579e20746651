"""The package's Python modules import each other in no circle: counting the imports
inside functions, which only hide a circle until the function first runs."""

import ast
from pathlib import Path

import nivola
import zandoro

PACKAGES = {name: Path(package.__file__).parent for name, package in
            (("zandoro", zandoro), ("nivola", nivola))}


def _modules():
    """{dotted name: source file} of the installed packages' Python modules."""
    found = {}
    for name, folder in PACKAGES.items():
        for file in folder.rglob("*.py"):
            parts = [name, *file.relative_to(folder).with_suffix("").parts]
            if parts[-1] == "__init__":
                parts.pop()
            found[".".join(parts)] = file
    return found


def _imports(module, file, modules):
    """The modules of ``modules`` that ``module`` imports anywhere in its source,
    except the packages that contain it (their import comes first anyway)."""
    package = module if file.name == "__init__.py" else module.rpartition(".")[0]
    named = set()
    for node in ast.walk(ast.parse(file.read_text(encoding="utf-8"))):
        if isinstance(node, ast.Import):
            named.update(alias.name for alias in node.names)
        elif isinstance(node, ast.ImportFrom):
            base = node.module or ""
            if node.level:
                base = ".".join(package.split(".")[:len(package.split(".")) - node.level + 1] + ([base] if base else []))
            named.update(f"{base}.{alias.name}" if f"{base}.{alias.name}" in modules else base
                         for alias in node.names)
    found = set()
    for name in named:
        while name and name not in modules:
            name = name.rpartition(".")[0]
        if name and name != module and not module.startswith(name + "."):
            found.add(name)
    return found


def _circles(graph):
    """The strongly connected groups of more than one module (Tarjan's algorithm)."""
    index, low, stack, on_stack, circles = {}, {}, [], set(), []

    def visit(node):
        index[node] = low[node] = len(index)
        stack.append(node)
        on_stack.add(node)
        for other in graph[node]:
            if other not in index:
                visit(other)
                low[node] = min(low[node], low[other])
            elif other in on_stack:
                low[node] = min(low[node], index[other])
        if low[node] == index[node]:
            group = []
            while True:
                other = stack.pop()
                on_stack.discard(other)
                group.append(other)
                if other == node:
                    break
            if len(group) > 1:
                circles.append(sorted(group))

    for node in graph:
        if node not in index:
            visit(node)
    return circles


def test_no_python_modules_of_the_package_import_each_other_in_a_circle():
    modules = _modules()
    assert "zandoro.helper.closing" in modules and "zandoro.helper.tabsection" in modules
    graph = {module: _imports(module, file, modules) for module, file in modules.items()}
    assert "zandoro.helper.closing" in graph["zandoro.helper.tabsection"]  # the reader sees imports
    assert _circles(graph) == []


def test_the_options_import_nothing_of_the_package():
    """zandoro.config is read by every layer: an import of it from a helper ran back up the structure."""
    modules = _modules()
    assert _imports("zandoro.config", modules["zandoro.config"], modules) == set()
