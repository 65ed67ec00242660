"""Builds the package lockin for pip: its Python files from python/lockin, its
compiled part (lockin._lockin) by the project's CMake build, which the host
tools share. The version is the project's, from CMakeLists.txt."""

import os
import re
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = os.path.dirname(os.path.abspath(__file__))


def Version():
    with open(os.path.join(ROOT, "CMakeLists.txt"), encoding="utf-8") as f:
        return re.search(r"project\(lockin VERSION ([\d.]+)", f.read()).group(1)


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        # CMake puts lockin/_lockin*.so where setuptools expects it.
        package_root = os.path.dirname(os.path.dirname(os.path.abspath(self.get_ext_fullpath(ext.name))))
        build = os.path.join(os.path.abspath(self.build_temp), "cmake")
        subprocess.run(["cmake", "-S", ROOT, "-B", build, "-G", "Ninja",
                        # The host preset's optimisation, without its debug information.
                        "-DCMAKE_BUILD_TYPE=RelWithDebInfo",
                        "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -DNDEBUG",
                        f"-DPython3_EXECUTABLE={sys.executable}",
                        f"-DLOCKIN_PYTHON_DIR={package_root}"], check=True)
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL", str(min(4, os.cpu_count() or 1)))
        subprocess.run(["cmake", "--build", build, "--target", "lockin_python", "-j", jobs],
                       check=True)


setup(
    version=Version(),
    packages=["lockin"],
    package_dir={"lockin": "python/lockin"},
    package_data={"lockin": ["__init__.pyi", "py.typed"]},
    ext_modules=[Extension("lockin._lockin", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
    zip_safe=False,
)
