"""pip installs the package offline for the running interpreter, and the copy
finds the component through the registration alone."""

import os
import shutil
import subprocess
import venv

from conftest import DEADLINE, run_child

SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def test_pip_installs_into_a_fresh_environment_that_scans_by_progid(tmp_path):
    # What the build reads, laid out as in the source tree, so the build leaves
    # nothing behind in it.
    tree = tmp_path / "source"
    shutil.copytree(os.path.join(SOURCE, "python"), tree / "python",
                    ignore=shutil.ignore_patterns("build", "*.egg-info", "__pycache__"))
    shutil.copytree(os.path.join(SOURCE, "platform"), tree / "platform")
    os.makedirs(tree / "component")
    shutil.copy(os.path.join(SOURCE, "component", "Ovrascan.idl"), tree / "component")
    environment = tmp_path / "venv"
    venv.create(environment, system_site_packages=True, with_pip=False)
    python = str(environment / "bin" / "python")
    subprocess.run([python, "-m", "pip", "install", "--no-index", "--no-build-isolation", "-q", str(tree / "python")],
                   check=True, capture_output=True, timeout=DEADLINE * 10)
    elsewhere = tmp_path / "elsewhere"
    elsewhere.mkdir()
    source = """
import vexora
assert vexora.__file__.startswith(%r), vexora.__file__
with vexora.Dispatch("Ovrascan.CoCVxVirusScan") as scanner:
    print(scanner.GetVersion(vexora.VersionType.ENGINE))
result = vexora.scan('<scanconfig><maxscancount value="65535"/><scantype><item type="test"/></scantype>'
                     '<source><item type="processes"/></source></scanconfig>')
print(result.cancelled, result.errors)
""" % str(environment)
    environment_variables = {"PYTHONPATH": ""}
    [finished] = run_child(source, 1, environment=environment_variables, cwd=elsewhere, python=python)
    assert (finished.returncode, finished.stdout) == (0, "1.0\nFalse []\n"), finished.stderr
