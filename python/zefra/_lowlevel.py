"""Recognising objectives compiled to machine code.

A C-speed objective has the C signature of the library's callbacks::

    double f(unsigned n, const double *x, double *grad, void *data)

(``grad`` is NULL when no gradient is wanted). It may be given as a
``scipy.LowLevelCallable``, a ``PyCapsule`` holding the function pointer, a
ctypes function object (for example a function of a ``ctypes.CDLL`` with
``restype = ctypes.c_double``) or any object with a ctypes function object in
its ``ctypes`` attribute (as numba's ``cfunc`` gives); :class:`CFunction` pairs
such a function with its user data. The run then calls it directly, without the
interpreter.
"""
from __future__ import annotations

import ctypes
from typing import Any, Optional, Tuple

# The signature, as the name of a capsule spells it (what scipy.LowLevelCallable
# checks), after _normalized: "const" dropped, "unsigned int" and "uint" as "unsigned".
SIGNATURE = "double (unsigned, double *, double *, void *)"


def _normalized(signature: str) -> str:
    s = " ".join(signature.replace("*", " * ").replace("(", " ( ").replace(")", " ) ")
                 .replace(",", " , ").split())
    s = s.replace("const ", "").replace("unsigned int", "unsigned").replace("uint", "unsigned")
    return s.replace(" * ", " *").replace(" ,", ",").replace("( ", "(").replace(" )", ")")


_PyCapsule_GetName = ctypes.pythonapi.PyCapsule_GetName
_PyCapsule_GetName.restype = ctypes.c_char_p
_PyCapsule_GetName.argtypes = [ctypes.py_object]
_PyCapsule_GetPointer = ctypes.pythonapi.PyCapsule_GetPointer
_PyCapsule_GetPointer.restype = ctypes.c_void_p
_PyCapsule_GetPointer.argtypes = [ctypes.py_object, ctypes.c_char_p]
_PyCapsule_GetContext = ctypes.pythonapi.PyCapsule_GetContext
_PyCapsule_GetContext.restype = ctypes.c_void_p
_PyCapsule_GetContext.argtypes = [ctypes.py_object]

_CFuncPtr = ctypes._CFuncPtr  # type: ignore[attr-defined]


class CFunction:
    """A C-speed objective and the user data its last parameter receives.

    ``function`` is anything :func:`zefra.minimize` accepts as a C-speed objective (a ctypes
    function, a capsule, ...); ``user_data`` a ctypes pointer or object, a capsule, an
    address, or None. Both are kept alive as long as the optimizer uses them.
    """

    def __init__(self, function: Any, user_data: Any = None) -> None:
        self.function = function
        self.user_data = user_data

    def __repr__(self) -> str:
        return "zefra.CFunction(%r, %r)" % (self.function, self.user_data)


def _is_capsule(obj: Any) -> bool:
    return type(obj).__name__ == "PyCapsule"


def _from_capsule(capsule: Any, user_data: Any) -> Tuple[int, int, Any]:
    name = _PyCapsule_GetName(capsule)
    text = name.decode() if name is not None else None
    if text is None or _normalized(text) != _normalized(SIGNATURE):
        raise ValueError(
            "a low-level objective must have the signature "
            "'double (unsigned int, const double *, double *, void *)', not %r" % (text,))
    address = _PyCapsule_GetPointer(capsule, name)
    data = _PyCapsule_GetContext(capsule) or 0
    if user_data is not None:
        data = _address_of_data(user_data)
    return address, data, (capsule, user_data)


def _address_of_data(user_data: Any) -> int:
    if user_data is None:
        return 0
    if isinstance(user_data, int):
        return user_data
    if _is_capsule(user_data):
        return _PyCapsule_GetPointer(user_data, _PyCapsule_GetName(user_data)) or 0
    if isinstance(user_data, ctypes.c_void_p):
        return user_data.value or 0
    try:
        return ctypes.cast(user_data, ctypes.c_void_p).value or 0
    except (TypeError, ctypes.ArgumentError):
        return ctypes.addressof(user_data)


def _check_ctypes_signature(fn: Any) -> None:
    restype = getattr(fn, "restype", None)
    if restype is not ctypes.c_double:
        raise ValueError("a ctypes objective must return ctypes.c_double (set its restype)")
    argtypes = getattr(fn, "argtypes", None)
    if argtypes is None:
        return
    expected = (ctypes.c_uint, ctypes.POINTER(ctypes.c_double), ctypes.POINTER(ctypes.c_double),
                ctypes.c_void_p)
    if len(argtypes) != 4 or any(a is not e for a, e in zip(argtypes, expected)):
        raise ValueError("a ctypes objective must take (c_uint, POINTER(c_double), "
                         "POINTER(c_double), c_void_p)")


def resolve(fn: Any, user_data: Any = None) -> Optional[Tuple[int, int, Any]]:
    """(function address, user-data address, owner to keep alive), or None
    when ``fn`` is an ordinary Python callable."""
    if isinstance(fn, CFunction):
        return resolve(fn.function, fn.user_data)
    if _is_capsule(fn):
        return _from_capsule(fn, user_data)
    try:
        from scipy import LowLevelCallable  # type: ignore
    except ImportError:  # SciPy is optional
        LowLevelCallable = None
    if LowLevelCallable is not None and isinstance(fn, LowLevelCallable):
        # item 0 is SciPy's capsule: named by the signature, the user data as its context
        address, data, _ = _from_capsule(tuple.__getitem__(fn, 0), None)
        return address, data, fn
    if not isinstance(fn, _CFuncPtr):
        inner = getattr(fn, "ctypes", None)
        if isinstance(inner, _CFuncPtr):
            fn = inner
        else:
            return None
    _check_ctypes_signature(fn)
    address = ctypes.cast(fn, ctypes.c_void_p).value
    if not address:
        raise ValueError("null function pointer")
    return address, _address_of_data(user_data), (fn, user_data)


_SIGNATURE_TYPE = ctypes.CFUNCTYPE(ctypes.c_double, ctypes.c_uint, ctypes.POINTER(ctypes.c_double),
                                   ctypes.POINTER(ctypes.c_double), ctypes.c_void_p)


def call(address: int, data: int, x: Any, grad: Any = None) -> float:
    """Calls the C-speed objective at ``address`` on the float64 array ``x``, filling
    ``grad`` (a float64 array of the same size) when it is given."""
    fn = _SIGNATURE_TYPE(address)
    p = ctypes.POINTER(ctypes.c_double)
    g = grad.ctypes.data_as(p) if grad is not None else None
    return fn(x.size, x.ctypes.data_as(p), g, data or None)
