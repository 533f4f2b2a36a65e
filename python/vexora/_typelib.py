"""The component's type library, read from its IDL (Ovrascan.idl, installed
with the package): the classes with their default interfaces, and each
interface's members with their parameter names, types and help strings."""

import functools
import os
import re
from dataclasses import dataclass, field

_IDL = os.path.join(os.path.dirname(os.path.abspath(__file__)), "Ovrascan.idl")


@dataclass(frozen=True)
class Parameter:
    name: str
    type: str
    retval: bool = False


@dataclass(frozen=True)
class Member:
    name: str
    dispid: int
    doc: str
    parameters: tuple

    @property
    def arguments(self):
        """The parameters a caller passes (not the returned one)."""
        return tuple(p for p in self.parameters if not p.retval)

    @property
    def returns(self):
        returned = [p.type.rstrip("*").strip() for p in self.parameters if p.retval]
        return returned[0] if returned else "None"


@dataclass(frozen=True)
class Interface:
    name: str
    doc: str
    members: dict = field(default_factory=dict)  # lower-case name -> Member


@dataclass(frozen=True)
class Coclass:
    name: str
    clsid: str
    doc: str
    default: str


_ATTRIBUTES = r"\[(?P<attributes>[^\]]*)\]\s*"
_COCLASS = re.compile(_ATTRIBUTES + r"coclass\s+(?P<name>\w+)\s*\{(?P<body>[^}]*)\}", re.S)
_INTERFACE = re.compile(_ATTRIBUTES + r"(?:disp)?interface\s+(?P<name>\w+)\s*(?::\s*\w+\s*)?\{(?P<body>[^}]*)\}", re.S)
_MEMBER = re.compile(_ATTRIBUTES + r"HRESULT\s+(?P<name>\w+)\s*\((?P<parameters>[^)]*)\)\s*;", re.S)
_PARAMETER = re.compile(r"\[(?P<direction>[^\]]*)\]\s*(?P<type>[\w\s*]+?)\s*(?P<name>\w+)\s*$", re.S)


def _attribute(attributes, name):
    found = re.search(name + r'\(\s*"?(?P<value>[^")]*)"?\s*\)', attributes)
    return found.group("value") if found else ""


def _parameters(text):
    parameters = []
    for piece in _split(text):
        match = _PARAMETER.match(piece)
        if match:
            retval = "retval" in match.group("direction")
            parameters.append(Parameter(match.group("name"), " ".join(match.group("type").split()), retval))
    return tuple(parameters)


def _split(text):
    """Splits a parameter list at the commas outside brackets."""
    pieces, depth, current = [], 0, ""
    for c in text:
        depth += c == "["
        depth -= c == "]"
        if c == "," and depth == 0:
            pieces.append(current.strip())
            current = ""
        else:
            current += c
    if current.strip():
        pieces.append(current.strip())
    return pieces


def parse(idl):
    """(classes by upper-case CLSID, interfaces by name) of an IDL text."""
    idl = re.sub(r"//[^\n]*", "", idl)
    classes = {}
    for match in _COCLASS.finditer(idl):
        default = re.search(r"\[\s*default\s*\]\s*interface\s+(\w+)", match.group("body"))
        clsid = _attribute(match.group("attributes"), "uuid").upper()
        classes[clsid] = Coclass(match.group("name"), clsid, _attribute(match.group("attributes"), "helpstring"),
                                 default.group(1) if default else "")
    interfaces = {}
    for match in _INTERFACE.finditer(idl):
        members = {}
        for member in _MEMBER.finditer(match.group("body")):
            dispid = _attribute(member.group("attributes"), "id")
            members[member.group("name").lower()] = Member(
                member.group("name"), int(dispid, 0) if dispid else 0,
                _attribute(member.group("attributes"), "helpstring"), _parameters(member.group("parameters")))
        interfaces[match.group("name")] = Interface(match.group("name"),
                                                    _attribute(match.group("attributes"), "helpstring"), members)
    return classes, interfaces


@functools.lru_cache(maxsize=None)
def _library():
    try:
        with open(_IDL, encoding="utf-8") as file:
            return parse(file.read())
    except OSError:
        return {}, {}


def interface_of(clsid):
    """The default interface of the class, None when the library does not know it."""
    classes, interfaces = _library()
    coclass = classes.get(clsid.strip("{}").upper())
    return interfaces.get(coclass.default) if coclass else None


def class_of(clsid):
    return _library()[0].get(clsid.strip("{}").upper())
