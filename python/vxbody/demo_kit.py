"""The demo instrument's calibration kit in the user's cache, the same one
'vxbody measure --demo' uses; written once by the kit writer when missing."""

import os
import pathlib
import shutil
import subprocess

KIT_PROGRAM = "vxbody-kit"
KIT_PROGRAM_VARIABLE = "VXBODY_KIT_PROGRAM"


def demo_kit_folder():
    """$XDG_CACHE_HOME/vxbody/demo-kit, or ~/.cache/vxbody/demo-kit."""
    cache = os.environ.get("XDG_CACHE_HOME", "")
    if cache.startswith("/"):
        base = pathlib.Path(cache)
    else:
        home = os.environ.get("HOME") or "/tmp"
        base = pathlib.Path(home) / ".cache"
    return base / "vxbody" / "demo-kit"


def kit_layout(folder):
    """(calibration root, table folder) of a kit folder."""
    folder = pathlib.Path(folder)
    calibration = folder / "calibration"
    tables = folder / "tables"
    return (calibration if calibration.is_dir() else folder,
            tables if tables.is_dir() else folder)


def find_kit_program(library_path):
    """The kit writer: $VXBODY_KIT_PROGRAM, next to the library or its bin/,
    in ../bin of the library, or on PATH."""
    configured = os.environ.get(KIT_PROGRAM_VARIABLE)
    if configured:
        return pathlib.Path(configured)
    lib_dir = pathlib.Path(library_path).resolve().parent
    for candidate in (lib_dir / KIT_PROGRAM, lib_dir / "bin" / KIT_PROGRAM,
                      lib_dir.parent / "bin" / KIT_PROGRAM):
        if candidate.is_file():
            return candidate
    found = shutil.which(KIT_PROGRAM)
    return pathlib.Path(found) if found else None


def ensure_demo_kit(library_path):
    """(calibration root, table folder) of the demo kit, written on first use.
    The kit is written into a temporary folder and renamed into place, so an
    interrupted run leaves no half kit behind.  OSError when it cannot be made."""
    folder = demo_kit_folder()
    if folder.is_dir():
        return kit_layout(folder)
    program = find_kit_program(library_path)
    if program is None or not program.is_file():
        raise OSError("the demo needs a calibration kit, but the kit writer %s was not found; "
                      "build it (./scripts/demo) or set %s" % (KIT_PROGRAM, KIT_PROGRAM_VARIABLE))
    folder.parent.mkdir(parents=True, exist_ok=True)
    temp = folder.parent / ("%s.tmp-%d" % (folder.name, os.getpid()))
    shutil.rmtree(temp, ignore_errors=True)
    done = subprocess.run([str(program), "--root", str(temp / "calibration"),
                           "--tables", str(temp / "tables"), "--quiet"],
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    if done.returncode != 0:
        shutil.rmtree(temp, ignore_errors=True)
        raise OSError("%s failed with exit code %d: %s"
                      % (program.name, done.returncode, done.stderr.strip()))
    try:
        os.rename(temp, folder)
    except OSError:
        # Another process may have put its kit in place first; that one serves.
        shutil.rmtree(temp, ignore_errors=True)
        if not folder.is_dir():
            raise
    return kit_layout(folder)
