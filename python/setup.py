"""Builds the native part of vexora for the running interpreter.

The extension carries the automation runtime of the product (platform/ and
platform/automation/ of the source tree this folder belongs to): it activates
the component through the registry, as every other host does, so the component
itself is not part of the package. The component's type library
(component/Ovrascan.idl) is installed with the package for dir() and help().
"""

import glob
import os
import shutil

from setuptools import Extension, setup
from setuptools.command.build_py import build_py

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
TYPE_LIBRARY = os.path.join(ROOT, "component", "Ovrascan.idl")


def sources():
    native = sorted(glob.glob(os.path.join(HERE, "native", "*.cpp")))
    runtime = sorted(glob.glob(os.path.join(ROOT, "platform", "*.cpp")) +
                     glob.glob(os.path.join(ROOT, "platform", "automation", "*.cpp")))
    return [os.path.relpath(path, HERE) for path in native + runtime]


class BuildPyWithTypeLibrary(build_py):
    """Copies the type library into the package as it is built."""

    def run(self):
        super().run()
        target = os.path.join(self.build_lib, "vexora")
        os.makedirs(target, exist_ok=True)
        shutil.copyfile(TYPE_LIBRARY, os.path.join(target, "Ovrascan.idl"))


extension = Extension(
    "vexora._vexora",
    sources=sources(),
    include_dirs=[HERE, ROOT],
    language="c++",
    extra_compile_args=["-std=c++20", "-fvisibility=hidden", "-O2"],
    libraries=["sqlite3", "dl"],
)

setup(ext_modules=[extension], cmdclass={"build_py": BuildPyWithTypeLibrary})
