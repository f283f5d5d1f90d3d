"""Builds the Python package for pip: `pip install --no-build-isolation .`

The extension is what the CMake build makes of python/ (the target
addrconv_python and the engine it links), configured here with everything
else of the project switched off, so that no Qt, emscripten or test
framework is needed and nothing else is compiled. setuptools only packages
python/addrconv and the module CMake built. Extra configure arguments come
from the environment as CMAKE_ARGS; CXX and CMAKE_BUILD_PARALLEL_LEVEL
work as they do for CMake itself.
"""

import os
import pathlib
import re
import shlex
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = pathlib.Path(__file__).resolve().parent


def cmake_project():
    """The version and description of CMakeLists.txt's project(), the one place they are written."""
    text = (ROOT / "CMakeLists.txt").read_text(encoding="utf-8")
    found = re.search(r'project\(\s*addrconv\s+VERSION\s+([0-9.]+)\s+DESCRIPTION\s+"([^"]*)"', text)
    if not found:
        raise RuntimeError("CMakeLists.txt has no project(addrconv VERSION ... DESCRIPTION ...)")
    return found.group(1), found.group(2)


class CMakeExtension(Extension):
    """A module that CMake builds: setuptools compiles no source of it."""

    def __init__(self, name, target):
        super().__init__(name, sources=[])
        self.target = target


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        cmake = shutil.which("cmake")
        if cmake is None:
            raise RuntimeError("building addrconv needs cmake (apt install cmake)")
        tree = pathlib.Path(self.build_temp).resolve() / "cmake"
        configure = [
            cmake, "-S", str(ROOT), "-B", str(tree),
            "-DCMAKE_BUILD_TYPE=Release",
            # The interpreter that runs pip, a virtualenv's too: the module
            # must carry its extension suffix and load into it.
            f"-DPython_EXECUTABLE={sys.executable}",
            "-DADDRCONV_PYTHON=ON",
            "-DADDRCONV_GUI=OFF", "-DADDRCONV_CLI=OFF", "-DADDRCONV_BENCH=OFF",
            "-DADDRCONV_WEB=OFF", "-DADDRCONV_FUZZ=OFF", "-DBUILD_TESTING=OFF",
        ]
        # A generator can only be chosen for a new tree; a rebuild keeps it.
        if not (tree / "CMakeCache.txt").exists() and shutil.which("ninja"):
            configure += ["-G", "Ninja"]
        configure += shlex.split(os.environ.get("CMAKE_ARGS", ""))
        subprocess.run(configure, check=True)
        build = [cmake, "--build", str(tree), "--target", ext.target, "--config", "Release"]
        if self.parallel:
            build += ["--parallel", str(self.parallel)]
        subprocess.run(build, check=True)

        # CMake names the module with the interpreter's extension suffix, as
        # setuptools does, and puts it in the package folder of its tree.
        name = pathlib.Path(self.get_ext_filename(ext.name)).name
        built = tree / "python" / "addrconv" / name
        if not built.is_file():
            raise RuntimeError(f"CMake built no {built}")
        destination = pathlib.Path(self.get_ext_fullpath(ext.name))
        destination.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(built, destination)


version, description = cmake_project()
setup(
    version=version,
    description=description,
    packages=["addrconv"],
    package_dir={"": "python"},
    package_data={"addrconv": ["py.typed", "*.pyi"]},
    ext_modules=[CMakeExtension("addrconv._addrconv", target="addrconv_python")],
    cmdclass={"build_ext": CMakeBuild},
    # Out of build/, where the CMake build of the whole project lives, and
    # out of the sources: pip builds in the tree it is given.
    options={
        "build": {"build_base": "build/pip"},
        "egg_info": {"egg_base": "build/pip"},
    },
    zip_safe=False,
)
