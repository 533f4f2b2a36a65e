"""What a Python programmer expects of the objects: names from the type
library, AttributeError for unknown ones, constants, undecodable file names
both ways, the blocking scan() helper."""

import os
import pathlib
import pickle
import shutil
import subprocess
import tempfile

import pytest

import vexora
from conftest import DEADLINE

VIRUS_MARKER = b"QELDA-SELFTEST-VIRUS-MARKER-7f3c9a1e-b2d4-4e8a-9c61-0d5e2f7a8b34"
# The standard anti-virus test file, cleaned by deleting it.
TEST_FILE = bytes.fromhex(
    "58354F2150254041505B345C505A58353428505E2937434329377D2445494341522D5354414E44415244"
    "2D414E544956495255532D544553542D46494C452124482B482A")
VIRUS_SCAN = ('<scanconfig><maxscancount value="65535"/><scantype><item type="virus"/></scantype>'
              '<source><item type="processes"/></source></scanconfig>')

CLEAN_TEST_FILES = ('<scanconfig><maxscancount value="65535"/><scantype><item type="test"/></scantype>'
                    '<cleantype><item type="test"/></cleantype><source><item type="processes"/></source></scanconfig>')


def test_members_come_from_the_type_library(scan):
    assert {"Scan", "SetConfig", "GetReport", "CleanFile", "release"} <= set(dir(scan))
    assert "Register" in repr(scan.Register) or scan.Register.__name__ == "Register"
    assert scan.Scan.__doc__ and "Scan" in scan.Scan.__doc__
    assert [p for p in __import__("inspect").signature(scan.SetCleanSessionCount).parameters] == [
        "dwCount", "bPersistAfterUninstall"]
    assert "Ovrascan.CoCVxVirusScan" in repr(scan)


@pytest.mark.parametrize("name, present", [("Scan", True), ("scan", True), ("GETREPORT", True),
                                           ("Nope", False), ("ScanX", False)])
def test_hasattr_answers_from_the_object(scan, name, present):
    assert hasattr(scan, name) == present


def test_an_unknown_name_raises_attribute_error_with_its_code(scan):
    with pytest.raises(AttributeError) as raised:
        scan.NoSuchMember
    assert isinstance(raised.value, vexora.AutomationError)
    assert raised.value.hresult == vexora.DISP_E_UNKNOWNNAME


def test_automation_error_carries_code_text_and_argument_and_pickles(scan):
    with pytest.raises(vexora.AutomationError) as raised:
        scan.SetCleanSessionCount(1, "neither true nor false")
    error = raised.value
    assert (error.hresult, error.argument, error.text) == (vexora.DISP_E_TYPEMISMATCH, 1, "type mismatch")
    copy = pickle.loads(pickle.dumps(error))
    assert (type(copy), copy.hresult, copy.member, copy.argument, str(copy)) == (
        type(error), error.hresult, error.member, error.argument, str(error))


@pytest.mark.parametrize("value, result", [(0.0, "1.0.0.0"), (1.4, "1.0"), (vexora.VersionType.COMPONENT, "1.0.0.0")])
def test_floats_and_constants_are_numbers_to_the_object(scan, value, result):
    assert scan.GetVersion(value) == result


def test_a_context_manager_uninitializes_and_revokes_the_callbacks():
    with vexora.Dispatch("Ovrascan.CoCVxVirusScan") as scanner:
        callbacks = vexora.Completion()
        assert scanner.Register(callbacks) == 0
        assert scanner.CleanFile("/nonexistent/file") != 0  # initialises the object
    # Uninitialized already: a second Uninitialize finds nothing to stop.
    assert scanner.Uninitialize(True) != 0
    scanner.release()


def test_a_callback_object_without_a_completion_method_is_refused(scan):
    class Misspelt:
        def OnCompleted(self, operation, result):
            pass

    with pytest.raises(TypeError, match="OnComplete"):
        scan.Register(Misspelt())


def test_a_misspelt_callback_method_is_warned_of(scan):
    class Misspelt(vexora.Completion):
        def Progres(self, operation, name, status, percent):
            pass

    with pytest.warns(UserWarning, match="Progres.*Progress"):
        assert scan.Register(Misspelt()) == 0


@pytest.fixture
def odd_folder():
    folder = tempfile.mkdtemp(prefix="vexora-names-")
    yield os.fsencode(folder)
    shutil.rmtree(folder)


@pytest.fixture
def planted_process(odd_folder):
    """A process whose program is named with the byte 0xFF and carries the
    virus marker."""
    program = os.path.join(odd_folder, b"sl\xffeep")
    with open("/bin/sleep", "rb") as original, open(program, "wb") as copy:
        copy.write(original.read() + VIRUS_MARKER)
    os.chmod(program, 0o755)
    child = subprocess.Popen([program, str(DEADLINE * 4)])
    yield os.fsdecode(program)
    child.kill()
    child.wait()


def test_scan_finds_a_planted_module_named_with_an_undecodable_byte(planted_process):
    names = []
    result = vexora.scan(VIRUS_SCAN, progress=lambda name, status, percent: names.append(name))
    assert planted_process in names
    assert not result.cancelled
    # The XML report gives the undecodable byte as U+FFFD; Progress gave it exactly.
    found = [d for d in result.detections if d.name.startswith(os.path.dirname(planted_process))]
    assert [d.virus for d in found] == ["Qelda.Test.Virus"], result.detections
    assert [ord(c) for c in found[0].name[-5:]] in ([0x6C, 0xFFFD, 0x65, 0x65, 0x70], [0x6C, 0xDCFF, 0x65, 0x65, 0x70])


def test_scan_cancels_and_reraises_what_progress_raised():
    class Stop(Exception):
        pass

    def progress(name, status, percent):
        raise Stop(name)

    with pytest.raises(Stop):
        vexora.scan(VIRUS_SCAN, progress=progress)


@pytest.mark.parametrize("as_argument", [lambda path: path, os.fsdecode, lambda path: pathlib.Path(os.fsdecode(path))],
                         ids=["bytes", "str", "pathlib"])
def test_clean_file_cleans_a_file_named_with_an_undecodable_byte(scan, odd_folder, as_argument):
    callbacks = vexora.Completion()
    assert scan.Register(callbacks) == 0
    assert scan.SetConfig(CLEAN_TEST_FILES) == 0
    path = os.path.join(odd_folder, b"e\xffcar")
    with open(path, "wb") as file:
        file.write(TEST_FILE)
    assert scan.CleanFile(as_argument(path)) == 0
    assert callbacks.wait(DEADLINE)
    assert not os.path.lexists(path)


def test_version_and_constants():
    assert vexora.__version__.count(".") >= 2
    assert (vexora.ScanType.SCAN, vexora.ScanType.SCAN_AND_CLEAN) == (1, 2)
    assert (vexora.ReportType.COMPLETE, vexora.ReportType.DETECTIONS) == (1, 2)
    assert vexora.OperationResult.CANCELLED == 1
