"""The browser side announces the version the widgets ask for, and is installed."""

import json
import sys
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
