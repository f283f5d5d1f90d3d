"""addrconv for pandas: convert a Series of addresses, as one call or per Dask partition.

    >>> import pandas as pd, addrconv.pandas
    >>> addrconv.pandas.convert_series(pd.Series(["民生三路四段", None]))
    0    民生三路4段
    1      None
    dtype: object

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



def _is_missing(value) -> bool:
    # pandas' own idea of a missing scalar: NaN of any float type
    # (numpy.float32 too), Decimal('NaN'), pd.NA, pd.NaT, numpy's NaT. A
    # list or an array in a cell is a value, not a missing one.
    return _pd.api.types.is_scalar(value) and bool(_pd.isna(value))


@functools.lru_cache(maxsize=64)
def _converter(literal: bool, read: Optional[bool], keep_front: bool, first_only: bool,
               encoding: Optional[str], jobs: Optional[int]) -> Converter:
    return Converter(literal=literal, read=read, keep_front=keep_front, first_only=first_only,
                     encoding=encoding, jobs=jobs)


def convert_series(series: _pd.Series, *, literal: bool = False, read: Optional[bool] = None,
                   keep_front: bool = False, first_only: bool = False,
                   encoding: Optional[str] = None, jobs: Optional[int] = None) -> _pd.Series:
    """The Series with every address converted, as addrconv.convert() does.

    Keep the default for data: it reads the numbers and keeps the place
    names; literal=True gives the desktop program's conversion, byte for byte.

    The result has the same index and name. Missing values (None, NaN,
    pd.NA, pd.NaT) stay as they were; a Series of the pandas "string" dtype
    gives one of the same dtype, any other an object Series. The options are
    convert()'s, plus `jobs` (threads, None: every core; under Dask, where
    each worker thread already takes a partition, jobs=1 is the fair share).

    Raises TypeError for a value of the wrong type and UnicodeEncodeError for
    a str holding a lone surrogate, naming the value's index label.
    """
    if not isinstance(series, _pd.Series):
        raise TypeError("convert_series() takes a pandas Series, not " + type(series).__name__)
    converter = _converter(literal, read, keep_front, first_only, encoding, jobs)
    if isinstance(series.dtype, _pd.CategoricalDtype):
        return _convert_categorical(series, converter)
    # Missing values pass through the converter as the very objects they are.
    try:
        converted = converter._convert_values(series.to_numpy(dtype=object).tolist(),
                                              _is_missing, False)
    except (TypeError, UnicodeEncodeError) as error:
        position = getattr(error, "position", None)
        if position is None:
            raise
        where = f"index {series.index[position]!r} (row {position})"
        if isinstance(error, UnicodeEncodeError):
            raise UnicodeEncodeError(error.encoding, error.object, error.start, error.end,
                                     f"surrogates not allowed (value at {where})") from None
        message = str(error).removeprefix(f"item {position}: ")
        raise TypeError(f"value at {where}: {message}") from None
    values = _np.fromiter(converted, dtype=object, count=len(converted))
    result = _pd.Series(values, index=series.index, name=series.name, dtype=object, copy=False)
    if isinstance(series.dtype, _pd.StringDtype):
        result = result.astype(series.dtype)
    return result


def _convert_categorical(series: _pd.Series, converter: Converter) -> _pd.Series:
    # Each category is converted once, and the result stays categorical, as
    # the caller chose that dtype for a column of few distinct values; a
    # missing value stays the categorical's own missing value. Categories
    # that convert alike (二十五號 and 25號) become one, in the order of the
    # first.
    categories = series.cat.categories
    converted = convert_series(_pd.Series(categories, dtype=object), jobs=converter.jobs,
                               literal=converter.literal, keep_front=converter.keep_front,
                               first_only=converter.first_only, encoding=converter.encoding)
    merged = _pd.Index(converted).unique()
    codes = merged.get_indexer(converted)
    old_codes = series.cat.codes.to_numpy()
    new_codes = _np.where(old_codes < 0, -1, codes[old_codes])
    values = _pd.Categorical.from_codes(new_codes, categories=merged,
                                        ordered=series.cat.ordered)
    return _pd.Series(values, index=series.index, name=series.name)
