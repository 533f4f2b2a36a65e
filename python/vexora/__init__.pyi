import enum
import os
from typing import Any, Callable, Optional, Protocol, Union

from ._errors import AutomationError as AutomationError, UnknownMemberError as UnknownMemberError
from ._scan import Detection as Detection, ScanResult as ScanResult

__version__: str

DISP_E_UNKNOWNNAME: int
DISP_E_TYPEMISMATCH: int
DISP_E_BADPARAMCOUNT: int
DISP_E_OVERFLOW: int
DISP_E_BADVARTYPE: int
CO_E_CLASSSTRING: int
REGDB_E_CLASSNOTREG: int
E_ACCESSDENIED: int
E_INVALIDARG: int
RPC_E_DISCONNECTED: int

class ScanType(enum.IntEnum):
    SCAN = 1
    SCAN_AND_CLEAN = 2

class ReportType(enum.IntEnum):
    COMPLETE = 1
    DETECTIONS = 2

class VersionType(enum.IntEnum):
    COMPONENT = 0
    ENGINE = 1
    DATA_SET = 2

class Operation(enum.IntEnum):
    SCAN = 1
    CLEAN = 2
    SCAN_AND_CLEAN = 3

class ObjectStatus(enum.IntEnum):
    NOT_VERIFIED = 0
    OK = 1
    INFECTED = 2
    CLEANED = 3

class OperationResult(enum.IntEnum):
    COMPLETED = 0
    CANCELLED = 1

# What an argument may be: int (up to 64 bits), float, bool, str, a file name
# as bytes or os.PathLike, None, an automation object, or a callback object.
Value = Union[int, float, bool, str, bytes, os.PathLike[str], os.PathLike[bytes], None, "Dispatch", object]

class Dispatch:
    def __init__(self, name: str) -> None: ...
    def __getattr__(self, name: str) -> Callable[..., Any]: ...
    def release(self) -> None: ...
    def __enter__(self) -> "Dispatch": ...
    def __exit__(self, *exception: object) -> bool: ...

class _Waitable(Protocol):
    def wait(self, timeout: Optional[float] = ...) -> bool: ...

class Completion:
    result: Any
    def __init__(self) -> None: ...
    def OnComplete(self, *result: int) -> None: ...
    def OnScanComplete(self, code: int) -> None: ...
    def OnUploadComplete(self, code: int) -> None: ...
    def wait(self, timeout: Optional[float] = ...) -> bool: ...
    def reset(self) -> None: ...

def wait(callbacks: _Waitable, timeout: Optional[float] = ...) -> bool: ...
def server_can_unload_now(name: str = ...) -> bool: ...
def error_text(code: int) -> str: ...
def scan(
    config: Optional[str] = ...,
    clean: bool = ...,
    progress: Optional[Callable[[str, int, int], object]] = ...,
    timeout: Optional[float] = ...,
) -> ScanResult: ...
