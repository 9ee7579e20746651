"""The error log: the logger "zandoro.journaler", its file ERROR_LOGS under the
configuration folder, and ``print_log_contents``."""

import json
import logging
import os
import re
import stat
import subprocess
import sys
from pathlib import Path

import pytest

import zandoro.helper
from zandoro.setup import journaler

LINE = re.compile(r"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3} (?P<level>[A-Z]+) (?P<message>.*)$")


def run_fresh(config_path, code):
    """Runs ``code`` after ``import zandoro`` in a new interpreter whose configuration
    folder is ``config_path`` (set up happens once per process); returns its stdout."""
    env = dict(os.environ, ZANDORO_CONFIG_PATH=str(config_path))
    out = subprocess.run([sys.executable, "-c", "import zandoro as zdo\n" + code], env=env, capture_output=True,
                         text=True)
    assert out.returncode == 0, out.stderr
    return out.stdout


LOG_AND_DESCRIBE = """
import json, logging
from zandoro.setup import journaler
try:
    raise ValueError("boom")
except ValueError:
    logging.getLogger("zandoro.journaler").exception("it failed")
logging.getLogger("zandoro.journaler").debug("a detail")
handlers = [h for h in journaler.journaler.handlers if isinstance(h, logging.FileHandler)]
print(json.dumps({"file": str(journaler.ERROR_LOG_FILE), "handlers": len(handlers),
                  "has_handler": hasattr(journaler, "handler")}))
"""


def test_a_missing_configuration_folder_is_created_with_a_private_log_file(tmp_path):
    config = tmp_path / "deep" / "config"
    described = json.loads(run_fresh(config, LOG_AND_DESCRIBE))
    log_file = config / "ERROR_LOGS"
    assert described == {"file": str(log_file), "handlers": 1, "has_handler": True}
    assert stat.S_IMODE(log_file.stat().st_mode) == 0o600

    lines = log_file.read_text().splitlines()
    first = LINE.match(lines[0])
    assert first and (first["level"], first["message"]) == ("ERROR", "it failed")
    assert lines[1] == "Traceback (most recent call last):" and lines[-2].startswith("ValueError: boom")
    last = LINE.match(lines[-1])
    assert last and (last["level"], last["message"]) == ("DEBUG", "a detail")


def test_an_existing_log_is_appended_to(tmp_path):
    (tmp_path / "ERROR_LOGS").write_text("an earlier run\n")
    run_fresh(tmp_path, LOG_AND_DESCRIBE)
    run_fresh(tmp_path, LOG_AND_DESCRIBE)
    lines = (tmp_path / "ERROR_LOGS").read_text().splitlines()
    assert lines[0] == "an earlier run"
    assert sum(1 for line in lines if line.endswith("ERROR it failed")) == 2


@pytest.mark.parametrize("mode", [0o644, 0o666])
def test_an_existing_log_of_another_mode_is_made_private(tmp_path, mode):
    log_file = tmp_path / "ERROR_LOGS"
    log_file.write_text("an earlier run\n")
    log_file.chmod(mode)
    run_fresh(tmp_path, LOG_AND_DESCRIBE)
    assert stat.S_IMODE(log_file.stat().st_mode) == 0o600
    assert log_file.read_text().startswith("an earlier run\n") and "ERROR it failed" in log_file.read_text()


ROTATE = """
import logging, os
from zandoro.setup import journaler
os.umask(0o022)
journaler.handler.maxBytes = 4000
log = logging.getLogger("zandoro.journaler")
for number in range(200):
    log.error("record %03d %s", number, "x" * 40)
journaler.handler.flush()
journaler.print_log_contents()
"""


def test_the_log_is_rotated_at_its_cap_keeping_one_older_private_file(tmp_path):
    assert journaler.handler.maxBytes > 0 and journaler.handler.backupCount == 1
    printed = run_fresh(tmp_path, ROTATE)
    current, older = tmp_path / "ERROR_LOGS", tmp_path / "ERROR_LOGS.1"
    assert sorted(p.name for p in tmp_path.iterdir()) == ["ERROR_LOGS", "ERROR_LOGS.1"]
    for log_file in (current, older):
        assert stat.S_IMODE(log_file.stat().st_mode) == 0o600
        assert 0 < log_file.stat().st_size <= 4000
    numbers = [int(line.split("record ")[1][:3]) for line in printed.splitlines() if "record " in line]
    # The whole log, oldest first: the older file, then the current one, ending with the last record.
    assert numbers == sorted(numbers) and numbers[-1] == 199 and len(numbers) == len(set(numbers))
    assert printed == older.read_text() + current.read_text() + "\n"


@pytest.mark.parametrize("make_unusable", [
    lambda base: (base / "a file").write_text("") or base / "a file",           # a file where the folder is
    lambda base: (base / "ERROR_LOGS").mkdir() or base,                         # a folder where the file is
    lambda base: (base / "a file").write_text("") or base / "a file" / "below",  # below a file
])
def test_a_log_that_cannot_be_opened_never_breaks_the_import(tmp_path, make_unusable):
    config = make_unusable(tmp_path)
    described, reading = run_fresh(config, LOG_AND_DESCRIBE + """
try:
    journaler.print_log_contents()
except OSError as error:
    print(json.dumps(type(error).__name__))
""").splitlines()
    # no handler of ours, and the reader reports the interpreter's error
    assert json.loads(described)["handlers"] == 0 and json.loads(described)["has_handler"] is False
    assert json.loads(reading) in {"IsADirectoryError", "NotADirectoryError"}


def test_the_module_names_in_their_order():
    names = [n for n in vars(journaler) if not n.startswith("__")]
    expected = ["logging", "ZANDORO_LIBRARY_CONFIG_PATH", "ERROR_LOG_FILE", "journaler", "handler", "formatter",
                "print_log_contents"]
    assert names == expected
    assert journaler.logging is logging
    assert journaler.journaler is logging.getLogger("zandoro.journaler")
    assert journaler.journaler.level == logging.DEBUG
    assert journaler.ERROR_LOG_FILE == Path(os.environ["ZANDORO_CONFIG_PATH"]) / "ERROR_LOGS"
    assert journaler.handler.formatter is journaler.formatter
    assert journaler.formatter._fmt == "%(asctime)s %(levelname)s %(message)s"
    assert journaler.handler.level == logging.NOTSET and journaler.journaler.propagate


def test_errors_of_the_views_reach_the_file():
    size = journaler.ERROR_LOG_FILE.stat().st_size
    zandoro.helper.log_error("category", "SomeView", "went wrong", error=KeyError("column"))
    journaler.handler.flush()
    with open(journaler.ERROR_LOG_FILE) as log:
        log.seek(size)
        written = log.read()
    assert LINE.match(written.splitlines()[0])["message"] == "category SomeView went wrong"
    assert "KeyError: 'column'" in written


@pytest.mark.parametrize("content,printed", [
    ("", "\n"),
    ("one line\n", "one line\n\n"),
    ("no line feed", "no line feed\n"),
])
def test_print_log_contents_prints_the_file_the_module_names_now(tmp_path, monkeypatch, capsys, content, printed):
    other = tmp_path / "other log"
    other.write_text(content)
    before = journaler.handler.baseFilename
    monkeypatch.setattr(journaler, "ERROR_LOG_FILE", other)
    assert journaler.print_log_contents() is None
    assert capsys.readouterr().out == printed
    assert journaler.handler.baseFilename == before  # the handler keeps writing where it did


def test_print_log_contents_of_a_missing_file_raises_and_prints_nothing(tmp_path, monkeypatch, capsys):
    monkeypatch.setattr(journaler, "ERROR_LOG_FILE", tmp_path / "missing")
    with pytest.raises(FileNotFoundError):
        journaler.print_log_contents()
    assert capsys.readouterr().out == ""


@pytest.mark.parametrize("args,kwargs", [((1,), {}), ((), {"path": "x"})])
def test_print_log_contents_takes_no_arguments(args, kwargs):
    with pytest.raises(TypeError):
        journaler.print_log_contents(*args, **kwargs)
