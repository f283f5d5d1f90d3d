"""Rewrites the numbers in Traditional Chinese postal addresses of Taiwan into ASCII.

    >>> import addrconv
    >>> addrconv.convert("台北市四維區六合里２３鄰五福三路四段四弄十五巷３９號之一 六樓")
    '台北市四維區六合里23鄰五福三路4段4弄15巷39號-1 6F'
    >>> addrconv.convert("台北市四維區六合里２３鄰五福三路四段四弄十五巷３９號之一 六樓", literal=True)
    '台北市4維區6合里23鄰5福三路4段4弄15巷39號-1 6F'

Keep the default, which reads the numbers of an address and keeps its place
names as written; literal=True gives the desktop program's conversion by its
tables, byte for byte. convert() converts one text; a Converter, built once, converts many
(convert_many, on threads with the GIL released); addrconv.pandas converts a
Series, also one partition at a time under Dask; convert_text() is the
engine's conversion routine with your own tables and its trace.
"""

from __future__ import annotations

import enum
import numbers
from typing import Iterable, List, Optional, Tuple, Union

from ._addrconv import COUNT_MISMATCH_MESSAGE, Converter, __version__, convert
from ._addrconv import _built_in_tables, _convert_text

__all__ = [
    "COUNT_MISMATCH_MESSAGE",
    "Converter",
    "LEFT_OUT_LINE",
    "MAX_TRACE_BYTES",
    "Option",
    "built_in_tables",
    "convert",
    "convert_text",
]

Text = Union[str, bytes]

#: convert_text()'s cap on its trace, in bytes: what the desktop program's
#: memo holds.
MAX_TRACE_BYTES = 64 * 1024 * 1024
#: The last line of a capped trace, for the number of lines left out.
LEFT_OUT_LINE = "（以下省略 {} 行）"


class Option(enum.IntFlag):
    """The options of convert_text(), combined with |, as the engine holds them."""

    #: Replace every occurrence of a source that is not protected, not only
    #: the first: without it 四段四弄 gives 4段四弄.
    REPLACE_ALL = 1
    #: Locate sources and non-conversion strings in upper-cased copies of the
    #: text and the pattern (ASCII letters only); copied text keeps its case.
    IGNORE_CASE = 2
    #: Keep the front of the text, up to and including the non-conversion
    #: string whose first occurrence starts furthest right, unconverted.
    AFTER_LAST_NON_CONVERSION = 4


def convert_text(
    input: Text,
    sources: Iterable[Text],
    replacements: Iterable[Text],
    non_conversion: Iterable[Text],
    options: Union[Option, int, Iterable[Option]] = Option.REPLACE_ALL,
    *,
    encoding: Optional[str] = None,
    max_trace_bytes: Optional[int] = MAX_TRACE_BYTES,
) -> Tuple[Text, List[Text]]:
    """Converts `input` with your own tables; returns (result, trace lines).

    One pass per pair sources[i] -> replacements[i], in list order; each pass
    sees what the earlier passes wrote, and a replacement is never searched
    again within its own pass. An occurrence directly followed by a
    non-conversion string is kept, the string with it (no trace line); when
    several follow, the last in list order decides how much is kept. An
    occurrence counts only where a character begins. With an empty pair list
    the input comes back unchanged.

    The trace is the input, an empty line, then one line per replacement:
    source + "->" + the text after the replaced occurrence.

        >>> convert_text("十二樓", ["二", "十", "樓"], ["2", "1", "F"], ["路"])
        ('12F', ['十二樓', '', '二->樓', '十->2樓', '樓->'])

    The trace of a long text grows with the square of its length (20,000
    characters would give a gigabyte), so it is capped as the desktop
    program's memo caps it: lines are kept, in order, until the next would
    take them past `max_trace_bytes` (64 MiB by default; bytes of UTF-8 for
    str, of the encoding for bytes, one per line break). The lines after
    that are only counted, and one last line says how many were left out:

        >>> convert_text("十二樓", ["二", "十", "樓"], ["2", "1", "F"], ["路"],
        ...              max_trace_bytes=12)
        ('12F', ['十二樓', '', '（以下省略 3 行）'])

    max_trace_bytes=None keeps the whole trace, however large.

    str in, str out; bytes (all of them) with encoding='utf-8' or 'big5' in,
    bytes out. `options` is an Option flag set (or a collection of them);
    REPLACE_ALL is the default, as the window has it.

    Raises ValueError with the engine's message (COUNT_MISMATCH_MESSAGE,
    "新舊轉換字串量不符!") when sources and replacements differ in length.
    """
    if isinstance(options, numbers.Integral) and not isinstance(options, bool):
        # An integer that stands for an int (numpy.int64), as jobs= takes one.
        options = int(options)
    if isinstance(options, bool) or not isinstance(options, int):
        if isinstance(options, (str, bytes)):
            raise TypeError("options must be Option flags, not " + type(options).__name__)
        bits = 0
        for option in options:
            if not isinstance(option, Option):
                raise TypeError("options must be Option flags, not " + type(option).__name__)
            bits |= option
        options = bits
    if not 0 <= options <= 7:
        raise ValueError(f"options must be a combination of Option flags, not {options}")
    result, trace, left_out = _convert_text(input, sources, replacements, non_conversion,
                                            int(options), encoding, max_trace_bytes)
    if left_out:
        line = LEFT_OUT_LINE.format(left_out)
        # The engine has taken `encoding` already: one of UTF-8's or Big5's names.
        trace.append(line if isinstance(result, str) else line.encode(encoding))
    return result, trace


def built_in_tables(encoding: Optional[str] = None) -> Tuple[List[Text], List[Text], List[Text]]:
    """The built-in (sources, replacements, non_conversion) lists, in table order.

    str with encoding=None, bytes in that encoding otherwise: a starting
    point for convert_text().
    """
    return _built_in_tables(encoding)
