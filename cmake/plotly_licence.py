"""The licence notices of the plotly whose figure widget module the JupyterLab
extension ships (cmake/ZandoroFrontend.cmake runs this with the build's Python).

    python plotly_licence.py describe FOLDER [BUNDLE]
        writes FOLDER/plotly-LICENSE.txt (the licence file of the installed plotly's
        distribution, followed by the licence notices that the module BUNDLE carries
        for the code of others bundled into it: plotly.js and its dependencies) and
        FOLDER/plotly-licence.json (its entry for the extension's third-party licence
        list: name, versionInfo, licenseId, extractedText, the text of that file),
        each only when its content changed, so that an unchanged build stays a no-op;
        exits with 1 when plotly is not installed or its distribution carries no
        licence file (the extension then ships no copy of plotly's module).

    A bundle's notices are its legal comments as bundlers keep them: block
    comments that open a line with "/*!" or "/**" and name a licence or a
    copyright ("Bundled license information: ...", "@license ...").

    python plotly_licence.py add LIST ENTRY
        puts the entry of the JSON file ENTRY into the third-party licence list LIST
        (static/third-party-licenses.json of the built extension), replacing an
        entry of the same name; an empty entry ({}: no plotly shipped) adds nothing.
"""

import json
import re
import sys
from importlib.metadata import PackageNotFoundError, distribution
from pathlib import Path

_LICENCE_NAMES = ("LICENSE", "LICENCE", "COPYING")

# A legal comment: a block comment that opens a line with "/*!" or "/**" (not one
# inside a string or on a line of code, where "/*" may be part of a text such as "*/*").
_LEGAL_COMMENT = re.compile(r"^/\*[!*].*?\*/", re.MULTILINE | re.DOTALL)
_LEGAL_WORDS = re.compile(r"licen[cs]e|copyright|\(c\)", re.IGNORECASE)

BUNDLED_HEADING = "The figure widget module also contains the code of others, under these notices:"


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


def bundle_notices(source: str) -> list[str]:
    """The licence notices of a bundled JavaScript module ``source``, in their order,
    each once."""
    notices = []
    for match in _LEGAL_COMMENT.finditer(source):
        comment = match.group(0)
        if _LEGAL_WORDS.search(comment) and comment not in notices:
            notices.append(comment)
    return notices


def notices_text(licence: str, notices: list[str]) -> str:
    """plotly's licence, then the notices of its bundle."""
    if not notices:
        return licence
    return "\n\n".join([licence.rstrip("\n"), BUNDLED_HEADING, *notices]) + "\n"


def _write_if_changed(path: Path, text: str):
    if not path.exists() or path.read_text(encoding="utf-8") != text:
        path.write_text(text, encoding="utf-8")


def describe(folder: Path, bundle: Path | None = None) -> int:
    try:
        dist = distribution("plotly")
    except PackageNotFoundError:
        print("plotly is not installed", file=sys.stderr)
        return 1
    text = _licence_file(dist)
    if not text:
        print(f"the distribution of plotly {dist.version} carries no licence file", file=sys.stderr)
        return 1
    if bundle is not None:
        text = notices_text(text, bundle_notices(bundle.read_text(encoding="utf-8")))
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
    if command == "describe" and len(paths) in (1, 2):
        sys.exit(describe(*map(Path, paths)))
    if command == "add" and len(paths) == 2:
        sys.exit(add(Path(paths[0]), Path(paths[1])))
    sys.exit(__doc__)
