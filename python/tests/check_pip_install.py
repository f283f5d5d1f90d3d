"""pip installs the package from the sources into a virtualenv, and it works there.

    python3 check_pip_install.py SOURCE_DIR VERSION

Copies the sources (not their build trees) to a temporary folder, since pip
builds in the tree it is given, makes a virtualenv that sees the system's
packages (setuptools, wheel, pandas), runs
`pip install --no-build-isolation --no-index` on the copy, and from
the virtualenv imports addrconv, converts, and asks importlib.metadata and
pip for its version, which must be VERSION. Exits 77 (skipped) when this
Python has no venv (with pip) or wheel.
"""

import os
import pathlib
import shutil
import subprocess
import sys
import tempfile

SKIP = 77

CHECK = r"""
import importlib.metadata
import pathlib
import sys

import addrconv
import addrconv.pandas

package = pathlib.Path(addrconv.__file__).resolve().parent
assert package.is_relative_to(pathlib.Path(sys.prefix).resolve()), f"addrconv comes from {package}"
for name in ("py.typed", "__init__.pyi"):
    assert (package / name).is_file(), f"the installed package lacks {name}"
assert addrconv.convert("三樓") == "3F", addrconv.convert("三樓")
version = importlib.metadata.version("addrconv")
assert version == sys.argv[1] == addrconv.__version__, (version, sys.argv[1], addrconv.__version__)
"""


def skip(why):
    print(f"check_pip_install: {why}: skipped", file=sys.stderr)
    sys.exit(SKIP)


def run(what, command, **options):
    """Runs command; a failure ends the check naming what failed, after the command's own output."""
    status = subprocess.run(command, **options).returncode
    if status:
        sys.exit(f"check_pip_install: {what} failed (status {status})")


def not_sources(source):
    """Leaves out version control, caches and build trees (build*/ or any CMake tree elsewhere)."""
    def ignore(directory, names):
        here = pathlib.Path(directory)
        top = here == source
        return [name for name in names
                if name in (".git", ".cache") or (top and name.startswith("build"))
                or (here / name / "CMakeCache.txt").exists()]
    return ignore


def main():
    source, version = pathlib.Path(sys.argv[1]).resolve(), sys.argv[2]
    # A virtualenv gets pip and setuptools from ensurepip; wheel, which
    # setuptools builds wheels with, it sees among the system's packages.
    for module, package in (("venv", "python3-venv"), ("ensurepip", "python3-venv"), ("wheel", "python3-wheel")):
        try:
            __import__(module)
        except ImportError:
            skip(f"{sys.executable} has no {module} (apt install {package})")

    with tempfile.TemporaryDirectory(prefix="addrconv-pip-") as work:
        work = pathlib.Path(work)
        copy = work / "addrconv"
        shutil.copytree(source, copy, ignore=not_sources(source), symlinks=True)
        # No network, and none of the machine's pip settings or Python paths.
        env = {key: value for key, value in os.environ.items()
               if not key.startswith("PIP_") and key != "PYTHONPATH"}
        env.update(PIP_CONFIG_FILE=os.devnull, PIP_NO_INDEX="1", PIP_DISABLE_PIP_VERSION_CHECK="1",
                   PIP_CACHE_DIR=str(work / "cache"), PYTHONDONTWRITEBYTECODE="1")

        venv = work / "venv"
        run("making the virtualenv", [sys.executable, "-m", "venv", "--system-site-packages", str(venv)])
        python = venv / "bin" / "python"
        run("pip install", [str(python), "-m", "pip", "install", "--no-build-isolation", "--no-index", str(copy)],
            env=env, cwd=work)

        # Only the Python module and the engine were configured to build.
        caches = list(copy.glob("build/pip/**/CMakeCache.txt"))
        assert len(caches) == 1, caches
        cache = caches[0].read_text(encoding="utf-8")
        for option in ("ADDRCONV_GUI", "ADDRCONV_CLI", "ADDRCONV_BENCH", "ADDRCONV_WEB", "BUILD_TESTING"):
            assert f"{option}:BOOL=OFF" in cache, f"pip's build configured {option} on"

        run("using the installed package", [str(python), "-c", CHECK, version], env=env, cwd=work)
        shown = subprocess.run([str(python), "-m", "pip", "show", "addrconv"], check=True, env=env, cwd=work,
                               capture_output=True, text=True).stdout
        assert f"Version: {version}\n" in shown, shown
    print(f"check_pip_install: pip installed addrconv {version} into a virtualenv, and it converts")


if __name__ == "__main__":
    main()
