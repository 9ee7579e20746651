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


def run_fresh_process(config_path, code):
    """Runs ``code`` after ``import zandoro`` in a new interpreter whose configuration
    folder is ``config_path`` (set up happens once per process); returns the finished run."""
    env = dict(os.environ, ZANDORO_CONFIG_PATH=str(config_path))
    out = subprocess.run([sys.executable, "-c", "import zandoro as zdo\n" + code], env=env, capture_output=True,
                         text=True)
    assert out.returncode == 0, out.stderr
    return out


def run_fresh(config_path, code):
    """As run_fresh_process; returns the run's stdout."""
    return run_fresh_process(config_path, code).stdout


def notices(stderr):
    """The lines that say the log cannot be written; no trace of logging's own may come with them."""
    assert "Logging error" not in stderr and "Traceback" not in stderr, stderr
    return [line for line in stderr.splitlines() if line.startswith("zandoro: the error log ")]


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


# The configuration folder cannot be used (root may write anywhere, so the tests
# put a file in the way rather than take permissions away).
@pytest.mark.parametrize("make_unusable, reason", [
    (lambda base: (base / "a file").write_text("") or base / "a file",           # a file where the folder is
     "File exists: {base}/a file"),
    (lambda base: (base / "ERROR_LOGS").mkdir() or base,                         # a folder where the file is
     "Is a directory: {base}/ERROR_LOGS"),
    (lambda base: (base / "a file").write_text("") or base / "a file" / "below",  # below a file
     "Not a directory: {base}/a file/below"),
    (lambda base: base / ("x" * 300),                                             # a name too long for the disk
     "File name too long: {base}/" + "x" * 300),
])
def test_a_log_that_cannot_be_opened_never_breaks_the_import_and_is_said_once(tmp_path, make_unusable, reason):
    config = make_unusable(tmp_path)
    reason = reason.format(base=tmp_path)
    run = run_fresh_process(config, LOG_AND_DESCRIBE + """
zdo.helper.log_error("category", "SomeView", "went wrong", error=KeyError("column"))
journaler.print_log_contents()
print(json.dumps(journaler.error_log_problem()))
""")
    described, reading, problem = run.stdout.splitlines()
    # no file handler of ours
    assert json.loads(described)["handlers"] == 0 and json.loads(described)["has_handler"] is False
    assert reading == f"There is no error log at {config / 'ERROR_LOGS'}: it cannot be written ({reason})."
    assert json.loads(problem) == reason
    # three records lost, said once, and no record printed with its traceback into the cell
    assert notices(run.stderr) == [
        f"zandoro: the error log {config / 'ERROR_LOGS'} cannot be written ({reason}); errors are not logged."]
    assert "went wrong" not in run.stderr and "it failed" not in run.stderr


FULL_DISK = """
import errno, io, json, logging, sys
from zandoro.setup import journaler

class FullDisk(io.StringIO):
    def write(self, text):
        raise OSError(errno.ENOSPC, "No space left on device")

def log(message):
    zdo.helper.log_error("category", "SomeView", message, error=KeyError("column"))
    print(json.dumps(journaler.error_log_problem()))
    sys.stdout.flush()
    sys.stderr.write("-- after " + message + "\\n")

real = journaler.handler.stream
journaler.handler.stream = FullDisk()
log("lost one")
log("lost two")
journaler.handler.stream = real     # room again
log("written")
journaler.handler.stream = FullDisk()
log("lost three")
journaler.handler.stream = real
logging.getLogger("zandoro.journaler").error("%d", "not a number")  # a faulty record: logging's own report
"""


def test_a_full_disk_is_said_once_and_no_trace_is_printed(tmp_path):
    run = run_fresh_process(tmp_path, FULL_DISK)
    problems = [json.loads(line) for line in run.stdout.splitlines()]
    assert problems == ["No space left on device", "No space left on device", None, "No space left on device"]
    # The faulty record is the only trace; what comes before it is the notices alone.
    before, faulty = run.stderr.split("--- Logging error ---")
    notice = f"zandoro: the error log {tmp_path / 'ERROR_LOGS'} cannot be written (No space left on device); " \
             "errors are not logged."
    assert [line for line in before.splitlines() if not line.startswith("-- after")] == [notice, notice]
    assert before.index(notice) < before.index("-- after lost one") < before.index("-- after written")
    assert before.rindex(notice) > before.index("-- after written")  # said again once it failed again
    assert "not a number" in faulty
    written = (tmp_path / "ERROR_LOGS").read_text()
    assert "category SomeView written" in written and "lost" not in written


def test_the_module_names_in_their_order():
    names = [n for n in vars(journaler) if not n.startswith("__")]
    expected = ["logging", "ZANDORO_LIBRARY_CONFIG_PATH", "ERROR_LOG_FILE", "journaler", "handler", "formatter",
                "print_log_contents", "error_log_problem"]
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


@pytest.mark.parametrize("name, why", [
    ("missing", "."),
    ("x" * 300, ": it cannot be read (File name too long: {path})."),  # no OSError out of the call
    ("folder", ": it cannot be read (Is a directory: {path})."),
])
def test_print_log_contents_of_a_missing_file_says_there_is_no_log(tmp_path, monkeypatch, capsys, name, why):
    (tmp_path / "folder").mkdir()
    path = tmp_path / name
    monkeypatch.setattr(journaler, "ERROR_LOG_FILE", path)
    assert journaler.print_log_contents() is None
    assert capsys.readouterr().out == f"There is no error log at {path}" + why.format(path=path) + "\n"


@pytest.mark.parametrize("args,kwargs", [((1,), {}), ((), {"path": "x"})])
def test_print_log_contents_takes_no_arguments(args, kwargs):
    with pytest.raises(TypeError):
        journaler.print_log_contents(*args, **kwargs)
