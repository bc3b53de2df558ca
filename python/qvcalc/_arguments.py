"""Arguments of the wrong type, told in plain words.

A compiled function refuses an argument that it cannot convert with a TypeError that
lists its whole signature. `checked` wraps such a function: when it refuses its
arguments, the wrapper finds the argument at fault from the signature line of the
function's docstring (its first line, in pybind11's form "f(a: int, b: str = 'x')")
and raises InputError "levels: J = '5' is a str; expected an integer" instead. A call
that succeeds costs one try block; the signature is read only once a call has failed.
"""
import functools
import os

# The integers of the compiled functions are C ints.
_INT_MIN, _INT_MAX = -2 ** 31, 2 ** 31 - 1

_WORDS = {"int": "an integer", "float": "a number", "str": "a string", "bool": "True or False",
          "os.PathLike": "a path (str or os.PathLike)", "object": "any value",
          "numpy.ndarray[numpy.float64]": "an array of numbers"}
_PLURALS = {"int": "integers", "float": "numbers", "str": "strings"}


def _split(text):
    """text split at its commas outside brackets and quotes."""
    parts, depth, quote, start = [], 0, None, 0
    for i, c in enumerate(text):
        if quote:
            quote = None if c == quote else quote
        elif c in "'\"":
            quote = c
        elif c in "[(":
            depth += 1
        elif c in "])":
            depth -= 1
        elif c == "," and depth == 0:
            parts.append(text[start:i].strip())
            start = i + 1
    if text[start:].strip():
        parts.append(text[start:].strip())
    return parts


def _inner(kind, outer):
    """The text inside outer[...] ("Optional[int]" -> "int"), or None."""
    if kind.startswith(outer + "[") and kind.endswith("]"):
        return kind[len(outer) + 1:-1]
    return None


def _index(value):
    """The integer value of an integer-like object (int, bool, numpy integers), or None."""
    if isinstance(value, (str, bytes, float)):
        return None
    try:
        return value.__index__()
    except (AttributeError, TypeError):
        return None


def _sequence(value):
    """The items of a list-like argument (not a string), or None."""
    if isinstance(value, (str, bytes)) or not hasattr(value, "__len__"):
        return None
    try:
        return list(value)
    except TypeError:
        return None


def fits(value, kind):
    """Whether a compiled function takes value for a parameter of this type."""
    inner = _inner(kind, "Optional")
    if inner is not None:
        return value is None or fits(value, inner)
    for outer in ("List", "Tuple"):
        inner = _inner(kind, outer)
        if inner is not None:
            items, kinds = _sequence(value), _split(inner)
            if items is None or (outer == "Tuple" and len(items) != len(kinds)):
                return False
            if outer == "List":
                return all(fits(v, inner) for v in items)
            return all(fits(v, k) for v, k in zip(items, kinds))
    if kind == "int":
        number = _index(value)
        return number is not None and _INT_MIN <= number <= _INT_MAX
    if kind == "float":
        if isinstance(value, (str, bytes)):
            return False
        try:
            float(value)
        except (TypeError, ValueError):
            return False
        return True
    if kind == "str":
        return isinstance(value, (str, bytes))
    if kind == "bool":
        return isinstance(value, bool) or type(value).__name__ == "bool_"
    if kind == "os.PathLike":
        return isinstance(value, (str, bytes, os.PathLike))
    if kind == "numpy.ndarray[numpy.float64]":
        import numpy
        try:
            numpy.asarray(value, dtype=numpy.float64)
        except (TypeError, ValueError):
            return False
        return True
    return True  # a type not judged here


def words(kind):
    """What a parameter of this type takes, in words: 'an integer or None'."""
    inner = _inner(kind, "Optional")
    if inner is not None:
        return words(inner) + " or None"
    inner = _inner(kind, "List")
    if inner is not None:
        return "a list of " + _PLURALS.get(inner, "values")
    inner = _inner(kind, "Tuple")
    if inner is not None:
        kinds = _split(inner)
        if len(kinds) == 2 and kinds[0] == kinds[1] and kinds[0] in _PLURALS:
            return "a pair of " + _PLURALS[kinds[0]]
        return "a tuple of " + ", ".join(words(k) for k in kinds)
    return _WORDS.get(kind, kind)


def mismatch(name, argument, value, kind):
    """The message of an argument that is not of its type; None when it is."""
    if fits(value, kind):
        return None
    shown = repr(value)
    shown = shown if len(shown) <= 40 else shown[:37] + "..."
    if kind in ("int", "Optional[int]") and _index(value) is not None:
        return "%s: %s = %s: expected an integer from %d to %d" % (name, argument, shown, _INT_MIN, _INT_MAX)
    type_name = type(value).__name__
    article = "an" if type_name[:1] in "aeiou" else "a"
    return "%s: %s = %s is %s %s; expected %s" % (name, argument, shown, article, type_name, words(kind))


def require(name, argument, value, kind, error):
    """Raises error (InputError) when value is not of the type kind."""
    message = mismatch(name, argument, value, kind)
    if message:
        raise error(message)


def _signature(function, method):
    """The parameters [(name, type, has a default, keyword only)] of a compiled function
    (without self for a method) and whether it takes **kwargs."""
    doc = function.__doc__ or ""
    line = doc.splitlines()[0] if doc else ""
    inside = line[line.find("(") + 1:line.rfind(")")] if "(" in line else ""
    params, takes_kwargs, keyword_only = [], False, False
    for part in _split(inside):
        if part.startswith("**"):
            takes_kwargs = True
        elif part.startswith("*"):
            keyword_only = True
        else:
            argument, _, rest = part.partition(":")
            kind, _, default = rest.partition("=")
            params.append((argument.strip(), kind.strip(), bool(default.strip()), keyword_only))
    if method and params:
        params = params[1:]
    return params, takes_kwargs


def diagnose(function, name, args, kwargs, method=False):
    """The plain message of arguments that a compiled function refused."""
    params, takes_kwargs = _signature(function, method)
    if method:
        args = args[1:]
    positional = [p[0] for p in params if not p[3]]
    if len(args) > len(positional):
        return "%s: takes at most %d arguments (%s), %d given" % (
            name, len(positional), ", ".join(positional), len(args))
    given = dict(zip(positional, args))
    names = [p[0] for p in params]
    for key, value in kwargs.items():
        if key in given:
            return "%s: the argument %s is given twice" % (name, key)
        if key not in names and not takes_kwargs:
            return "%s: no argument '%s'; its arguments are %s" % (name, key, ", ".join(names))
        given[key] = value
    for argument, kind, has_default, _ in params:
        if argument not in given:
            if not has_default:
                return "%s: the argument %s is missing" % (name, argument)
        else:
            message = mismatch(name, argument, given[argument], kind)
            if message:
                return message
    return "%s: arguments of the wrong type; it takes (%s)" % (
        name, ", ".join("%s: %s" % (p[0], words(p[1])) for p in params))


def checked(function, name, error, method=False):
    """function, raising error (InputError) with a plain message in place of the
    TypeError of arguments it cannot convert. name: the function's name in messages.
    method: the first argument is the object itself."""

    @functools.wraps(function)
    def call(*args, **kwargs):
        try:
            return function(*args, **kwargs)
        except TypeError as e:
            if "incompatible function arguments" not in str(e):
                raise
            message = diagnose(function, name, args, kwargs, method)
        raise error(message)

    return call
