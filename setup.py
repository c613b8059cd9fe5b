"""The build of the Python package vedo: CMake builds the extension vedo._vedo (the target
vedo_python, with the library it wraps) for the Python running this, and setuptools packs it with
python/vedo/. The version is the project's, read from CMakeLists.txt.

CMake and Ninja (when found) come from the machine; CMAKE_BUILD_PARALLEL_LEVEL sets the jobs.
"""
import os
import re
import shutil
import subprocess
import sys
import sysconfig

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

HERE = os.path.dirname(os.path.abspath(__file__))


def project_version():
    with open(os.path.join(HERE, "CMakeLists.txt")) as f:
        found = re.search(r"^project\(vedo VERSION ([0-9.]+)", f.read(), re.M)
    if found is None:
        sys.exit("setup.py: no project version in CMakeLists.txt")
    return found.group(1)


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        build = os.path.abspath(os.path.join(self.build_temp, "cmake"))
        configure = ["cmake", "-S", HERE, "-B", build, "-DCMAKE_BUILD_TYPE=Release",
                     "-DVEDO_BUILD_TESTS=OFF", "-DPython_EXECUTABLE=" + sys.executable]
        if shutil.which("ninja") and not os.path.exists(os.path.join(build, "CMakeCache.txt")):
            configure += ["-G", "Ninja"]
        subprocess.run(configure, check=True)
        subprocess.run(["cmake", "--build", build, "--target", "vedo_python"], check=True)
        suffix = sysconfig.get_config_var("EXT_SUFFIX")
        built = os.path.join(build, "python", "vedo", "_vedo" + suffix)
        if not os.path.exists(built):
            sys.exit("setup.py: CMake built no %s (are pybind11-dev and python3-dev installed?)"
                     % built)
        target = os.path.abspath(self.get_ext_fullpath(ext.name))
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copyfile(built, target)


setup(
    version=project_version(),
    packages=["vedo"],
    package_dir={"": "python"},
    ext_modules=[Extension("vedo._vedo", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
    zip_safe=False,
)
