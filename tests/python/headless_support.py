"""Notebooks run headless, as nbconvert and papermill run them (through nbclient), with
a record of what the client did around each cell.

For each code cell: what the client sent the kernel on the shell channel while the
cell ran (a client that only runs cells sends one execute request), and how long it
waited after the kernel had sent the cell's reply (the reply's own time stamp) before
it took the reply in -- a client that was told of the reply at once waits for its
message to cross the machine, never for seconds.

``python headless_support.py NOTEBOOK RUNS`` runs the notebook RUNS times, one after
another, each in a new kernel, and prints one line of JSON per run.
"""

import datetime
import json
import pathlib
import sys
import tempfile

KERNEL = "zandoro-headless"


def kernel_spec(folder):
    """Writes the spec of a kernel on this interpreter under ``folder``; the folder goes
    into JUPYTER_PATH, so the runs use this interpreter whatever else is installed."""
    spec = pathlib.Path(folder) / "kernels" / KERNEL
    spec.mkdir(parents=True, exist_ok=True)
    spec.joinpath("kernel.json").write_text(json.dumps({
        "argv": [sys.executable, "-m", "ipykernel_launcher", "-f", "{connection_file}"],
        "display_name": "zandoro headless", "language": "python"}))
    return str(folder)


def run(path, timeout):
    """Runs the notebook at ``path`` once; returns the executed notebook and, per code
    cell, {"id", "sent": the shell messages' types, "waited": seconds}."""
    import nbclient
    import nbformat
    from traitlets.config import Config

    notebook = nbformat.read(path, as_version=4)
    # Kernels talk through files of their own, not TCP ports: runs started together on
    # one machine never race for a free port.
    sockets = tempfile.mkdtemp(prefix="zk")
    config = Config({"KernelManager": {"transport": "ipc", "ip": f"{sockets}/k"}})
    # Once the last cell's reply is in, what the run shows is recorded: the kernel is ended
    # at once, not asked to shut down (its exit hooks, a reset of the namespace with its
    # windows, took a second or more of each run).
    client = nbclient.NotebookClient(notebook, timeout=timeout, kernel_name=KERNEL, store_widget_state=True,
                                     config=config, shutdown_kernel="immediate",
                                     resources={"metadata": {"path": str(pathlib.Path(path).parent)}})
    cells, sent = [], []

    def on_cell_execute(cell, cell_index):
        channel = client.kc.shell_channel
        if not hasattr(channel, "recorded"):
            send = channel.send

            def recorded(message):
                sent.append(message["header"]["msg_type"])
                return send(message)

            channel.send = channel.recorded = recorded
        sent.clear()

    def on_cell_executed(cell, cell_index, execute_reply):
        now = datetime.datetime.now(datetime.timezone.utc)
        cells.append({"id": cell.id, "sent": list(sent),
                      "waited": (now - execute_reply["header"]["date"]).total_seconds()})

    client.on_cell_execute = on_cell_execute
    client.on_cell_executed = on_cell_executed
    client.execute()
    return notebook, cells


if __name__ == "__main__":
    notebook_path, runs = sys.argv[1], int(sys.argv[2])
    for _ in range(runs):
        print(json.dumps(run(notebook_path, timeout=60)[1]), flush=True)
