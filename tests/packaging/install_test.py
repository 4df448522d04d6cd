#!/usr/bin/env python3
"""Installs the built project into a fresh prefix, checks what landed there,
then builds and runs a small consumer against it twice: through
find_package(qorvel_results) and through pkg-config.

    install_test.py --build-dir B --work-dir W --version V [--with-run]
                    [--toolchain FILE --cc CC --runner RUNNER...]

With --toolchain the consumer is cross-built (mingw-w64) and run through
RUNNER (Wine) with the installed DLLs copied beside it, as a Windows user
would deploy it."""

import argparse
import os
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
failures = []


def fail(message):
    failures.append(message)
    print("FAIL: " + message)


def run(command, **kwargs):
    print("+ " + " ".join(command), flush=True)
    result = subprocess.run(command, capture_output=True, text=True, timeout=600, **kwargs)
    if result.returncode != 0:
        sys.stdout.write(result.stdout + result.stderr)
        raise SystemExit(f"FAIL: {command[0]} exited with {result.returncode}")
    return result.stdout


def expected_files(windows, libraries, version):
    major = version.split(".")[0]
    files = ["include/qorvel_results.h",
             "lib/cmake/qorvel_results/qorvel_results-config.cmake",
             "lib/cmake/qorvel_results/qorvel_results-config-version.cmake",
             "lib/cmake/qorvel_results/qorvel_results-targets.cmake"]
    for name in libraries:
        files.append(f"lib/pkgconfig/{name}.pc")
        if windows:
            files += [f"bin/{name}.dll", f"lib/lib{name}.dll.a", f"lib/{name}.def"]
        else:
            files += [f"lib/lib{name}.so.{version}", f"lib/lib{name}.so.{major}",
                      f"lib/lib{name}.so"]
    if "qorvel_run" in libraries:
        files.append("include/qorvel_run.h")
    return files


def check_layout(prefix, windows, libraries, version):
    for path in expected_files(windows, libraries, version):
        if not os.path.lexists(os.path.join(prefix, path)):
            fail(f"{path} is not installed")
    if not windows:
        major = version.split(".")[0]
        for name in libraries:
            for link, target in ((f"lib{name}.so", f"lib{name}.so.{major}"),
                                 (f"lib{name}.so.{major}", f"lib{name}.so.{version}")):
                path = os.path.join(prefix, "lib", link)
                if os.path.islink(path) and os.readlink(path) != target:
                    fail(f"lib/{link} points at {os.readlink(path)}, not {target}")
                elif os.path.lexists(path) and not os.path.islink(path):
                    fail(f"lib/{link} is a copy, not a link")


def check_output(output, with_run):
    if "consumer: 73 73 X" not in output:
        fail(f"unexpected consumer output: {output!r}")
    if with_run and "run library: " not in output:
        fail("the consumer did not reach the run library")


def run_consumer(program, args, prefix, libraries):
    env = dict(os.environ)
    if args.toolchain:
        for name in libraries:
            shutil.copy2(os.path.join(prefix, "bin", f"{name}.dll"), os.path.dirname(program))
    else:
        env["LD_LIBRARY_PATH"] = os.path.join(prefix, "lib")
    return run(args.runner + [program], env=env, cwd=os.path.dirname(program))


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build-dir", required=True)
    parser.add_argument("--work-dir", required=True)
    parser.add_argument("--version", required=True)
    parser.add_argument("--with-run", action="store_true")
    parser.add_argument("--toolchain")
    parser.add_argument("--cc", default="cc")
    parser.add_argument("--cmake", default="cmake")
    parser.add_argument("--runner", nargs="*", default=[])
    args = parser.parse_args()

    windows = bool(args.toolchain)
    libraries = ["qorvel_results"] + (["qorvel_run"] if args.with_run else [])
    work = os.path.abspath(args.work_dir)
    shutil.rmtree(work, ignore_errors=True)
    prefix = os.path.join(work, "prefix")
    run([args.cmake, "--install", args.build_dir, "--prefix", prefix])
    check_layout(prefix, windows, libraries, args.version)

    # find_package, as a CMake project would. The mingw toolchain confines
    # package searches to its root path, which therefore names the prefix.
    build = os.path.join(work, "find_package")
    configure = [args.cmake, "-S", os.path.join(HERE, "consumer"), "-B", build,
                 "-DCMAKE_BUILD_TYPE=Release", f"-DCMAKE_PREFIX_PATH={prefix}",
                 f"-DWITH_RUN={'ON' if args.with_run else 'OFF'}"]
    if args.toolchain:
        configure += [f"-DCMAKE_TOOLCHAIN_FILE={args.toolchain}", f"-DCMAKE_FIND_ROOT_PATH={prefix}"]
    run(configure)
    run([args.cmake, "--build", build])
    program = os.path.join(build, "consumer.exe" if windows else "consumer")
    output = run_consumer(program, args, prefix, libraries)
    print(output, end="")
    check_output(output, args.with_run)

    # pkg-config, as a Makefile would; only this prefix's .pc files are seen.
    env = dict(os.environ, PKG_CONFIG_LIBDIR=os.path.join(prefix, "lib", "pkgconfig"))
    env.pop("PKG_CONFIG_PATH", None)
    for name in libraries:
        got = run(["pkg-config", "--modversion", name], env=env).strip()
        if got != args.version:
            fail(f"{name}.pc says version {got}, the project {args.version}")
    flags = run(["pkg-config", "--cflags", "--libs"] + libraries, env=env).split()
    os.makedirs(os.path.join(work, "pkg_config"))
    program = os.path.join(work, "pkg_config", "consumer.exe" if windows else "consumer")
    command = [args.cc, os.path.join(HERE, "consumer", "consumer.c"), "-o", program] + flags
    if args.with_run:
        command.insert(1, "-DCONSUMER_WITH_RUN")
    if windows:
        command.append("-static-libgcc")
    run(command)
    output = run_consumer(program, args, prefix, libraries)
    print(output, end="")
    check_output(output, args.with_run)

    if failures:
        sys.exit(f"{len(failures)} problem(s)")
    print("install, find_package and pkg-config consumers: OK")


if __name__ == "__main__":
    main()
