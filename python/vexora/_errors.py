"""The errors a failed automation call raises, and the texts of the codes."""

# Texts of the codes the component's objects and the automation runtime give.
_TEXTS = {
    0x80004001: "not implemented",
    0x80004002: "no such interface supported",
    0x80004005: "unspecified failure",
    0x8000FFFF: "catastrophic failure (the interpreter is shutting down, or the object is gone)",
    0x80010108: "the object invoked has disconnected from its clients",
    0x80020003: "member not found",
    0x80020005: "type mismatch",
    0x80020006: "unknown name",
    0x80020008: "bad variable type",
    0x80020009: "exception occurred",
    0x8002000A: "out of present range",
    0x8002000E: "invalid number of parameters",
    0x80040154: "class not registered",
    0x800401F3: "invalid class string",
    0x80070005: "access denied",
    0x8007000E: "out of memory",
    0x80070057: "the parameter is incorrect",
    0x800703F1: "the registry database is damaged",
    0x42032B11: "operation not supported",
    0x42032B12: "too many engine parameters",
    0x42032B13: "already initialised or started",
    0x42032B14: "not initialised or started",
    0x42032B15: "type not recognised",
    0x42032B16: "scan cancelled",
    0x42032B17: "nothing to cancel",
}


def error_text(code):
    """The text of a status or HRESULT code, "" when it is not known here."""
    return _TEXTS.get(code & 0xFFFFFFFF, "")


class AutomationError(Exception):
    """A call of an automation object failed.

    hresult:     the status code, as an unsigned 32-bit number (0x80020006 ...)
    text:        what the code means, "" when it is not known
    member:      the member called, or the ProgID/CLSID being created
    description: the object's own explanation, when it gave one
    argument:    the position (from 0) of the argument at fault, or None
    """

    def __init__(self, hresult, member, description="", argument=None):
        self.hresult = hresult
        self.member = member
        self.description = description
        self.argument = argument
        self.text = error_text(hresult)
        message = f"{member}: HRESULT 0x{hresult:08X}"
        if self.text:
            message += f" {self.text}"
        if description:
            message += f" ({description})"
        if argument is not None:
            message += f" [argument {argument}]"
        super().__init__(message)

    def __reduce__(self):
        return (type(self), (self.hresult, self.member, self.description, self.argument))


class UnknownMemberError(AutomationError, AttributeError):
    """The object has no member of that name (DISP_E_UNKNOWNNAME); hasattr()
    and getattr() with a default see it as a missing attribute."""
