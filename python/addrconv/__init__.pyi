# Type stubs for editors and type checkers; the docstrings are those of the
# running module (help(addrconv.convert)).
import enum
from typing import Iterable, List, Optional, Tuple, TypeVar, Union, overload

__version__: str
COUNT_MISMATCH_MESSAGE: str
MAX_TRACE_BYTES: int
LEFT_OUT_LINE: str

Text = Union[str, bytes]
_T = TypeVar("_T", str, bytes)
_V = TypeVar("_V")

@overload
def convert(text: str, *, literal: bool = ..., read: Optional[bool] = ..., keep_front: bool = ...,
            first_only: bool = ..., encoding: None = ...) -> str: ...
@overload
def convert(text: Union[bytes, bytearray], *, literal: bool = ..., read: Optional[bool] = ...,
            keep_front: bool = ..., first_only: bool = ..., encoding: str) -> bytes:
    """Rewrites the numbers of one address into ASCII.

    Keep the default for data (it reads the numbers, 八德路三段十號 ->
    八德路3段10號); literal=True gives the desktop program's conversion by its
    tables, byte for byte (8德路3段1號). str in, str out; bytes with
    encoding='utf-8' or 'big5' in, bytes out. keep_front keeps the front up
    to the last non-conversion string; first_only (literal=True only)
    replaces only each source's first unprotected occurrence. Raises
    ValueError (first_only without literal), TypeError (wrong type),
    LookupError (encoding), UnicodeEncodeError (lone surrogate).
    """

class Converter:
    """Built once with convert()'s options; convert_many() runs on `jobs` threads."""

    def __init__(self, *, literal: bool = ..., read: Optional[bool] = ..., keep_front: bool = ...,
                 first_only: bool = ..., encoding: Optional[str] = ...,
                 jobs: Optional[int] = ...) -> None: ...
    @overload
    def convert(self, text: str, /) -> str: ...
    @overload
    def convert(self, text: Union[bytes, bytearray], /) -> bytes:
        """One text, as addrconv.convert() with this converter's options."""
    @overload
    def __call__(self, value: str, /) -> str: ...
    @overload
    def __call__(self, value: bytes, /) -> bytes: ...
    @overload
    def __call__(self, value: bytearray, /) -> Union[bytes, bytearray]: ...
    @overload
    def __call__(self, value: _V, /) -> _V:
        """convert() for a text of this converter's kind; any other value comes back as it is."""
    def convert_many(self, texts: Iterable[Optional[Text]]) -> List[Optional[Text]]:
        """The converted texts in order, None kept; the GIL is released meanwhile.

        Raises TypeError / UnicodeEncodeError with a `position` attribute.
        """
    @property
    def literal(self) -> bool: ...
    @property
    def read(self) -> bool: ...
    @property
    def keep_front(self) -> bool: ...
    @property
    def first_only(self) -> bool: ...
    @property
    def encoding(self) -> Optional[str]: ...
    @property
    def jobs(self) -> int: ...

class Option(enum.IntFlag):
    """convert_text()'s options, combined with |."""

    REPLACE_ALL = 1
    IGNORE_CASE = 2
    AFTER_LAST_NON_CONVERSION = 4

def convert_text(input: _T, sources: Iterable[_T], replacements: Iterable[_T],
                 non_conversion: Iterable[_T],
                 options: Union[Option, int, Iterable[Option]] = ...,
                 *, encoding: Optional[str] = ...,
                 max_trace_bytes: Optional[int] = ...) -> Tuple[_T, List[_T]]:
    """The engine's routine with your tables: (result, trace lines).

    The trace stops at max_trace_bytes (64 MiB; None: no cap) with a line
    LEFT_OUT_LINE.format(number of lines left out).

    Raises ValueError(COUNT_MISMATCH_MESSAGE) when sources and replacements
    differ in length.
    """

def built_in_tables(encoding: Optional[str] = ...) -> Tuple[List[Text], List[Text], List[Text]]:
    """The built-in (sources, replacements, non_conversion) lists."""
