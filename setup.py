"""Builds the tv_replay Python module through the project's CMake build (see pyproject.toml).

The native part, tv_replay._core, is the CMake target tv_python_core, built with the project's
own flags (-ffp-contract=off among them: sample arithmetic is bit-exact) and copied where
setuptools expects the extension. CMAKE_ARGS adds arguments to the configure step (a compiler
launcher, say).
"""
import os
import re
import shlex
import shutil
import subprocess
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = Path(__file__).resolve().parent


def project_version():
    text = (ROOT / "CMakeLists.txt").read_text()
    return re.search(r"project\(tv_replay VERSION ([0-9.]+)", text).group(1)


def pybind11_cmake_dir():
    import pybind11

    return pybind11.get_cmake_dir()


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        build_dir = Path(self.build_temp).resolve() / "cmake"
        configure = [
            "cmake", "-S", str(ROOT), "-B", str(build_dir), "-G", "Ninja",
            "-DCMAKE_BUILD_TYPE=Release", "-DTV_PYTHON=ON", "-DTV_BUILD_TESTS=OFF",
            "-DTV_BUILD_CLI=OFF", "-DTV_BUILD_SELFCHECK=OFF", "-DTV_BENCH=OFF",
            "-DTV_BUILD_EXAMPLES=OFF", f"-DPython_EXECUTABLE={sys.executable}",
            f"-Dpybind11_DIR={pybind11_cmake_dir()}",
            *shlex.split(os.environ.get("CMAKE_ARGS", "")),
        ]
        subprocess.run(configure, check=True)
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL", "2")
        subprocess.run(["cmake", "--build", str(build_dir), "--target", "tv_python_core", "-j",
                        jobs], check=True)
        built = next((build_dir / "python" / "tv_replay").glob("_core*.so"), None)
        if built is None:
            sys.exit("tv_replay: the CMake build made no _core module (is pybind11-dev installed?)")
        target = Path(self.get_ext_fullpath(ext.name))
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(built, target)


# Where setuptools builds and keeps its metadata: beside the CMake build trees, out of the sources.
(ROOT / "build-pip").mkdir(exist_ok=True)

setup(
    version=project_version(),
    packages=["tv_replay"],
    package_dir={"tv_replay": "python/tv_replay"},
    package_data={"tv_replay": ["py.typed", "_core.pyi"]},
    ext_modules=[Extension("tv_replay._core", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
    options={"build": {"build_base": "build-pip"}, "egg_info": {"egg_base": "build-pip"}},
    zip_safe=False,
)
