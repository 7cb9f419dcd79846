"""Builds the zefra extension with the library compiled in.

The library's C++ sources (../src) are compiled into the extension module
itself, with the flags the CMake build uses for reproducible arithmetic
(-O3 -DNDEBUG -ffp-contract=off, never -ffast-math: the Release library's),
so the wheel carries the library, runs as fast as it and gives the same
points, bit for bit, as the C interface. ZEFRA_BUILD_JOBS sets the number of
parallel compilations (default: the number of processors, at most 8).
"""
import glob
import os
import re
from concurrent.futures import ThreadPoolExecutor

import pybind11
from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)


def library_version():
    with open(os.path.join(ROOT, "CMakeLists.txt")) as f:
        return re.search(r"project\(zefra VERSION ([0-9.]+)", f.read()).group(1)


def relative(paths):
    return sorted(os.path.relpath(p, HERE) for p in paths)


# Python's own compile flags that change the code generated: its optimization level,
# -fwrapv (which keeps the compiler from assuming that signed loop counters do not
# overflow, and so slows the library's loops) and the stack protector; the Release
# library has none of them.
PYTHON_CODEGEN_FLAGS = ("-fwrapv", "-fstack-protector", "-fstack-protector-strong", "-g",
                        "-O0", "-O1", "-O2", "-O3", "-Os")


class ParallelBuildExt(build_ext):
    """build_ext compiling the sources of an extension in parallel, with the Release
    library's flags in place of Python's."""

    def build_extensions(self):
        jobs = int(os.environ.get("ZEFRA_BUILD_JOBS", min(os.cpu_count() or 1, 8)))
        compiler = self.compiler
        for attr in ("compiler_so", "compiler_cxx", "compiler"):
            flags = getattr(compiler, attr, None)
            if flags:
                setattr(compiler, attr, [flags[0]] + [f for f in flags[1:]
                                                      if f not in PYTHON_CODEGEN_FLAGS])
        serial_compile = compiler.compile

        def compile_parallel(sources, output_dir=None, macros=None, include_dirs=None,
                             debug=0, extra_preargs=None, extra_postargs=None, depends=None):
            def one(src):
                return serial_compile([src], output_dir, macros, include_dirs, debug,
                                      extra_preargs, extra_postargs, depends)[0]
            # the object folders first: creating them from several threads races
            for obj in compiler.object_filenames(sources, output_dir=output_dir):
                os.makedirs(os.path.dirname(obj) or ".", exist_ok=True)
            with ThreadPoolExecutor(max_workers=max(1, jobs)) as pool:
                return list(pool.map(one, sources))

        compiler.compile = compile_parallel
        super().build_extensions()


sources = relative(glob.glob(os.path.join(ROOT, "src", "**", "*.cpp"), recursive=True))
sources.append("src/zefra_module.cpp")

extension = Extension(
    "zefra._zefra",
    sources=sources,
    include_dirs=[os.path.join(ROOT, "include"), os.path.join(ROOT, "src"),
                  pybind11.get_include()],
    language="c++",
    define_macros=[("NDEBUG", None)],
    # the CMake Release build's flags (Python's own are taken out by ParallelBuildExt)
    extra_compile_args=["-std=c++17", "-O3", "-g0", "-ffp-contract=off", "-fno-fast-math",
                        "-fvisibility=hidden", "-fvisibility-inlines-hidden"],
    extra_link_args=["-g0"],
)

setup(version=library_version(), ext_modules=[extension],
      cmdclass={"build_ext": ParallelBuildExt})
