"""Checks of the values a caller passes, before anything reaches the library.

The library checks no size and no pointer; every problem is a ValueError
that names the field, what was expected and what was found.
"""
import math
import numbers

import numpy as np

U32_MAX = 2 ** 32 - 1
I32_MAX = 2 ** 31 - 1


def fail(field, problem):
    raise ValueError("%s: %s" % (field, problem))


def _found(value):
    if isinstance(value, np.ndarray):
        return "an array of shape %s" % (value.shape,)
    return repr(value)


def count(field, value, minimum=0, maximum=U32_MAX):
    """An integer count or index: int-like, not NaN, not negative, in range."""
    if isinstance(value, (bool, np.bool_)):
        fail(field, "wrong type (expected an integer from %d to %d, found %r)"
             % (minimum, maximum, value))
    if isinstance(value, numbers.Integral):
        v = int(value)
    elif isinstance(value, numbers.Real) and math.isfinite(float(value)) and float(value).is_integer():
        v = int(value)
    else:
        fail(field, "wrong type (expected an integer from %d to %d, found %s)"
             % (minimum, maximum, _found(value)))
    if not minimum <= v <= maximum:
        fail(field, "out of range (expected %d to %d, found %d)" % (minimum, maximum, v))
    return v


def real(field, value, finite=False, positive=False):
    if isinstance(value, (bool, np.bool_)) or not isinstance(value, numbers.Real):
        fail(field, "wrong type (expected a number, found %s)" % _found(value))
    v = float(value)
    if finite and not math.isfinite(v):
        fail(field, "not a finite number (found %r)" % v)
    if positive and not v > 0.0:
        fail(field, "not a positive number (expected above 0, found %r)" % v)
    return v


def text(field, value, choices=None):
    if not isinstance(value, str) or value == "" or "\0" in value:
        fail(field, "wrong type (expected a non-empty text, found %s)" % _found(value))
    if choices is not None and value not in choices:
        fail(field, "unknown value (expected %s, found %r)"
             % (" or ".join('"%s"' % c for c in choices), value))
    return value


def _as_float64(field, value):
    if isinstance(value, np.ndarray):
        # Integers and narrower floats convert exactly; anything else would not.
        if value.dtype.kind not in "fiu" or (value.dtype.kind == "f" and value.dtype.itemsize > 8):
            fail(field, "wrong dtype (expected float64 values, found %s)" % value.dtype)
        return np.ascontiguousarray(value, dtype=np.float64)
    try:
        a = np.asarray(value)
    except Exception:  # ragged nested lists and the like
        fail(field, "wrong type (expected an array of numbers, found %s)" % type(value).__name__)
    if a.dtype.kind not in "fiu":
        fail(field, "wrong type (expected numbers, found %s values)" % a.dtype)
    return np.ascontiguousarray(a, dtype=np.float64)


def vector(field, value, length=None, why="", finite=False):
    """A one-dimensional float64 copy of value, of `length` values when given."""
    a = _as_float64(field, value)
    if a.ndim != 1:
        fail(field, "wrong shape (expected a one-dimensional array, found shape %s)" % (a.shape,))
    if length is not None and a.shape[0] != length:
        fail(field, "wrong length (expected %d values%s, found %d)"
             % (length, ", " + why if why else "", a.shape[0]))
    if finite and not np.all(np.isfinite(a)):
        i = int(np.flatnonzero(~np.isfinite(a))[0])
        fail("%s[%d]" % (field, i), "not a finite number (found %r)" % float(a[i]))
    return a


def matrix(field, value, rows=None, columns=None, rows_why="", columns_why=""):
    """A C-contiguous float64 copy of a two-dimensional array."""
    a = _as_float64(field, value)
    if a.ndim != 2:
        fail(field, "wrong shape (expected a two-dimensional array, found shape %s)" % (a.shape,))
    if rows is not None and a.shape[0] != rows:
        fail(field, "wrong number of rows (expected %d%s, found %d)"
             % (rows, ", " + rows_why if rows_why else "", a.shape[0]))
    if columns is not None and a.shape[1] != columns:
        fail(field, "wrong number of columns (expected %d%s, found %d)"
             % (columns, ", " + columns_why if columns_why else "", a.shape[1]))
    return a


def writable(field, value, length):
    """An array the library writes into: used as it is, never copied, so the
    caller sees the writes. float64, C-contiguous, writeable, `length` values."""
    if not isinstance(value, np.ndarray):
        fail(field, "wrong type (expected a numpy array the library can write into, found %s)"
             % type(value).__name__)
    if value.dtype != np.float64:
        fail(field, "wrong dtype (expected float64, found %s)" % value.dtype)
    if not value.flags.c_contiguous:
        fail(field, "not contiguous (expected a C-contiguous array, found strides %s)"
             % (value.strides,))
    if not value.flags.writeable:
        fail(field, "read-only (expected a writeable array: the library writes into it)")
    if value.size != length:
        fail(field, "wrong length (expected %d values, found %d)" % (length, value.size))
    return value
