"""Code run in a fresh Jupyter kernel by a benchmark, its output printed as it comes.

The benchmarks put ``bench/`` first on the import path, so ``from _kernel import
run_in_kernel`` finds this module.
"""

import queue


def run_in_kernel(code):
    """Run ``code`` in a fresh kernel (the ``python3`` kernel of this environment) and
    print what it prints, until it is done or the kernel is dead; then say which."""
    from jupyter_client.manager import start_new_kernel

    manager, client = start_new_kernel(kernel_name="python3")
    try:
        request = client.execute(code)
        while manager.is_alive():
            try:
                message = client.get_iopub_msg(timeout=1)
            except queue.Empty:
                continue
            if message["parent_header"].get("msg_id") != request:
                continue
            kind, content = message["msg_type"], message["content"]
            if kind == "stream":
                print(content["text"], end="", flush=True)
            elif kind == "error":
                print("\n".join(content["traceback"]), flush=True)
            elif kind == "status" and content["execution_state"] == "idle":
                break
        print("  the kernel lives" if manager.is_alive() else "  THE KERNEL DIED", flush=True)
    finally:
        client.stop_channels()
        manager.shutdown_kernel(now=True)
