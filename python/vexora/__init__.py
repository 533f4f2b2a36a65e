"""Scripting the Vexora scan component from Python.

    with vexora.Dispatch("Ovrascan.CoCVxVirusScan") as scanner:
        scanner.Register(callbacks)      # an object with Progress/OnError/OnComplete
        scanner.SetConfig(xml)
        scanner.Scan(vexora.ScanType.SCAN)

or, blocking until the end: ``result = vexora.scan()``.

Objects are created through the component's registration (``ovrascan
register``): the ProgID names the class, whose InprocServer32 is the module
loaded. Members are found by name at run time, as a script host finds them;
the component's type library gives dir(), help() and the parameter names.
Callbacks arrive on the component's threads.
"""

import atexit
import difflib
import enum
import inspect
import threading
import warnings

from . import _typelib, _vexora
from ._errors import AutomationError, UnknownMemberError, error_text
from ._scan import Detection, ScanResult, scan
from ._version import __version__

DISP_E_UNKNOWNNAME = _vexora.DISP_E_UNKNOWNNAME
DISP_E_TYPEMISMATCH = _vexora.DISP_E_TYPEMISMATCH
DISP_E_BADPARAMCOUNT = _vexora.DISP_E_BADPARAMCOUNT
DISP_E_OVERFLOW = _vexora.DISP_E_OVERFLOW
DISP_E_BADVARTYPE = _vexora.DISP_E_BADVARTYPE
CO_E_CLASSSTRING = _vexora.CO_E_CLASSSTRING
REGDB_E_CLASSNOTREG = _vexora.REGDB_E_CLASSNOTREG
E_ACCESSDENIED = _vexora.E_ACCESSDENIED
E_INVALIDARG = _vexora.E_INVALIDARG
RPC_E_DISCONNECTED = _vexora.RPC_E_DISCONNECTED

__all__ = [
    "Dispatch", "AutomationError", "UnknownMemberError", "error_text", "wait", "Completion",
    "server_can_unload_now", "scan", "ScanResult", "Detection", "ScanType", "ReportType", "VersionType",
    "Operation", "ObjectStatus", "OperationResult", "__version__",
]


class ScanType(enum.IntEnum):
    """IVxVirusScan.Scan's argument."""
    SCAN = 1
    SCAN_AND_CLEAN = 2


class ReportType(enum.IntEnum):
    """IVxVirusScan.GetReport's argument."""
    COMPLETE = 1
    DETECTIONS = 2


class VersionType(enum.IntEnum):
    """IVxVirusScan.GetVersion's argument."""
    COMPONENT = 0
    ENGINE = 1
    DATA_SET = 2


class Operation(enum.IntEnum):
    """The operation a Progress or OnComplete callback reports."""
    SCAN = 1
    CLEAN = 2
    SCAN_AND_CLEAN = 3


class ObjectStatus(enum.IntEnum):
    """The status of the object a Progress callback names."""
    NOT_VERIFIED = 0
    OK = 1
    INFECTED = 2
    CLEANED = 3


class OperationResult(enum.IntEnum):
    """How an operation ended (OnComplete)."""
    COMPLETED = 0
    CANCELLED = 1


# What each interface starts that runs on after the call returns, and how a
# script's exit stops it: (members that start one, members that end one,
# the calls that stop it at exit).
_OPERATIONS = {
    "IVxVirusScan": ({"scan", "clean", "cleanfile"}, {"uninitialize"}, (("Cancel",), ("Uninitialize", True))),
    "IVxSuspiciousScan": ({"scan", "uploadreport"}, {"abort"}, (("Abort",),)),
}

# The script callbacks the component calls on the object a member registers:
# (the ones that end an operation, all of them).
_CALLBACKS = {
    ("IVxVirusScan", "register"): (("OnComplete",), ("Progress", "OnError", "OnComplete")),
    ("IVxSuspiciousScan", "registercallback"): (
        ("OnScanComplete", "OnUploadComplete"), ("OnScanComplete", "OnUploadComplete")),
}

_ALL_CALLBACKS = {name.lower() for _, names in _CALLBACKS.values() for name in names}

_running_lock = threading.Lock()
_running = {}  # identity -> (native, interface name): objects with an operation that may still run


def _track(native, interface, member):
    starts, ends, _ = _OPERATIONS.get(interface, (set(), set(), ()))
    with _running_lock:
        if member in starts:
            _running[native.identity()] = (native, interface)
        elif member in ends:
            _running.pop(native.identity(), None)


@atexit.register
def _stop_at_exit():
    """Stops what still runs, while the interpreter can still hear its
    callbacks, then shuts them out: a thread that took the interpreter's lock
    once finalization has begun would be killed by it."""
    with _running_lock:
        running = list(_running.values())
        _running.clear()
    for native, interface in running:
        for member, *arguments in _OPERATIONS[interface][2]:
            try:
                native.invoke(member, *arguments)
            except Exception:  # noqa: BLE001 - exiting: every object gets its turn
                pass
    _vexora.close_callbacks()


def _check_callbacks(interface, member, callbacks):
    """Refuses a callback object that would never hear the end of an operation,
    and warns of method names that look like misspelt callback names."""
    expected = _CALLBACKS.get((interface, member))
    if expected is None or callbacks is None or isinstance(callbacks, Dispatch):
        return
    ending, known = expected
    public = {name.lower(): name for name in dir(callbacks)
              if not name.startswith("_") and callable(getattr(callbacks, name, None))}
    if not any(name.lower() in public for name in ending):
        raise TypeError(f"{type(callbacks).__name__} has no {' or '.join(ending)} method: "
                        "the end of the operation would never be heard")
    lowered = [name.lower() for name in known]
    for name in public.values():
        close = difflib.get_close_matches(name.lower(), lowered, n=1, cutoff=0.75)
        if close and name.lower() not in _ALL_CALLBACKS:
            wanted = known[lowered.index(close[0])]
            warnings.warn(f"{type(callbacks).__name__}.{name} is never called; did you mean {wanted}?",
                          stacklevel=4)


def _method(dispatch, name, member):
    """A function that calls the member, with the type library's signature and
    help string when the library describes it."""
    native = dispatch._native
    interface = dispatch._interface
    key = name.lower()

    def call(*arguments):
        if arguments:
            _check_callbacks(interface.name if interface else None, key, arguments[0])
        result = native.invoke(name, *[_unwrap(a) for a in arguments])
        if interface is not None:
            _track(native, interface.name, key)
        return _wrap(result)

    call.__name__ = call.__qualname__ = member.name if member else name
    if member is not None:
        call.__doc__ = f"{member.doc} (returns {member.returns})" if member.doc else None
        call.__signature__ = inspect.Signature(
            [inspect.Parameter(p.name, inspect.Parameter.POSITIONAL_ONLY) for p in member.arguments])
    return call


class Dispatch:
    """An automation object, created by ProgID or CLSID ("{...}").

    Members are the object's own (dir() lists them when its type library is
    known); an unknown name raises AttributeError. Used in a with-statement,
    a virus-scan object is uninitialised (callbacks revoked) at its end.
    """

    __slots__ = ("_native", "_name", "_interface", "__weakref__")

    def __init__(self, name_or_native):
        if isinstance(name_or_native, _vexora.DispatchObject):
            native, name, interface = name_or_native, None, None
        else:
            native = _vexora.create(name_or_native)
            name = name_or_native
            interface = _typelib.interface_of(_vexora.class_id(name_or_native))
        object.__setattr__(self, "_native", native)
        object.__setattr__(self, "_name", name)
        object.__setattr__(self, "_interface", interface)

    def __getattr__(self, name):
        if name.startswith("_"):
            raise AttributeError(name)
        member = self._interface.members.get(name.lower()) if self._interface else None
        if member is None:
            try:
                self._native.member_id(name)
            except AutomationError as error:
                if error.hresult != DISP_E_UNKNOWNNAME:
                    raise
                raise UnknownMemberError(error.hresult, name, f"{self!r} has no member {name}") from None
        return _method(self, name, member)

    def __setattr__(self, name, value):
        raise AttributeError(f"{type(self).__name__} members are called, not set")

    def __dir__(self):
        own = ["release", "__enter__", "__exit__"]
        members = [m.name for m in self._interface.members.values()] if self._interface else []
        return sorted(set(own + members))

    def release(self):
        """Give the object back now rather than when Python collects it."""
        self._native.release()

    def __enter__(self):
        return self

    def __exit__(self, *exception):
        if self._interface is not None and "uninitialize" in self._interface.members and self._native.identity():
            self.Uninitialize(True)
        return False

    def __eq__(self, other):
        return isinstance(other, Dispatch) and self._native.identity() == other._native.identity() != 0

    def __hash__(self):
        return hash(self._native.identity())

    def __repr__(self):
        name = self._name or (self._interface.name if self._interface else "automation object")
        state = "" if self._native.identity() else " (released)"
        return f"<vexora.Dispatch {name!r}{state}>"


def _wrap(value):
    return Dispatch(value) if isinstance(value, _vexora.DispatchObject) else value


def _unwrap(value):
    return value._native if isinstance(value, Dispatch) else value


def server_can_unload_now(name="Ovrascan.CoCVxVirusScan"):
    """True when nothing of the server registered for the class is alive."""
    return _vexora.server_can_unload_now(name) == 0


class Completion:
    """A callback object that records OnComplete (or OnScanComplete and
    OnUploadComplete) and lets a script wait for it; subclass it to hear Progress
    and OnError as well."""

    def __init__(self):
        self._done = threading.Event()
        self.result = None

    def _finish(self, *result):
        self.result = result if len(result) != 1 else result[0]
        self._done.set()

    def OnComplete(self, *result):
        self._finish(*result)

    def OnScanComplete(self, code):
        self._finish(code)

    def OnUploadComplete(self, code):
        self._finish(code)

    def wait(self, timeout=None):
        return self._done.wait(timeout)

    def reset(self):
        self._done.clear()
        self.result = None


def wait(callbacks, timeout=None):
    """Wait until a Completion (or any object with wait(timeout)) has heard the
    end of the operation; True when it has, False on time-out."""
    return callbacks.wait(timeout)
