"""addrconv for pandas: convert a Series of addresses, as one call or per Dask partition.

    >>> import pandas as pd, addrconv.pandas
    >>> addrconv.pandas.convert_series(pd.Series(["民生三路四段", None]))
    0    民生三路4段
    1      None
    dtype: object

Importing this module also gives every Series an `addrconv` accessor with
the same options, and a Converter is a function of one value, for map():

    >>> pd.Series(["十二樓", 5]).addrconv.convert()
    0    12F
    1      5
    dtype: object
    >>> pd.Series(["三十號", None]).map(addrconv.Converter(literal=True)).tolist()
    ['31號', None]

Under Dask: ddf["address"].map_partitions(addrconv.pandas.convert_series,
meta=("address", "object")).
"""

from __future__ import annotations

import functools
from typing import Optional

import numpy as _np
import pandas as _pd

from . import Converter

__all__ = ["convert_series"]

_ERRORS = ("ignore", "raise")


def _is_missing(value) -> bool:
    # pandas' own idea of a missing scalar: NaN of any float type
    # (numpy.float32 too), Decimal('NaN'), pd.NA, pd.NaT, numpy's NaT. A
    # list or an array in a cell is a value, not a missing one.
    return _pd.api.types.is_scalar(value) and bool(_pd.isna(value))


# typed: 1 and True, or 2 and 2.0, are equal keys, but only one of each pair
# is an option that Converter takes.
@functools.lru_cache(maxsize=64, typed=True)
def _converter(literal: bool, read: Optional[bool], keep_front: bool, first_only: bool,
               encoding: Optional[str], jobs: Optional[int]) -> Converter:
    return Converter(literal=literal, read=read, keep_front=keep_front, first_only=first_only,
                     encoding=encoding, jobs=jobs)


def convert_series(series: _pd.Series, *, literal: bool = False, read: Optional[bool] = None,
                   keep_front: bool = False, first_only: bool = False,
                   encoding: Optional[str] = None, jobs: Optional[int] = None,
                   errors: str = "ignore") -> _pd.Series:
    """The Series with every address converted, as addrconv.convert() does.

    Keep the default for data: it reads the numbers and keeps the place
    names; literal=True gives the desktop program's conversion, byte for byte.

    The result has the same index and name. Missing values (None, NaN of any
    type, pd.NA, pd.NaT) stay as they were, and so, with errors="ignore",
    does every other value that is not a text (a number, bytes without an
    encoding); errors="raise" raises TypeError for such a value instead. A
    Series of the pandas "string" dtype gives one of the same dtype, a
    categorical one a categorical (each category converted once; categories
    that convert alike become one), any other an object Series. The options
    are convert()'s, plus `jobs` (threads, None: every core the process
    may run on; under Dask, where each worker thread already takes a
    partition, jobs=1 is the fair share). s.addrconv.convert(...) is the
    same call.

    Raises UnicodeEncodeError for a str holding a lone surrogate (and, with
    errors="raise", TypeError), naming the value's index label and row.
    """
    if not isinstance(series, _pd.Series):
        kind = type(series)
        # A Dask Series is also called Series: only its module tells them apart.
        name = (kind.__qualname__ if kind.__module__ == "builtins"
                else f"{kind.__module__}.{kind.__qualname__}")
        message = "convert_series() takes a pandas Series, not " + name
        if hasattr(series, "map_partitions"):
            message += ("; convert a Dask collection one partition at a time with "
                        "map_partitions(addrconv.pandas.convert_series, meta=...)")
        raise TypeError(message)
    if not isinstance(errors, str) or errors not in _ERRORS:
        raise ValueError(f"errors must be 'ignore' or 'raise', not {errors!r}")
    try:
        converter = _converter(literal, read, keep_front, first_only, encoding, jobs)
    except TypeError:
        # An option the cache cannot hold (jobs=[2]): Converter says what is
        # wrong with it.
        converter = Converter(literal=literal, read=read, keep_front=keep_front,
                              first_only=first_only, encoding=encoding, jobs=jobs)
    if isinstance(series.dtype, _pd.CategoricalDtype):
        return _convert_categorical(series, converter, errors)
    converted = _convert_values(series.to_numpy(dtype=object).tolist(), converter, errors,
                                lambda position: position, series.index)
    values = _np.fromiter(converted, dtype=object, count=len(converted))
    result = _pd.Series(values, index=series.index, name=series.name, dtype=object, copy=False)
    if isinstance(series.dtype, _pd.StringDtype):
        result = result.astype(series.dtype)
    return result.__finalize__(series)


def _convert_values(values, converter, errors, row_of, index):
    # Missing values, and with errors="ignore" any other value that is not a
    # text, pass through the converter as the very objects they are. A
    # failure names the row (row_of maps a value's place to it) and its label.
    try:
        return converter._convert_values(values, _is_missing, errors == "ignore")
    except (TypeError, UnicodeEncodeError) as error:
        position = getattr(error, "position", None)
        if position is None:
            raise
        row = row_of(position)
        where = (f"category {position}, which no row holds" if row is None
                 else f"index {index[row]!r} (row {row})")
        if isinstance(error, UnicodeEncodeError):
            raise UnicodeEncodeError(error.encoding, error.object, error.start, error.end,
                                     f"surrogates not allowed (value at {where})") from None
        message = str(error).removeprefix(f"item {position}: ")
        raise TypeError(f"value at {where}: {message}") from None


def _convert_categorical(series: _pd.Series, converter: Converter, errors: str) -> _pd.Series:
    # Each category is converted once, and the result stays categorical, as
    # the caller chose that dtype for a column of few distinct values; a
    # missing value stays the categorical's own missing value. Categories
    # that convert alike (二十五號 and 25號) become one, in the order of the
    # first.
    old_codes = series.cat.codes.to_numpy()

    def first_row(position):
        rows = _np.flatnonzero(old_codes == position)
        return int(rows[0]) if len(rows) else None

    converted = _convert_values(series.cat.categories.tolist(), converter, errors, first_row,
                                series.index)
    # Categories of the "string" dtype stay so; any others are objects.
    dtype = series.cat.categories.dtype
    merged = _pd.Index(converted, dtype=dtype if isinstance(dtype, _pd.StringDtype)
                       else object).unique()
    codes = merged.get_indexer(converted)
    new_codes = _np.full(len(old_codes), -1, dtype=codes.dtype)
    present = old_codes >= 0
    new_codes[present] = codes[old_codes[present]]
    values = _pd.Categorical.from_codes(new_codes, categories=merged,
                                        ordered=series.cat.ordered)
    return _pd.Series(values, index=series.index, name=series.name).__finalize__(series)


@_pd.api.extensions.register_series_accessor("addrconv")
class AddrconvAccessor:
    """s.addrconv.convert(...): addrconv.pandas.convert_series(s, ...)."""

    def __init__(self, series: _pd.Series) -> None:
        self._series = series

    def convert(self, *, literal: bool = False, read: Optional[bool] = None,
                keep_front: bool = False, first_only: bool = False,
                encoding: Optional[str] = None, jobs: Optional[int] = None,
                errors: str = "ignore") -> _pd.Series:
        return convert_series(self._series, literal=literal, read=read, keep_front=keep_front,
                              first_only=first_only, encoding=encoding, jobs=jobs, errors=errors)

    convert.__doc__ = convert_series.__doc__
