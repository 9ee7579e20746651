"""The browser side announces the version the widgets ask for, and is installed with
the licences of what it ships: plotly's figure widget module with plotly's licence and
the notices its bundle carries for the code of others in it."""

import importlib.util
import json
import sys
from importlib.metadata import distribution
from pathlib import Path

import pytest

import zandoro

ROOT = Path(__file__).resolve().parents[2]
FRONTEND = ROOT / "frontend"
INSTALLED = Path(sys.prefix) / "share" / "jupyter" / "labextensions" / "zandoro"


def test_frontend_version_is_the_widgets_version():
    # The extension registers the module "zandoro" at package.json's version; every
    # kernel-side widget asks for __widgets_version__. The two must be one number.
    package = json.loads((FRONTEND / "package.json").read_text())
    lock = json.loads((FRONTEND / "package-lock.json").read_text())
    assert package["name"] == "zandoro"
    assert package["version"] == zandoro.__widgets_version__
    assert lock["version"] == package["version"]  # the lock is in step with package.json


@pytest.mark.skipif(not INSTALLED.exists(), reason="installed without the front end")
def test_installed_extension_is_the_built_one():
    package = json.loads((INSTALLED / "package.json").read_text())
    assert package["version"] == zandoro.__widgets_version__
    load = INSTALLED / package["jupyterlab"]["_build"]["load"]
    assert load.is_file()
    assert json.loads((INSTALLED / "install.json").read_text())["packageName"] == "zandoro"


@pytest.mark.skipif(not INSTALLED.exists(), reason="installed without the front end")
def test_the_extension_ships_plotlys_licence_beside_its_copy_and_lists_it():
    plotly = distribution("plotly")
    [licence] = [file for file in plotly.files if file.name.upper().startswith("LICENSE")
                 and file.parent.name in ("licenses", f"plotly-{plotly.version}.dist-info")]
    text = licence.read_text(encoding="utf-8")
    assert "Plotly" in text
    bundle = (Path(importlib.util.find_spec("plotly").origin).parent / "package_data" / "widgetbundle.js")
    bundled = bundle.read_text(encoding="utf-8")
    # Notices of the code of others that plotly's bundle carries (plotly.js's dependencies).
    others = [words for words in ("MapLibre GL JS", "@license 3-Clause BSD", "Lodash", "ieee754")
              if words in bundled]
    assert others, "plotly's bundle carries none of the notices this test knows"
    copies = sorted((INSTALLED / "static").glob("plotly-widget-*.js"))
    assert copies, "the extension ships no copy of plotly's module"
    for copy in copies:
        shipped = copy.with_name(copy.name + ".LICENSE.txt").read_text(encoding="utf-8")
        assert shipped.startswith(text.rstrip("\n"))
        assert all(words in shipped for words in others), others
    listed = json.loads((INSTALLED / "static" / "third-party-licenses.json").read_text())["packages"]
    by_name = {package["name"]: package for package in listed}
    assert by_name["plotly"] == {"name": "plotly", "versionInfo": plotly.version, "licenseId": "MIT",
                                 "extractedText": shipped}
    assert len(by_name) == len(listed) and "tom-select" in by_name  # the bundler's own entries stay, once each


def _licence_script():
    spec = importlib.util.spec_from_file_location("plotly_licence", ROOT / "cmake" / "plotly_licence.py")
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


BANNER = "/*! Bundled license information:\n\nleft-pad/index.js:\n  (*! left-pad. MIT License *)\n*/"
LODASH = "/**\n * @license\n * Lodash <https://lodash.com/>\n * Copyright OpenJS Foundation\n */"


@pytest.mark.parametrize("source, notices", [
    (f"var a=1;\n{BANNER}\n", [BANNER]),
    (f"{LODASH}\nvar _=1;\n{BANNER}\n{BANNER}\n", [LODASH, BANNER]),  # in order, each once
    # A comment of code (no licence named), a MIME type and a notice inside a string
    # (its newlines written as \\n) are no notices of the bundle's.
    ("/** Adds two numbers. */\nfunction add(a,b){return a+b}\n", []),
    ('fetch(u,{headers:{accept:"*/*"}});/* note */var s="/*! Bundled license information:\\n*/";\n', []),
    ("", []),
], ids=["banner", "order and once", "doc comment", "comment-like texts", "empty"])
def test_the_notices_of_a_bundle_are_its_legal_comments(source, notices):
    assert _licence_script().bundle_notices(source) == notices

