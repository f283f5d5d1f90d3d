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

_MISSING = (_pd.NA, _pd.NaT)


@functools.lru_cache(maxsize=64)
def _converter(read: bool, keep_front: bool, first_only: bool, encoding: Optional[str],
               jobs: Optional[int]) -> Converter:
    return Converter(read=read, keep_front=keep_front, first_only=first_only, encoding=encoding,
                     jobs=jobs)


def convert_series(series: _pd.Series, *, read: bool = False, keep_front: bool = False,
                   first_only: bool = False, encoding: Optional[str] = None,
                   jobs: Optional[int] = None) -> _pd.Series:
    """The Series with every address converted, as addrconv.convert() does.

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
    converter = _converter(read, keep_front, first_only, encoding, jobs)
    # Missing values (None, NaN, pd.NA, pd.NaT) pass through the converter as
    # the very objects they are.
    try:
        converted = converter._convert_values(series.to_numpy(dtype=object).tolist(), _MISSING)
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
