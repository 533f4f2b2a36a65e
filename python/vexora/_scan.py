"""vexora.scan(): a whole scan in one blocking call."""

import threading
import xml.etree.ElementTree as ElementTree
from dataclasses import dataclass, field

from ._errors import AutomationError

PROGID = "Ovrascan.CoCVxVirusScan"

# Every module of every running process, for every kind of detection; each
# kind is cleaned when the scan is asked to clean.
_KINDS = '<item type="virus"/><item type="trojan"/><item type="pup"/><item type="test"/>'
DEFAULT_CONFIGURATION = (
    f'<scanconfig><maxscancount value="4000000"/><scantype>{_KINDS}</scantype><cleantype>{_KINDS}</cleantype>'
    '<source><item type="processes"/></source></scanconfig>'
)


@dataclass(frozen=True)
class Detection:
    """One object the scan found something in."""
    name: str        # the object's name, as os.fsdecode gives file names
    virus: str       # the detection's name
    attributes: dict = field(default_factory=dict, compare=False)  # every attribute of the report's item


@dataclass(frozen=True)
class ScanResult:
    cancelled: bool
    detections: list
    report: str      # the complete XML report
    errors: list     # codes the component reported through OnError


class _Sink:
    """The callback object of one scan: hands Progress to the caller's callable
    and wakes the caller at the end, or when that callable raised."""

    def __init__(self, progress):
        self._progress = progress
        self.lock = threading.Lock()
        self.finished = threading.Event()
        self.woken = threading.Event()
        self.failure = None
        self.errors = []
        self.result = None

    def Progress(self, operation, name, status, percent):
        if self._progress is None or self.failure is not None:
            return
        try:
            self._progress(name, status, percent)
        except BaseException as error:  # noqa: BLE001 - re-raised in the caller's thread
            with self.lock:
                self.failure = self.failure or error
            self.woken.set()

    def OnError(self, code):
        with self.lock:
            self.errors.append(code)

    def OnComplete(self, operation, result):
        self.result = result
        self.finished.set()
        self.woken.set()


def _checked(status, member):
    if status != 0:
        raise AutomationError(status, member, "the component refused the request")


# XML cannot carry the surrogates that stand for a name's undecodable bytes:
# they cross the parser as private-use characters, when the report uses none.
_ESCAPED = {0xDC80 + i: 0xF780 + i for i in range(128)}
_RESTORED = {v: k for k, v in _ESCAPED.items()}


def _detections(report):
    escaped = not any(0xF780 <= ord(c) <= 0xF7FF for c in report)
    text = report.translate(_ESCAPED) if escaped else report

    def name(value):
        return value.translate(_RESTORED) if escaped else value

    return [Detection(name(item.get("itemName", "")), item.get("virus_name", ""),
                      {key: name(value) for key, value in item.attrib.items()})
            for item in ElementTree.fromstring(text).iter("scannedItem")]


def scan(config=None, clean=False, progress=None, timeout=None):
    """Scans what the configuration names (by default every module of every
    running process, for every kind of detection), cleaning what it can when
    clean is true, and returns a ScanResult once the scan has ended.

    progress(name, status, percent) is called for each object scanned, on a
    thread of the component; an exception it raises cancels the scan and is
    raised here. Ctrl-C cancels the scan and raises KeyboardInterrupt once it
    has stopped; so does a timeout (seconds), with TimeoutError.
    """
    from . import Dispatch, ReportType, ScanType  # the package imports this module first

    sink = _Sink(progress)
    with Dispatch(PROGID) as scanner:
        _checked(scanner.Register(sink), "Register")
        _checked(scanner.SetConfig(config or DEFAULT_CONFIGURATION), "SetConfig")
        _checked(scanner.Scan(ScanType.SCAN_AND_CLEAN if clean else ScanType.SCAN), "Scan")
        try:
            if not sink.woken.wait(timeout):
                raise TimeoutError(f"the scan did not end within {timeout} s")
        except BaseException:
            scanner.Cancel()
            sink.finished.wait()
            raise
        if sink.failure is not None:
            scanner.Cancel()
            sink.finished.wait()
            raise sink.failure
        report = scanner.GetReport(ReportType.COMPLETE)
        detections = _detections(scanner.GetReport(ReportType.DETECTIONS))
    return ScanResult(sink.result == 1, detections, report, list(sink.errors))
