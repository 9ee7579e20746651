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


def _is_submodule(file, name):
    """Whether ``name`` is a module of the package whose ``__init__.py`` is ``file``: a Python
    file, a folder or a native extension of that name."""
    return file.name == "__init__.py" and any(
        found.name == name or found.name.startswith(f"{name}.") for found in file.parent.iterdir())


def _private_names_imported(module, file, modules):
    """The names starting with an underscore that ``module`` imports from another module of
    the packages (a module's private helpers are its own; a private submodule, such as a
    native extension, is imported as a module and is not counted)."""
    package = module if file.name == "__init__.py" else module.rpartition(".")[0]
    found = []
    for node in ast.walk(ast.parse(file.read_text(encoding="utf-8"))):
        if not isinstance(node, ast.ImportFrom):
            continue
        base = node.module or ""
        if node.level:
            base = ".".join(package.split(".")[:len(package.split(".")) - node.level + 1] + ([base] if base else []))
        if base not in modules or base == module:
            continue
        for alias in node.names:
            name = alias.name
            if name.startswith("_") and not name.startswith("__") and not _is_submodule(modules[base], name):
                found.append(f"{base}.{name}")
    return found


def test_no_module_of_the_package_imports_another_modules_private_name():
    modules = _modules()
    imported = {module: _private_names_imported(module, file, modules) for module, file in modules.items()}
    assert {module: names for module, names in imported.items() if names} == {}
