"""The qorvel_run library through ctypes: the only module that touches it.

Everything here mirrors qorvel_run.h. The library is looked up at the path in
QORVEL_RUN_LIBRARY when that is set (development builds), otherwise in the
package's own _lib folder (installed packages and wheels). PATH and
LD_LIBRARY_PATH are never consulted or changed: the full path is loaded.
"""
from __future__ import annotations

import ctypes
import os
import sys
import threading
from dataclasses import dataclass
from typing import List, Optional, Tuple

import numpy as np

from . import errors

LIBRARY_VARIABLE = "QORVEL_RUN_LIBRARY"
LIBRARY_FILE = "qorvel_run.dll" if sys.platform == "win32" else "libqorvel_run.so"

OK = 0
BAD_ARGUMENT = 1
NOT_FOUND = 2
ACCESS_DENIED = 3
NOT_A_FILE = 4
OPEN_FAILED = 5
BAD_HEADER = 6
TRUNCATED = 7
STEP_NOT_IN_FILE = 8
READ_FAILED = 9
OUT_OF_MEMORY = 10
BAD_SELECTION = 11
BUFFER_TOO_SMALL = 12
REPLACED = 13

WINDOW_EXACT = 0
WINDOW_LEGACY = 1

# Fields of one series' statistics and of one event, in the library's order.
STAT_FIELDS = ("max", "max_step", "min", "min_step", "mean", "volume", "volume_positive",
               "volume_negative", "covered", "duration_above", "first_above", "events")
EVENT_FIELDS = ("node", "variable", "start", "end", "duration", "peak", "peak_step",
                "volume_above")
THRESHOLDS_NONE = 0
THRESHOLDS_PER_VARIABLE = 1
THRESHOLDS_PER_SERIES = 2

LAYOUT_CLASSIC = 1
LAYOUT_COMBINED = 2
HEADER_FILE = 1
RESULTS_FILE = 2
MESSAGE_SIZE = 1024

_ERROR_CLASSES = {
    NOT_FOUND: errors.RunNotFoundError,
    ACCESS_DENIED: errors.RunAccessError,
    NOT_A_FILE: errors.RunOpenError,
    OPEN_FAILED: errors.RunOpenError,
    BAD_HEADER: errors.BadRunFileError,
    TRUNCATED: errors.TruncatedRunError,
    STEP_NOT_IN_FILE: errors.TruncatedRunError,
    READ_FAILED: errors.RunReadError,
    OUT_OF_MEMORY: errors.RunReadError,
    BAD_SELECTION: errors.SelectionError,
    REPLACED: errors.RunReplacedError,
}


class _Error(ctypes.Structure):
    _fields_ = [
        ("status", ctypes.c_int32),
        ("file", ctypes.c_int32),
        ("saved_step", ctypes.c_int64),
        ("record", ctypes.c_int64),
        ("message", ctypes.c_char * MESSAGE_SIZE),
    ]


class _Info(ctypes.Structure):
    _fields_ = [
        ("layout", ctypes.c_int32),
        ("node_count", ctypes.c_int32),
        ("variable_count", ctypes.c_int32),
        ("label_length", ctypes.c_int32),
        ("time_step", ctypes.c_float),
        ("save_interval", ctypes.c_float),
        ("steps_per_save", ctypes.c_int32),
        ("first_step", ctypes.c_int32),
        ("last_step", ctypes.c_int32),
        ("generation", ctypes.c_int32),
        ("announced_step_count", ctypes.c_int64),
        ("step_count", ctypes.c_int64),
        ("header_file_bytes", ctypes.c_uint64),
        ("results_file_bytes", ctypes.c_uint64),
    ]


class _Selection(ctypes.Structure):
    _fields_ = [
        ("nodes", ctypes.c_void_p),
        ("node_count", ctypes.c_int32),
        ("variable_count", ctypes.c_int32),
        ("variables", ctypes.c_void_p),
        ("first_step", ctypes.c_int64),
        ("step_count", ctypes.c_int64),
        ("step_stride", ctypes.c_int64),
    ]


@dataclass(frozen=True)
class RunInfo:
    """The header of a run and the state of its files, as the library reports them."""

    layout: int
    node_count: int
    variable_count: int
    label_length: int
    time_step: float
    save_interval: float
    steps_per_save: int
    first_step: int
    last_step: int
    generation: int
    announced_step_count: int
    step_count: int
    header_file_bytes: int
    results_file_bytes: int


_P = ctypes.c_void_p
_SIZE = ctypes.c_size_t
_PSIZE = ctypes.POINTER(ctypes.c_size_t)
_PERROR = ctypes.POINTER(_Error)
_PSELECTION = ctypes.POINTER(_Selection)
_I32, _I64 = ctypes.c_int32, ctypes.c_int64
_PI64 = ctypes.POINTER(ctypes.c_int64)

_PROTOTYPES = {
    "qorvel_run_open": (_I32, [ctypes.c_char_p, ctypes.POINTER(_P), _PERROR]),
    "qorvel_run_close": (None, [_P]),
    "qorvel_run_describe": (_I32, [_P, ctypes.POINTER(_Info)]),
    "qorvel_run_title": (_I32, [_P, _P, _SIZE, _PSIZE]),
    "qorvel_run_node_label": (_I32, [_P, _I32, _P, _SIZE, _PSIZE]),
    "qorvel_run_variable_name": (_I32, [_P, _I32, _P, _SIZE, _PSIZE]),
    "qorvel_run_path": (_I32, [_P, _I32, _P, _SIZE, _PSIZE]),
    "qorvel_run_step_times": (_I32, [_P, _I64, _I64, _P]),
    "qorvel_run_time_window": (_I32, [_P, ctypes.c_double, ctypes.c_double, _I32, _PI64, _PI64]),
    "qorvel_run_nearest_step": (_I32, [_P, ctypes.c_double, _PI64]),
    "qorvel_run_read": (_I32, [_P, _PSELECTION, _P, _SIZE, _PERROR]),
    "qorvel_run_read_planes": (_I32, [_P, _PSELECTION, _P, _SIZE, _PERROR]),
    "qorvel_run_envelope": (_I32, [_P, _PSELECTION, _P, _P, _P, _P, _PERROR]),
    "qorvel_run_statistics": (_I32, [_P, _PSELECTION, _I32, _P, ctypes.c_double, _P, _SIZE,
                                     _PERROR]),
    "qorvel_run_events": (_I32, [_P, _PSELECTION, _I32, _P, ctypes.c_double, _P, _I64, _PI64,
                                 _PERROR]),
    "qorvel_run_refresh": (_I32, [_P, _PI64, _PERROR]),
    "qorvel_run_bytes_read": (ctypes.c_uint64, [_P]),
    "qorvel_run_status_text": (ctypes.c_char_p, [_I32]),
    "qorvel_run_version": (ctypes.c_char_p, []),
}

_library = None
_library_lock = threading.Lock()


def library_path() -> str:
    """The path of the qorvel_run library this package would load.

    Raises
    ------
    LibraryNotFoundError
        When QORVEL_RUN_LIBRARY names no file, or it is unset and no library is
        bundled with the package.
    """
    named = os.environ.get(LIBRARY_VARIABLE)
    if named:
        if not os.path.isfile(named):
            raise errors.LibraryNotFoundError(
                f"{LIBRARY_VARIABLE} is set to {named!r}, which is not a file; "
                f"point it at a built {LIBRARY_FILE} or unset it to use the bundled one",
                path=named)
        return os.path.abspath(named)
    bundled = os.path.join(os.path.dirname(os.path.abspath(__file__)), "_lib", LIBRARY_FILE)
    if os.path.isfile(bundled):
        return bundled
    raise errors.LibraryNotFoundError(
        f"the qorvel_run library is not bundled with this package (no {bundled}) and "
        f"{LIBRARY_VARIABLE} is not set; install the package with scripts/python.sh, "
        f"or set {LIBRARY_VARIABLE} to the path of a built {LIBRARY_FILE}",
        path=bundled)


def library() -> ctypes.CDLL:
    """The loaded library, loaded and given its prototypes on first use."""
    global _library
    with _library_lock:
        if _library is None:
            path = library_path()
            try:
                loaded = ctypes.CDLL(path)
            except OSError as failure:
                raise errors.LibraryNotFoundError(
                    f"the qorvel_run library at {path} could not be loaded: {failure}",
                    path=path) from failure
            for name, (restype, argtypes) in _PROTOTYPES.items():
                try:
                    function = getattr(loaded, name)
                except AttributeError:
                    raise errors.LibraryNotFoundError(
                        f"the library at {path} lacks {name}: it is not a qorvel_run "
                        f"library of this version", path=path) from None
                function.restype = restype
                function.argtypes = argtypes
            _library = loaded
        return _library


def library_version() -> str:
    """The version string of the loaded library, "major.minor.patch"."""
    return library().qorvel_run_version().decode("ascii", "replace")


def status_text(status: int) -> str:
    """The library's short English phrase for a status value."""
    return library().qorvel_run_status_text(status).decode("utf-8", "replace")


def decode_text(raw: bytes) -> str:
    """Stored text as str: UTF-8 when it is valid UTF-8, otherwise Latin-1 (lossless)."""
    try:
        return raw.decode("utf-8")
    except UnicodeDecodeError:
        return raw.decode("latin-1")


def encode_path(path) -> bytes:
    """A path as the library takes it: UTF-8 on Windows, the file system's bytes elsewhere."""
    absolute = os.path.abspath(os.fspath(path))
    if sys.platform == "win32":
        return os.fsdecode(absolute).encode("utf-8")
    return os.fsencode(absolute)


def as_typed(text: str, typed: str) -> str:
    """``text`` with the files of the typed file's folder named as the user typed that
    folder: the library is handed absolute paths and names them so, but a message
    should name ``runs/storm.zzl`` as typed, and its partner ``runs/storm.zzn`` alike."""
    if os.path.isabs(typed):
        return text
    folder = os.path.dirname(os.path.abspath(typed))
    typed_folder = os.path.dirname(typed)
    return text.replace(folder + os.sep, typed_folder + os.sep if typed_folder else "")


def _raise_for(error: _Error, path: Optional[str], typed: Optional[str] = None) -> None:
    status = error.status
    message = error.message.decode("utf-8", "replace").strip()
    if not message:
        message = f"{status_text(status)}: {path}" if path else status_text(status)
    if typed is not None:
        message = as_typed(message, typed)
    cls = _ERROR_CLASSES.get(status, errors.QorvelError)
    raise cls(message, path=path,
              saved_step=error.saved_step if error.saved_step >= 0 else None,
              record=error.record if error.record >= 0 else None,
              status=status)


class _UseGuard:
    """Lets calls overlap each other but never the close of the handle."""

    def __init__(self) -> None:
        self._condition = threading.Condition()
        self._active = 0
        self.closed = False

    def enter(self) -> None:
        with self._condition:
            if self.closed:
                raise errors.ClosedRunError("the run is closed")
            self._active += 1

    def leave(self) -> None:
        with self._condition:
            self._active -= 1
            if self._active == 0:
                self._condition.notify_all()

    def close(self) -> bool:
        with self._condition:
            if self.closed:
                return False
            self.closed = True
            while self._active:
                self._condition.wait()
            return True


def _int32_list(indices: Optional[np.ndarray]) -> Tuple[Optional[int], int, Optional[np.ndarray]]:
    if indices is None:
        return None, 0, None
    array = np.ascontiguousarray(indices, dtype=np.int32)
    return array.ctypes.data, int(array.size), array


class NativeRun:
    """An open qorvel_run handle. Positions count from 0, as in the C interface."""

    def __init__(self, path) -> None:
        lib = library()
        self._lib = lib
        self._guard = _UseGuard()
        handle = ctypes.c_void_p()
        error = _Error()
        self.typed = os.fsdecode(os.fspath(path))
        if lib.qorvel_run_open(encode_path(path), ctypes.byref(handle), ctypes.byref(error)) != OK:
            _raise_for(error, self.typed, self.typed)
        self._handle = handle

    # -- lifetime -------------------------------------------------------
    def close(self) -> None:
        if self._guard.close():
            handle, self._handle = self._handle, None
            self._lib.qorvel_run_close(handle)

    @property
    def closed(self) -> bool:
        return self._guard.closed

    def _call(self, name: str, *args):
        self._guard.enter()
        try:
            return getattr(self._lib, name)(self._handle, *args)
        finally:
            self._guard.leave()

    # -- header ---------------------------------------------------------
    def describe(self) -> RunInfo:
        info = _Info()
        self._check(self._call("qorvel_run_describe", ctypes.byref(info)))
        return RunInfo(**{field: getattr(info, field) for field in RunInfo.__dataclass_fields__})

    def _text(self, name: str, *args) -> bytes:
        length = ctypes.c_size_t()
        self._check(self._call(name, *args, None, 0, ctypes.byref(length)))
        buffer = ctypes.create_string_buffer(length.value + 1)
        self._check(self._call(name, *args, buffer, len(buffer), ctypes.byref(length)))
        return buffer.raw[:length.value]

    def title(self) -> str:
        return decode_text(self._text("qorvel_run_title"))

    def _texts_by_index(self, name: str, count: int) -> List[str]:
        # One call per index, each text with its own length: a NUL stored
        # inside a label stays in it, where splitting a NUL-separated block
        # would make two labels of it and shift every later one.
        function = getattr(self._lib, name)
        size = 64
        buffer = ctypes.create_string_buffer(size)
        length = ctypes.c_size_t()
        length_pointer = ctypes.byref(length)
        string_at, texts = ctypes.string_at, []
        self._guard.enter()
        try:
            handle = self._handle
            for index in range(count):
                status = function(handle, index, buffer, size, length_pointer)
                if status == OK and length.value >= size:
                    size = length.value + 1
                    buffer = ctypes.create_string_buffer(size)
                    status = function(handle, index, buffer, size, length_pointer)
                if status != OK:
                    self._check(status)
                texts.append(decode_text(string_at(buffer, length.value)))
        finally:
            self._guard.leave()
        return texts

    def _texts(self, block_name: str, name: str, count: int) -> List[str]:
        # The NUL-separated block is one call; it is trusted only when it
        # splits into exactly `count` texts. Trailing NULs are trimmed from
        # every text, so a NUL stored inside one always adds a piece; then
        # the texts come one by one, each with its own length.
        block = self._text(block_name)
        pieces = block.split(b"\0")[:-1]
        if len(pieces) != count:
            return self._texts_by_index(name, count)
        try:
            # A NUL is never part of a longer UTF-8 sequence: a block that is
            # UTF-8 splits into the texts each piece decodes to, in one call.
            return block.decode("utf-8").split("\0")[:-1]
        except UnicodeDecodeError:
            return [decode_text(piece) for piece in pieces]

    def node_labels(self, count: int) -> List[str]:
        return self._texts("qorvel_run_node_labels", "qorvel_run_node_label", count)

    def variable_names(self, count: int) -> List[str]:
        return self._texts("qorvel_run_variable_names", "qorvel_run_variable_name", count)

    def path(self, file: int = RESULTS_FILE) -> str:
        raw = self._text("qorvel_run_path", file)
        return raw.decode("utf-8", "replace") if sys.platform == "win32" else os.fsdecode(raw)

    def _check(self, status: int) -> None:
        if status != OK:
            cls = _ERROR_CLASSES.get(status, errors.QorvelError)
            raise cls(status_text(status), status=status)

    # -- time -----------------------------------------------------------
    def step_seconds(self, first_step: int, step_count: int) -> np.ndarray:
        seconds = np.empty(max(step_count, 0), dtype=np.float64)
        if step_count > 0:
            self._check(self._call("qorvel_run_step_times", first_step, step_count, seconds.ctypes.data))
        return seconds

    def window(self, start_hours: float, end_hours: float, rule: int) -> Tuple[int, int]:
        first, count = ctypes.c_int64(), ctypes.c_int64()
        self._check(self._call("qorvel_run_time_window", start_hours, end_hours, rule,
                               ctypes.byref(first), ctypes.byref(count)))
        return first.value, count.value

    def nearest_step(self, hours: float) -> int:
        step = ctypes.c_int64()
        self._check(self._call("qorvel_run_nearest_step", hours, ctypes.byref(step)))
        return step.value

    # -- values ---------------------------------------------------------
    def _selection(self, nodes, variables, first_step, step_count, stride):
        node_pointer, node_count, node_array = _int32_list(nodes)
        variable_pointer, variable_count, variable_array = _int32_list(variables)
        selection = _Selection(node_pointer, node_count, variable_count, variable_pointer,
                               first_step, step_count, stride)
        return selection, (node_array, variable_array)

    def read(self, nodes: Optional[np.ndarray], variables: Optional[np.ndarray],
             first_step: int, step_count: int, stride: int, out: np.ndarray) -> np.ndarray:
        """Fills out (C-contiguous float32, [step, node, variable]) with the selection's values."""
        return self._fill("qorvel_run_read", nodes, variables, first_step, step_count, stride, out)

    def read_planes(self, nodes: Optional[np.ndarray], variables: Optional[np.ndarray],
                    first_step: int, step_count: int, stride: int, out: np.ndarray) -> np.ndarray:
        """Fills out (C-contiguous float32, [variable, step, node]) with the selection's values."""
        return self._fill("qorvel_run_read_planes", nodes, variables, first_step, step_count, stride, out)

    def _fill(self, export: str, nodes, variables, first_step: int, step_count: int, stride: int,
              out: np.ndarray) -> np.ndarray:
        selection, keep = self._selection(nodes, variables, first_step, step_count, stride)
        error = _Error()
        if self._call(export, ctypes.byref(selection), out.ctypes.data, out.size,
                      ctypes.byref(error)) != OK:
            self._raise_with_path(error)
        del keep
        return out

    def envelope(self, nodes, variables, first_step: int, step_count: int, stride: int,
                 shape: Tuple[int, int]):
        selection, keep = self._selection(nodes, variables, first_step, step_count, stride)
        maxima, minima = np.empty(shape, np.float32), np.empty(shape, np.float32)
        max_steps, min_steps = np.empty(shape, np.int64), np.empty(shape, np.int64)
        error = _Error()
        if self._call("qorvel_run_envelope", ctypes.byref(selection), maxima.ctypes.data,
                      max_steps.ctypes.data, minima.ctypes.data, min_steps.ctypes.data,
                      ctypes.byref(error)) != OK:
            self._raise_with_path(error)
        del keep
        return maxima, max_steps, minima, min_steps

    def statistics(self, nodes, variables, first_step: int, step_count: int, stride: int,
                   shape: Tuple[int, int], threshold_kind: int, thresholds: Optional[np.ndarray],
                   separation_seconds: float) -> np.ndarray:
        """float64 [node, variable, field] in the order of STAT_FIELDS, in one pass."""
        selection, keep = self._selection(nodes, variables, first_step, step_count, stride)
        levels = None if thresholds is None else np.ascontiguousarray(thresholds, np.float64)
        out = np.empty((*shape, len(STAT_FIELDS)), np.float64)
        error = _Error()
        if self._call("qorvel_run_statistics", ctypes.byref(selection), threshold_kind,
                      None if levels is None else levels.ctypes.data, separation_seconds,
                      out.ctypes.data, out.size, ctypes.byref(error)) != OK:
            self._raise_with_path(error)
        del keep, levels
        return out

    def events(self, nodes, variables, first_step: int, step_count: int, stride: int,
               threshold_kind: int, thresholds: np.ndarray, separation_seconds: float) -> np.ndarray:
        """float64 [event, field] in the order of EVENT_FIELDS: asks for the count, then fills."""
        selection, keep = self._selection(nodes, variables, first_step, step_count, stride)
        levels = np.ascontiguousarray(thresholds, np.float64)
        count = ctypes.c_int64()
        while True:
            # The first call, with no room, gives the count (or OK when there is no event).
            out = np.empty((count.value, len(EVENT_FIELDS)), np.float64)
            error = _Error()
            status = self._call("qorvel_run_events", ctypes.byref(selection), threshold_kind,
                                levels.ctypes.data, separation_seconds,
                                out.ctypes.data if out.size else None, count.value,
                                ctypes.byref(count), ctypes.byref(error))
            if status == OK:
                break
            if status != BUFFER_TOO_SMALL:
                self._raise_with_path(error)
        del keep, levels
        return out[:count.value]

    def refresh(self) -> int:
        count = ctypes.c_int64()
        error = _Error()
        if self._call("qorvel_run_refresh", ctypes.byref(count), ctypes.byref(error)) != OK:
            self._raise_with_path(error)
        return count.value

    def bytes_read(self) -> int:
        return int(self._call("qorvel_run_bytes_read"))

    def _raise_with_path(self, error: _Error) -> None:
        path = None
        if error.file in (HEADER_FILE, RESULTS_FILE):
            try:
                path = self.path(error.file)
            except errors.QorvelError:
                path = None
        _raise_for(error, path, self.typed)
