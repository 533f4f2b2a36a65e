"""Interpreters that end while the component still calls them back, and objects
released under a running call: each scenario runs in fresh interpreters several
times, since the faults they guard against strike some runs and not others."""

import signal

import pytest

from conftest import CHILD_SCAN, run_child

RUNS = 4

# How a script ends while its scan still calls back, and the status it must end with.
ENDINGS = [
    ("end of the script", "", 0),
    ("sys.exit", "sys.exit(3)", 3),
    ("uncaught exception", "raise RuntimeError('a script that gives up')", 1),
    # The main thread waits for the end as examples/scan.py does, and Ctrl-C
    # comes while it waits: the thread that sends it needs the GIL, which the
    # main thread gives up only once it blocks in the wait.
    ("SIGINT at a wait",
     "main = threading.main_thread().ident\n"
     "waiting = threading.Event()\n"
     "threading.Thread(target=lambda: waiting.wait() and signal.pthread_kill(main, signal.SIGINT),\n"
     "                 daemon=True).start()\n"
     "waiting.set()\n"
     "callbacks.wait()",
     -signal.SIGINT),
]


@pytest.mark.parametrize("ending, code, status", ENDINGS, ids=[e[0] for e in ENDINGS])
def test_exiting_during_a_scan_ends_with_the_scripts_own_status(ending, code, status):
    for finished in run_child(CHILD_SCAN + code, RUNS):
        assert finished.returncode == status, finished.stderr
        if status == -signal.SIGINT:
            assert "in wait" in finished.stderr, "interrupted before the wait:\n" + finished.stderr


def test_release_on_one_thread_while_another_calls_the_object():
    source = """
import threading, vexora
for _ in range(20):
    scanner = vexora.Dispatch("Ovrascan.CoCVxVirusScan")
    calling = threading.Event()
    outcome = []
    def call():
        try:
            while True:
                scanner.GetVersion(vexora.VersionType.ENGINE)
                calling.set()
        except vexora.AutomationError as error:
            outcome.append(error.hresult)
    thread = threading.Thread(target=call)
    thread.start()
    assert calling.wait(60)
    scanner.release()
    thread.join(60)
    assert outcome == [vexora.RPC_E_DISCONNECTED], outcome
print("released")
"""
    for finished in run_child(source, 3):
        assert (finished.returncode, finished.stdout.strip()) == (0, "released"), finished.stderr
