"""The licence of the plotly whose figure widget module the JupyterLab extension
ships (cmake/ZandoroFrontend.cmake runs this with the build's Python).

    python plotly_licence.py describe FOLDER
        writes FOLDER/plotly-LICENSE.txt (the licence file of the installed plotly's
        distribution) and FOLDER/plotly-licence.json (its entry for the extension's
        third-party licence list: name, versionInfo, licenseId, extractedText), each
        only when its content changed, so that an unchanged build stays a no-op; exits
        with 1 when plotly is not installed or its distribution carries no licence
        file (the extension then ships no copy of plotly's module).

    python plotly_licence.py add LIST ENTRY
        puts the entry of the JSON file ENTRY into the third-party licence list LIST
        (static/third-party-licenses.json of the built extension), replacing an
        entry of the same name; an empty entry ({}: no plotly shipped) adds nothing.
"""

import json
import sys
from importlib.metadata import PackageNotFoundError, distribution
from pathlib import Path

_LICENCE_NAMES = ("LICENSE", "LICENCE", "COPYING")


def _licence_file(dist):
    """The licence file of ``dist``: a License-File of its metadata (in the
    dist-info's ``licenses/`` folder, or beside the metadata in older layouts), else
    a file of its record whose name says it is one."""
    candidates = []
    for name in dist.metadata.get_all("License-File") or ():
        candidates += [f"licenses/{name}", name]
    for relative in candidates:
        text = dist.read_text(relative)
        if text:
            return text
    for file in dist.files or ():
        parts = Path(str(file)).parts
        if len(parts) >= 2 and parts[0].endswith(".dist-info") and file.name.upper().startswith(_LICENCE_NAMES):
            return file.read_text(encoding="utf-8")
    return None


def _write_if_changed(path: Path, text: str):
    if not path.exists() or path.read_text(encoding="utf-8") != text:
        path.write_text(text, encoding="utf-8")


def describe(folder: Path) -> int:
    try:
        dist = distribution("plotly")
    except PackageNotFoundError:
        print("plotly is not installed", file=sys.stderr)
        return 1
    text = _licence_file(dist)
    if not text:
        print(f"the distribution of plotly {dist.version} carries no licence file", file=sys.stderr)
        return 1
    licence = dist.metadata.get("License-Expression") or dist.metadata.get("License") or ""
    entry = {"name": "plotly", "versionInfo": dist.version, "licenseId": licence.strip(), "extractedText": text}
    folder.mkdir(parents=True, exist_ok=True)
    _write_if_changed(folder / "plotly-LICENSE.txt", text)
    _write_if_changed(folder / "plotly-licence.json", json.dumps(entry, indent=2) + "\n")
    return 0


def add(listing: Path, entry_file: Path) -> int:
    entry = json.loads(entry_file.read_text(encoding="utf-8"))
    if not entry:  # no plotly shipped
        return 0
    licences = json.loads(listing.read_text(encoding="utf-8")) if listing.exists() else {"packages": []}
    packages = [package for package in licences.get("packages", []) if package.get("name") != entry["name"]]
    licences["packages"] = sorted(packages + [entry], key=lambda package: package.get("name", ""))
    listing.write_text(json.dumps(licences, indent=2) + "\n", encoding="utf-8")
    return 0


if __name__ == "__main__":
    command, *paths = sys.argv[1:]
    if command == "describe" and len(paths) == 1:
        sys.exit(describe(Path(paths[0])))
    if command == "add" and len(paths) == 2:
        sys.exit(add(Path(paths[0]), Path(paths[1])))
    sys.exit(__doc__)
