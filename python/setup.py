"""Build hooks: the version from the project's CMakeLists.txt, and the library inside the wheel.

The wheel carries one qorvel_run library, taken from QORVEL_WHEEL_LIBRARY
(a libqorvel_run.so or a qorvel_run.dll) or else from the Linux build in
../build/linux/bin, and is tagged py3-none-<platform of that library>:
ctypes needs no Python ABI, only the machine the library was built for.
"""
import os
import re
import shutil
import sysconfig
from pathlib import Path

from setuptools import find_packages, setup
from setuptools.command.build_py import build_py
from setuptools.dist import Distribution
from wheel.bdist_wheel import bdist_wheel

HERE = Path(__file__).resolve().parent
LIBRARY_VARIABLE = "QORVEL_WHEEL_LIBRARY"
DEFAULT_LIBRARY = HERE.parent / "build" / "linux" / "bin" / "libqorvel_run.so"
# The viewer that reads runs in the browser: the run library's WebAssembly
# module and the single-file page made with it (scripts/python_wheels.sh
# puts both in build/wasm). Carried when built; without them the wheel
# still works, and `qorvel-results view --static` says what is missing.
WASM_VARIABLE = "QORVEL_WASM"
DEFAULT_WASM = HERE.parent / "build" / "wasm"


def project_version():
    cmake = HERE.parent / "CMakeLists.txt"
    if cmake.is_file():
        found = re.search(r"project\(\s*qorvel_results\s+VERSION\s+([0-9.]+)", cmake.read_text())
        if found:
            return found.group(1)
    pkg_info = HERE / "PKG-INFO"  # an unpacked source distribution
    if pkg_info.is_file():
        found = re.search(r"^Version:\s*(\S+)", pkg_info.read_text(), re.MULTILINE)
        if found:
            return found.group(1)
    raise SystemExit(f"no project(qorvel_results VERSION ...) in {cmake}")


def library_to_bundle():
    named = os.environ.get(LIBRARY_VARIABLE)
    library = Path(named).resolve() if named else DEFAULT_LIBRARY
    if not library.is_file():
        raise SystemExit(f"no qorvel_run library at {library}: build it first "
                         f"(scripts/python.sh does) or set {LIBRARY_VARIABLE}")
    return library


def is_windows_library(library):
    return library.name.lower().endswith(".dll")


def platform_tag(library):
    if is_windows_library(library):
        return "win_amd64"
    return sysconfig.get_platform().replace("-", "_").replace(".", "_")


class build_with_library(build_py):
    def run(self):
        super().run()
        package = Path(self.build_lib) / "qorvel_results"
        (package / "_version.py").write_text(
            f'"""Written at build time from CMakeLists.txt."""\nversion = "{project_version()}"\n')
        library = library_to_bundle()
        bundle = package / "_lib"
        shutil.rmtree(bundle, ignore_errors=True)  # a library of an earlier build for another platform
        bundle.mkdir()
        name = "qorvel_run.dll" if is_windows_library(library) else "libqorvel_run.so"
        shutil.copyfile(library, bundle / name)
        wasm = Path(os.environ.get(WASM_VARIABLE) or DEFAULT_WASM)
        viewer = package / "viewer"
        for built, target in (("qorvel_run.js", viewer / "static" / "local" / "qorvel_run.js"),
                              ("qorvel-viewer.html", viewer / "qorvel-viewer.html")):
            if (wasm / built).is_file():
                shutil.copyfile(wasm / built, target)


class distribution_with_library(Distribution):
    # The library makes the package platform-specific: install it as such.
    def has_ext_modules(self):
        return True


class platform_wheel(bdist_wheel):
    def get_tag(self):
        return "py3", "none", platform_tag(library_to_bundle())


setup(version=project_version(), package_dir={"": "src"}, packages=find_packages("src"),
      distclass=distribution_with_library,
      cmdclass={"build_py": build_with_library, "bdist_wheel": platform_wheel})
