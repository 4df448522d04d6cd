#!/usr/bin/env python3
"""Installs the built project into a fresh prefix, checks what landed there,
then builds and runs a small consumer against it twice: through
find_package(qorvel_results) and through pkg-config. With --fc, the
installed Fortran kits' examples are built by the very lines HOSTS.md (and
each --readme) tells users to type, and run on a sample run.

    install_test.py --build-dir B --work-dir W --version V [--with-run] [--fc FC [--readme README.md]]
                    [--toolchain FILE --cc CC --runner RUNNER...]

On Linux the consumers run without LD_LIBRARY_PATH: they find the installed
libraries by what their link recorded (CMake's rpath for an imported
target's location, the rpath in the .pc files' Libs). With --toolchain the
consumers are cross-built (mingw-w64) and run through RUNNER (Wine) with
the installed DLLs copied beside them, as a Windows user would deploy them."""

import argparse
import os
import re
import shlex
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "hosts"))
import sample_run  # noqa: E402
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


def run_consumer(program, args, prefix, libraries, arguments=(), check=True):
    env = dict(os.environ)
    env.pop("LD_LIBRARY_PATH", None)
    if args.toolchain:
        for name in libraries:
            shutil.copy2(os.path.join(prefix, "bin", f"{name}.dll"), os.path.dirname(program))
    command = args.runner + [program] + list(arguments)
    if check:
        return run(command, env=env, cwd=os.path.dirname(program))
    print("+ " + " ".join(command), flush=True)
    done = subprocess.run(command, capture_output=True, text=True, timeout=600, env=env,
                          cwd=os.path.dirname(program))
    return done.stdout + done.stderr


def check_rpath_switch(env, libraries, windows):
    """Linux Libs carry the rpath, and --define-variable=rpath= takes it out."""
    with_rpath = run(["pkg-config", "--libs"] + libraries, env=env)
    without = run(["pkg-config", "--define-variable=rpath=", "--libs"] + libraries, env=env)
    if "-rpath" in without:
        fail(f"--define-variable=rpath= leaves an rpath in {without.strip()!r}")
    if windows and "-rpath" in with_rpath:
        fail(f"the Windows .pc files carry an rpath: {with_rpath.strip()!r}")
    if not windows and "-Wl,-rpath," not in with_rpath:
        fail(f"the Linux .pc files carry no rpath: {with_rpath.strip()!r}")


# What each kit's example is run with, on the sample run, and a line its output must hold.
FORTRAN_EXAMPLES = {
    "qorvel_example.f90": (["sample.zzl", "sample.zzn", "2"], "series of node 2: Bridge"),
    "qorvel_run_example.f90": (["sample.zzl", "Bridge", "Stage"], "series       Bridge Stage"),
}
# A documented build line: the compiler, the kit's module and example, then the link.
DOCUMENTED_LINE = re.compile(r"gfortran (?:qorvel_\w+\.f90 )+[^`\n]*")


def documented_fortran_lines(paths):
    """Each distinct Fortran build line the documents give, as a user would copy it."""
    lines = []
    for path in paths:
        with open(path, encoding="utf-8") as stream:
            for line in DOCUMENTED_LINE.findall(stream.read()):
                if line.strip() not in lines:
                    lines.append(line.strip())
    return lines


def documented_fortran_builds(args, prefix, work, env, windows):
    """The installed Fortran kits built by the lines HOSTS.md and README give, typed
    into a shell in the kit's folder as written (only the compiler and the prefix
    filled in; -static added for Windows, as both say), then run on a sample run
    without LD_LIBRARY_PATH."""
    kit = os.path.join(prefix, "hosts" if windows else "share/qorvel_results/hosts", "fortran")
    hosts_md = os.path.join(prefix, "HOSTS.md" if windows else "share/doc/qorvel_results/HOSTS.md")
    lines = documented_fortran_lines([hosts_md] + args.readme)
    built = set()
    for number, line in enumerate(lines):
        example = next((name for name in FORTRAN_EXAMPLES if name in line.split()), None)
        if example is None or (example == "qorvel_run_example.f90" and not args.with_run):
            continue
        build = os.path.join(work, f"fortran_{number}")
        os.makedirs(build)
        for name in os.listdir(kit):
            shutil.copy2(os.path.join(kit, name), build)
        typed = line.replace("<prefix>", prefix).replace("PREFIX", prefix)
        command = f"{shlex.quote(args.fc)}{typed[len('gfortran'):]}" + (" -static" if windows else "")
        print(f"+ ({build}) {command}", flush=True)
        done = subprocess.run(["sh", "-c", command], cwd=build, env=env, capture_output=True,
                              text=True, timeout=600)
        if done.returncode != 0:
            fail(f"the documented line {line!r} does not build: {done.stdout}{done.stderr}")
            continue
        zzl, _ = sample_run.write_sample_run(build)
        arguments, expected = FORTRAN_EXAMPLES[example]
        program = os.path.join(build, "a.exe" if windows else "a.out")
        libraries = ["qorvel_run"] if example == "qorvel_run_example.f90" else ["qorvel_results"]
        output = run_consumer(program, args, prefix, libraries, arguments, check=False)
        print(output, end="")
        if expected not in output:
            fail(f"the program built by {line!r} did not read the sample run: {output!r}")
        built.add(example)
    for example in FORTRAN_EXAMPLES:
        if example not in built and (args.with_run or example == "qorvel_example.f90"):
            fail(f"no documented line builds {example} (looked for 'gfortran ... {example}')")


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build-dir", required=True)
    parser.add_argument("--work-dir", required=True)
    parser.add_argument("--version", required=True)
    parser.add_argument("--with-run", action="store_true")
    parser.add_argument("--toolchain")
    parser.add_argument("--cc", default="cc")
    parser.add_argument("--fc", help="a Fortran compiler: build the installed Fortran kits by "
                                     "the lines HOSTS.md (and each --readme) gives")
    parser.add_argument("--readme", action="append", default=[],
                        help="another document whose Fortran build lines are tried")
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
    check_rpath_switch(env, libraries, windows)

    if args.fc:
        documented_fortran_builds(args, prefix, work, env, windows)

    if failures:
        sys.exit(f"{len(failures)} problem(s)")
    print("install, find_package and pkg-config consumers: OK")


if __name__ == "__main__":
    main()
