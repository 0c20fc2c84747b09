"""Fixtures of the end-to-end suite.

    def test_something(standins, run_binary, protocol):
        standins.script(TOKEN, pending_answer(), then=DEFAULT)
        result = run_binary()
        result.check_exit(0).check_stdout_has(b"Authenticated!\\n")

`protocol` runs a test once over HTTP/2 and once over HTTP/1.1; the
`standins` fixture then offers only what leads a client to that protocol.
"""

import pytest

from standins import ALPN_FOR_PROTOCOL, Runner, RunFailed, StandIns


def pytest_configure(config):
    # Slow tests run in CI too; `-m "not slow"` leaves them out of a quick local run.
    config.addinivalue_line("markers", "slow: waits out a real period or time limit on purpose")
    # A sanitizer build does not run under valgrind, nor its leak check under strace.
    config.addinivalue_line("markers", "traced: runs the binary under valgrind or strace")


@pytest.fixture(scope="session")
def standins_session(tmp_path_factory):
    # Servers and CA live for the session; each test starts from a reset.
    with StandIns(directory=tmp_path_factory.mktemp("standins")) as s:
        yield s


@pytest.fixture(params=list(ALPN_FOR_PROTOCOL))
def protocol(request):
    return request.param


@pytest.fixture
def standins(standins_session, request):
    """The stand-ins, with fresh scripts, host settings and records."""
    standins_session.reset()
    if "protocol" in request.fixturenames:
        standins_session.use_protocol(request.getfixturevalue("protocol"))
    yield standins_session


@pytest.fixture
def run_binary(standins):
    """run_binary(env=None, *, program=None, args=(), timeout=None, unshare_net=False,
    allow_timeout=False, stdout=None, preexec=None, on_start=None, during=None) -> Result;
    see standins/runner.py."""
    return Runner(standins)


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_makereport(item, call):
    # Any failing test that used the stand-ins shows what they saw. A RunFailed
    # already carries its run's records.
    outcome = yield
    report = outcome.get_result()
    standins = item.funcargs.get("standins") if hasattr(item, "funcargs") else None
    if report.failed and standins is not None and not (
            call.excinfo is not None and call.excinfo.errisinstance(RunFailed)):
        report.sections.append(("stand-in records", standins.describe()))




@pytest.hookimpl(trylast=True)  # after -m has deselected
def pytest_collection_modifyitems(config, items):
    # The cases that wait out a real period start first, one to a worker, so
    # that a pass with many workers ends with short cases, not waiting on a
    # worker that drew several long ones. pytest-xdist's load scheduling first
    # hands each worker a run of consecutive cases, a quarter of its share:
    # each run begins with a slow case while there are some. Every worker
    # computes the same order.
    slow = [item for item in items if item.get_closest_marker("slow")]
    rest = [item for item in items if not item.get_closest_marker("slow")]
    workers = getattr(config, "workerinput", {}).get("workercount", 1)
    run = max(len(items) // workers // 4, 2)
    ordered = []
    for _ in range(workers if workers > 1 else 0):
        if not slow:
            break
        ordered.append(slow.pop(0))
        ordered += rest[:run - 1]
        del rest[:run - 1]
    items[:] = ordered + slow + rest
