"""The browser side announces the version the widgets ask for, and is installed with
the licences of what it ships."""

import json
import sys
from importlib.metadata import distribution
from pathlib import Path

import pytest

import zandoro

FRONTEND = Path(__file__).resolve().parents[2] / "frontend"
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
    copies = sorted((INSTALLED / "static").glob("plotly-widget-*.js"))
    assert copies, "the extension ships no copy of plotly's module"
    for copy in copies:
        assert copy.with_name(copy.name + ".LICENSE.txt").read_text(encoding="utf-8") == text
    listed = json.loads((INSTALLED / "static" / "third-party-licenses.json").read_text())["packages"]
    by_name = {package["name"]: package for package in listed}
    assert by_name["plotly"] == {"name": "plotly", "versionInfo": plotly.version, "licenseId": "MIT",
                                 "extractedText": text}
    assert len(by_name) == len(listed) and "tom-select" in by_name  # the bundler's own entries stay, once each
