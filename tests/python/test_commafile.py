"""Export to CSV (zandoro.views.commafile): what the file holds, where it goes, and
that a failed or refused export never leaves a half-written or missing file."""

import bz2
import errno
import gzip
import lzma
import os
import socket
import stat
import threading
import zipfile

import pandas as pd
import pytest

from zandoro.views.commafile import ExportToCSVView
from conftest import browser_message, every_dtype_frame
from side_view_support import frame, logged, outlet_state, shown_in_outlet, warnings_of  # noqa: F401
from wrangler_steps import KeepFirstRows


@pytest.fixture
def folder(tmp_path, monkeypatch):
    """The kernel's working folder: relative paths end up here."""
    monkeypatch.chdir(tmp_path)
    return tmp_path


def export(view, path, wait):
    view.file_name_input.value = str(path)
    view.execute()
    wait()


def plain_write(df, path):
    """What writing the frame directly gives (the reference for the file's bytes)."""
    df.to_csv(path, index=False)
    return path.read_bytes()


def files(folder):
    return sorted(p.name for p in folder.iterdir())


def mixed_frame():
    """A column of every kind: texts, nullable numbers with missing values, categories,
    and time stamps with a time zone at two resolutions; a non-default index."""
    df = every_dtype_frame()
    stamps = pd.to_datetime(["2021-01-01 10:00:00", None, "2021-03-01 12:30:15.123456"], format="ISO8601")
    df["Float64"] = pd.array([0.5, None, 2.25], dtype="Float64")
    df["boolean"] = pd.array([True, None, False], dtype="boolean")
    df["tz_ns"] = stamps.tz_localize("America/New_York").as_unit("ns")
    df["tz_us"] = stamps.tz_localize("Asia/Kolkata").as_unit("us")
    df["quoted"] = ['a "b", c', "line\nbreak", None]
    df.index = [10, 20, 30]
    return df


def test_a_fresh_form_writes_df_csv_into_the_working_folder(folder, timers, logged):
    view, outlet = shown_in_outlet(ExportToCSVView, frame())
    view.render()
    assert outlet.title == "Export to CSV"
    header, field, warning, gap, button = outlet.content.children
    assert header.value == "Export to CSV file in local directory"
    assert field is view.file_name_input and field.value == "df.csv"
    assert warning is view.warning and gap.value == "<br>" and button.description == "Execute"
    outlet.events.clear()
    button.click()
    timers()
    assert outlet_state(outlet) == "hidden"
    assert (folder / "df.csv").read_bytes() == plain_write(frame(), folder / "reference.csv")
    assert logged == [("export", view, "export to csv")]


def test_every_dtype_round_trips_without_the_index(folder, timers):
    df = mixed_frame()
    view, outlet = shown_in_outlet(ExportToCSVView, df)
    export(view, "all.csv", timers)
    assert outlet_state(outlet) == "hidden"
    current = view.framekeeper.get_current_df()
    written = (folder / "all.csv").read_bytes()
    assert written == plain_write(current, folder / "reference.csv")
    assert written.splitlines()[0].decode() == ",".join(current.columns)  # no index column
    back = pd.read_csv(folder / "all.csv", keep_default_na=True)
    assert back.shape == current.shape
    assert back["str"].tolist()[:2] == ["a", "b"] and pd.isna(back["str"][2])
    assert back["Int64"].isna().tolist() == [False, True, False]
    assert back["category"].tolist() == ["x", "y", "x"]
    assert back["quoted"].tolist()[:2] == ['a "b", c', "line\nbreak"]
    for name in ("tz_ns", "tz_us"):
        parsed = pd.to_datetime(back[name], utc=True)
        expected = current[name].dt.tz_convert("UTC").dt.as_unit(parsed.dt.unit).reset_index(drop=True)
        pd.testing.assert_series_equal(parsed, expected, check_names=False)


@pytest.mark.parametrize("name, opener", [
    ("df.csv.gz", gzip.open),
    ("df.csv.bz2", bz2.open),
    ("df.csv.xz", lzma.open),
    ("df.csv.zip", None),
])
def test_compression_follows_the_file_name(folder, timers, name, opener):
    view, _outlet = shown_in_outlet(ExportToCSVView, frame())
    export(view, name, timers)
    reference = folder / "reference" / name
    reference.parent.mkdir()
    frame().to_csv(reference, index=False)
    if opener is None:
        with zipfile.ZipFile(folder / name) as ours, zipfile.ZipFile(reference) as theirs:
            assert ours.namelist() == theirs.namelist() == ["df.csv"]
            assert ours.read("df.csv") == theirs.read("df.csv")
    else:
        with opener(folder / name, "rb") as ours, opener(reference, "rb") as theirs:
            assert ours.read() == theirs.read()
    pd.testing.assert_frame_equal(pd.read_csv(folder / name), frame())


def test_replacing_a_file_keeps_its_mode_and_a_new_file_gets_the_usual_one(folder, timers):
    old = folder / "old.csv"
    old.write_text("old contents\n")
    old.chmod(0o640)
    view, outlet = shown_in_outlet(ExportToCSVView, frame())
    export(view, "old.csv", timers)
    assert outlet_state(outlet) == "hidden"
    assert old.read_bytes() == plain_write(frame(), folder / "reference.csv")
    assert stat.S_IMODE(old.stat().st_mode) == 0o640
    export(view, "new.csv", timers)
    assert stat.S_IMODE((folder / "new.csv").stat().st_mode) == stat.S_IMODE((folder / "reference.csv").stat().st_mode)
    assert files(folder) == ["new.csv", "old.csv", "reference.csv"]


class WriterFailure(Exception):
    pass


@pytest.mark.parametrize("error, shown", [
    (OSError(28, "No space left on device"), "could not be written: No space left on device"),
    (WriterFailure("broken value"), "WriterFailure: broken value"),
])
def test_a_writer_failing_midway_leaves_the_old_file_and_no_temporary_file(folder, timers, logged, monkeypatch,
                                                                          error, shown):
    old = folder / "df.csv"
    old.write_text("old contents\n")
    real_to_csv = pd.DataFrame.to_csv

    def failing(self, path_or_buf=None, **kwargs):
        real_to_csv(self.head(1), path_or_buf, **kwargs)  # some of the file is written ...
        raise error                                        # ... and then the writer fails

    monkeypatch.setattr(pd.DataFrame, "to_csv", failing)
    view, outlet = shown_in_outlet(ExportToCSVView, frame())
    export(view, "df.csv", timers)
    assert outlet_state(outlet) == "error" and shown in panel_text(outlet.error)
    assert files(folder) == ["df.csv"] and old.read_text() == "old contents\n"
    assert logged == []


def panel_text(widget):
    """The text an error panel shows: a notification's HTML or the stack-trace panel's lines."""
    if hasattr(widget, "outputs"):
        return "".join(output.get("text", "") for output in widget.outputs)
    return widget.value


@pytest.mark.parametrize("path, problem", [
    ("", "The file/path name cannot be empty"),
    # Blanks would write a file that cannot be told from nothing.
    ("   ", "The file/path name cannot be only blanks"),
    ("\t ", "The file/path name cannot be only blanks"),
    ("sub/  ", "The file name in 'sub/  ' is only blanks. Please enter the path of a file, such as data/df.csv"),
    ("s3://bucket/df.csv", "is a URL"),
    ("https://example.com/df.csv", "is a URL"),
    ("file:///tmp/df.csv", "is a URL"),
    ("gcs://b/<b>x</b>.csv", "'gcs://b/&lt;b&gt;x&lt;/b&gt;.csv' is a URL"),
    # No file name holds the character 0 (the system call would stop with "embedded null byte").
    ("df\x00.csv", "'df\\0.csv' holds a NUL character (shown as \\0), which no file name can hold. Please remove "
                   "it from the path."),
    ("sub/\x00", "'sub/\\0' holds a NUL character"),
    # Half of a character (a lone surrogate, which a browser's text can carry) names no file either; shown
    # as its escape, since the page can neither show nor receive it.
    ("\udcff.csv", "'\\udcff.csv' holds half of a character (a lone surrogate, shown as \\u and its number), "
                    "which no file name can hold. Please remove it from the path."),
    ("s3://\ud800/df.csv", "'s3://\\ud800/df.csv' holds half of a character"),
])
def test_empty_paths_and_urls_are_refused_in_the_form(folder, timers, logged, path, problem):
    view, outlet = shown_in_outlet(ExportToCSVView, frame())
    export(view, path, timers)
    export(view, path, timers)  # again: still one notification
    assert outlet_state(outlet) == "open"
    [warning] = warnings_of(view)
    assert problem in warning
    assert files(folder) == [] and logged == []


@pytest.mark.parametrize("typed, written", [
    ("data", "data"),                     # no ending is added
    ("a:b.csv", "a:b.csv"),               # a colon is no URL
    ("sub/x.csv", "sub/x.csv"),
    ("{folder}/abs.csv", "abs.csv"),      # an absolute path is used as it is
    ("~/home.csv", "home/home.csv"),
    ("link.csv", "target.csv"),           # a link is followed to its file, as a plain write does
])
def test_local_paths(folder, timers, monkeypatch, typed, written):
    (folder / "sub").mkdir()
    (folder / "home").mkdir()
    monkeypatch.setenv("HOME", str(folder / "home"))
    (folder / "target.csv").write_text("old")
    (folder / "link.csv").symlink_to(folder / "target.csv")
    view, outlet = shown_in_outlet(ExportToCSVView, frame())
    export(view, typed.format(folder=folder), timers)
    assert outlet_state(outlet) == "hidden"
    pd.testing.assert_frame_equal(pd.read_csv(folder / written), frame())
    assert (folder / "link.csv").is_symlink()


@pytest.mark.parametrize("path, message", [
    ("missing/df.csv", "'missing/df.csv' could not be written: No such file or directory"),
    ("sub", "'sub' is a folder"),
    ("sub/", "'sub/' is a folder"),
    # "." and ".." name folders, also where pathlib would read "sub/." as the file "sub"
    (".", "'.' is a folder. Please enter the path of a file, such as data/df.csv"),
    ("..", "'..' is a folder. Please enter the path of a file, such as data/df.csv"),
    ("./", "'./' is a folder"),
    ("sub/.", "'sub/.' is a folder"),
    ("sub/..", "'sub/..' is a folder"),
    ("missing/.", "'missing/.' is a folder"),
    ("x" * 300 + ".csv", "could not be written: File name too long"),
])
def test_paths_that_cannot_be_written_show_the_error_panel_and_log_nothing(folder, timers, logged, path, message):
    (folder / "sub").mkdir()
    view, outlet = shown_in_outlet(ExportToCSVView, frame())
    export(view, path, timers)
    assert outlet_state(outlet) == "error" and message in outlet.error.value
    assert files(folder) == ["sub"] and list((folder / "sub").iterdir()) == [] and logged == []


@pytest.mark.parametrize("number, reason", [
    (errno.EACCES, "Permission denied"),
    (errno.EROFS, "Read-only file system"),
])
def test_a_folder_that_refuses_new_files_is_named_as_the_problem(folder, timers, logged, monkeypatch, number,
                                                                 reason):
    # The file itself may be written; the folder refuses the temporary file the export writes beside it.
    # (The tests run as root, whom permissions do not stop: the folder's refusal is simulated.)
    (folder / "sub").mkdir()
    target = folder / "sub" / "df.csv"
    target.write_text("old contents\n")
    real_open = os.open

    def refusing(path, flags, *args, **kwargs):
        if str(path).endswith(".tmp"):
            raise OSError(number, os.strerror(number), str(path))
        return real_open(path, flags, *args, **kwargs)

    monkeypatch.setattr(os, "open", refusing)
    view, outlet = shown_in_outlet(ExportToCSVView, frame())
    export(view, "sub/df.csv", timers)
    assert outlet_state(outlet) == "error"
    assert (
        f"The CSV file 'sub/df.csv' could not be written: the folder '{folder / 'sub'}' does not let new files be "
        f"made in it ({reason}).<br>The export writes a new file beside the target and then moves it into place, so "
        "it needs to write in the folder, even where the file itself may be written. Please choose a folder you may "
        "write in.") in outlet.error.value
    assert target.read_text() == "old contents\n" and files(folder / "sub") == ["df.csv"] and logged == []


def make_fifo(folder):
    os.mkfifo(folder / "pipe")


def make_device(folder):
    """A device node of our own (the null device's numbers), never the system's."""
    try:
        os.mknod(folder / "device", 0o666 | stat.S_IFCHR, os.makedev(1, 3))
    except PermissionError:
        pytest.skip("making a device node needs the right to do so")


def make_socket(folder):
    with socket.socket(socket.AF_UNIX) as listening:
        listening.bind("socket")  # relative: the folder is the working folder


def make_links(folder):
    make_fifo(folder)
    make_device(folder)
    (folder / "to_pipe.csv").symlink_to(folder / "pipe")
    (folder / "to_device.csv").symlink_to("device")


def nodes(folder):
    """What each entry of the folder is: its type and mode, and where a link points."""
    return {entry.name: (entry.lstat().st_mode, os.readlink(entry) if entry.is_symlink() else None)
            for entry in folder.iterdir()}


@pytest.mark.parametrize("make, path, message", [
    (make_fifo, "pipe", "'pipe' names a named pipe, not a regular file"),
    (make_device, "device", "'device' names a device, not a regular file"),
    (make_socket, "socket", "'socket' names a socket, not a regular file"),
    (make_links, "to_pipe.csv", "'to_pipe.csv' names a named pipe, not a regular file"),
    (make_links, "to_device.csv", "'to_device.csv' names a device, not a regular file"),
    (make_device, "{folder}/device", "/device' names a device, not a regular file"),
])
def test_a_named_pipe_a_device_or_a_socket_is_refused_and_left_in_place(folder, timers, logged, make, path, message):
    make(folder)
    before = nodes(folder)
    view, outlet = shown_in_outlet(ExportToCSVView, frame())
    export(view, path.format(folder=folder), timers)
    assert outlet_state(outlet) == "error" and message in outlet.error.value
    assert "The export writes regular files only" in outlet.error.value
    assert nodes(folder) == before and logged == []  # nothing replaced, no temporary file left


def test_two_quick_exports_do_not_interleave(folder, timers, monkeypatch):
    real_to_csv = pd.DataFrame.to_csv
    events = []

    def slow(self, path_or_buf=None, **kwargs):
        events.append("start")
        threading.Event().wait(0.2)
        real_to_csv(self, path_or_buf, **kwargs)
        events.append("end")

    monkeypatch.setattr(pd.DataFrame, "to_csv", slow)
    view, _outlet = shown_in_outlet(ExportToCSVView, frame())
    view.file_name_input.value = "df.csv"
    view.execute()
    view.execute()
    timers()
    assert events == ["start", "end", "start", "end"]
    assert files(folder) == ["df.csv"]


def test_an_export_after_the_window_changed_writes_nothing_and_says_so(folder, timers):
    """The view exports the frame it was shown on: after a step (or an undo, a redo) it writes no other."""
    from zandoro.helper.transformation import VIEW_CHANGED_TEXT

    view, outlet = shown_in_outlet(ExportToCSVView, frame())
    KeepFirstRows(framekeeper=view.framekeeper, rows=1).execute()
    browser_message(view.file_name_input._input, {"type": "on_press_enter"})  # Enter: the same request
    timers()
    assert files(folder) == [] and VIEW_CHANGED_TEXT in outlet.error.value
    view, outlet = shown_in_outlet(ExportToCSVView, view.framekeeper.get_current_df())  # opened again
    export(view, "df.csv", timers)
    assert pd.read_csv(folder / "df.csv")["city"].tolist() == ["Oslo"]


def test_the_writing_step_refuses_urls_on_its_own(folder):
    from zandoro.helper import ZandoroError

    view, _outlet = shown_in_outlet(ExportToCSVView, frame())
    with pytest.raises(ZandoroError, match="is a URL"):
        view._commafile("s3://bucket/df.csv")
    assert files(folder) == []



def test_texts_held_as_arrow_views_are_written_as_their_texts(folder, timers):
    """polars' default IPC file holds texts and bytes as Arrow views, which pandas' writer takes no rows of."""
    pa = pytest.importorskip("pyarrow")
    def frame_of(text_type, bytes_type):
        return pd.DataFrame({
            "key": [1, 2, 3],
            "name": pd.arrays.ArrowExtensionArray(pa.array(["a", None, "c, d"], text_type)),
            "raw": pd.arrays.ArrowExtensionArray(pa.array([b"x", b"y", None], bytes_type)),
        })
    view, outlet = shown_in_outlet(ExportToCSVView, frame_of(pa.string_view(), pa.binary_view()))
    export(view, "views.csv", timers)
    assert outlet_state(outlet) == "hidden"
    plain = frame_of(pa.large_string(), pa.large_binary())
    assert (folder / "views.csv").read_bytes() == plain_write(plain, folder / "reference.csv")
