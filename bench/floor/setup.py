"""The floor extension for the benchmarks only (never part of the wheel):

    python -m pip install --no-build-isolation ./bench/floor
"""

from setuptools import Extension, setup

setup(
    name="virn_floor",
    version="0",
    ext_modules=[
        Extension(
            "virn_floor",
            ["floor.c"],
            define_macros=[("Py_LIMITED_API", "0x030c0000")],
            py_limited_api=True,
            extra_compile_args=["-O3", "-Wall", "-Wextra", "-Werror"],
        )
    ],
    options={"bdist_wheel": {"py_limited_api": "cp312"}},
)
