"""addrconv.pandas.convert_series: same index and name, missing values kept."""

import doctest
import inspect
import math
from decimal import Decimal

import numpy as np
import pandas as pd
import pytest

import addrconv
import addrconv.pandas

ADDRESSES = ["台北市四維區六合里２３鄰五福三路四段四弄十五巷３９號之一 六樓", "二十五號", "十二樓", ""]


@pytest.mark.parametrize(
    "options",
    [{}, {"literal": True}, {"literal": True, "keep_front": True},
     {"literal": True, "first_only": True, "jobs": 2}, {"read": True}, {"keep_front": True}],
)
def test_a_series_keeps_its_index_and_name(options):
    index = pd.Index(["z", "a", "z", "q"], name="id")  # unsorted, with a repeated label
    series = pd.Series(ADDRESSES, index=index, name="address")
    result = addrconv.pandas.convert_series(series, **options)
    expected = [addrconv.convert(a, **{k: v for k, v in options.items() if k != "jobs"})
                for a in ADDRESSES]
    assert result.index.equals(series.index)
    assert result.name == "address"
    assert result.dtype == object
    assert result.tolist() == expected
    assert series.tolist() == ADDRESSES  # the input is left as it was


# Whatever pandas takes for missing, of any type.
MISSING = [None, math.nan, pd.NA, np.float64("nan"), pd.NaT, np.float32("nan"), Decimal("NaN"),
           np.datetime64("NaT"), np.timedelta64("NaT")]


@pytest.mark.parametrize("missing", MISSING, ids=repr)
def test_missing_values_stay_the_missing_values_they_were(missing):
    values = ["二十五號", missing, "十二樓", missing]
    result = addrconv.pandas.convert_series(pd.Series(values, dtype=object))
    assert result.tolist()[0::2] == ["25號", "12F"]
    assert result[1] is missing and result[3] is missing


def test_a_string_dtype_series_gives_a_string_dtype_series():
    series = pd.Series(["二十五號", None, "十二樓"], dtype="string")
    result = addrconv.pandas.convert_series(series)
    assert result.dtype == series.dtype
    assert result[0] == "25號" and result[1] is pd.NA and result[2] == "12F"


@pytest.mark.parametrize("dtype", [
    "string", pd.CategoricalDtype(pd.Index(["二十五號", "十二樓"], dtype="string"))])
def test_the_result_keeps_the_dtype_of_its_text_and_the_attrs(dtype):
    series = pd.Series(["二十五號", None, "十二樓"], dtype=dtype)
    series.attrs["source"] = "clerk.csv"
    result = addrconv.pandas.convert_series(series)
    categories = getattr(result, "cat", None)
    assert (categories.categories.dtype if categories is not None else result.dtype) == "string"
    assert result.astype(object).tolist()[0::2] == ["25號", "12F"]
    assert result.attrs == {"source": "clerk.csv"}


def test_a_categorical_or_empty_series_converts_too():
    categorical = pd.Series(["二十五號", "十二樓", "二十五號"], dtype="category")
    assert addrconv.pandas.convert_series(categorical).tolist() == ["25號", "12F", "25號"]
    empty = addrconv.pandas.convert_series(pd.Series([], dtype=object))
    assert len(empty) == 0
    # No category at all: every value missing.
    for missing in ([None, None], [float("nan")]):
        result = addrconv.pandas.convert_series(pd.Series(missing, dtype="category"))
        assert isinstance(result.dtype, pd.CategoricalDtype) and result.isna().all()


@pytest.mark.parametrize("ordered", [False, True])
def test_a_categorical_series_stays_categorical_with_its_missing_values(ordered):
    # 二十五號 and 25號 convert alike: one category, in the first one's place.
    values = ["十二樓", "二十五號", None, "25號", "十二樓", None]
    dtype = pd.CategoricalDtype(["十二樓", "二十五號", "25號", "三路"], ordered=ordered)
    series = pd.Series(values, dtype=dtype, index=list("abcdef"), name="address")
    result = addrconv.pandas.convert_series(series)
    assert isinstance(result.dtype, pd.CategoricalDtype)
    assert result.cat.ordered == ordered
    assert result.cat.categories.tolist() == ["12F", "25號", "三路"]
    assert result.isna().tolist() == series.isna().tolist()
    assert result.astype(object).where(result.notna(), None).tolist() == [
        "12F", "25號", None, "25號", "12F", None]
    assert result.index.equals(series.index) and result.name == "address"


def test_bytes_series_with_an_encoding():
    series = pd.Series([a.encode("big5") for a in ADDRESSES] + [None])
    result = addrconv.pandas.convert_series(series, encoding="big5")
    assert result.tolist() == [addrconv.convert(a).encode("big5") for a in ADDRESSES] + [None]


def test_a_long_series_equals_convert_per_value():
    values = [f"{ADDRESSES[i % 3]}{'三十' * (i % 5)}號" for i in range(50_000)]
    values[123] = None
    series = pd.Series(values, index=pd.RangeIndex(10, 50_010))
    result = addrconv.pandas.convert_series(series, jobs=4)
    assert result.tolist() == [None if v is None else addrconv.convert(v) for v in values]
    assert result.index.equals(series.index)


@pytest.mark.parametrize(
    "series,error,match",
    [
        (pd.Series(["二十", 5], index=["first", "second"]), TypeError, "index 'second' \\(row 1\\)"),
        (pd.Series(["a\ud800"], index=[7]), UnicodeEncodeError, "index 7 \\(row 0\\)"),
        (pd.Series([b"x"]), TypeError, "encoding="),
        (pd.Series(["二", "三", 4.5, "二"], index=list("wxyz"), dtype="category"), TypeError,
         "index 'y' \\(row 2\\)"),
        (pd.Series(pd.Categorical(["a", "b"], categories=["a", "b", 7])), TypeError,
         "category 2, which no row holds"),
    ],
)
def test_a_wrong_value_is_named_by_its_index_label(series, error, match):
    with pytest.raises(error, match=match):
        addrconv.pandas.convert_series(series, errors="raise")
    with pytest.raises(error, match=match):
        series.addrconv.convert(errors="raise")


# Values that are no text of the converter's kind, which pandas' .str
# methods would also leave alone.
NOT_TEXT = [5, 4.5, True, b"bytes", ["a", "list"], np.int64(3), Decimal("1.5")]


@pytest.mark.parametrize("errors", [None, "ignore"])
def test_values_that_are_no_text_come_back_unchanged(errors):
    values = ["二十五號"] + NOT_TEXT + MISSING + ["十二樓"]
    series = pd.Series(values, dtype=object)
    options = {} if errors is None else {"errors": errors}
    for result in (addrconv.pandas.convert_series(series, **options),
                   series.addrconv.convert(**options)):
        assert result.iloc[0] == "25號" and result.iloc[-1] == "12F"
        assert all(r is v for r, v in zip(result.iloc[1:-1], values[1:-1]))
    # Missing values are kept with errors="raise" too.
    raised = addrconv.pandas.convert_series(pd.Series(["二"] + MISSING, dtype=object),
                                            errors="raise")
    assert all(r is v for r, v in zip(raised.iloc[1:], MISSING))


def test_bytes_and_str_swap_roles_with_an_encoding():
    series = pd.Series(["二十五號", "二十五號".encode("big5"), None])
    result = series.addrconv.convert(encoding="big5")
    assert result.tolist() == ["二十五號", "25號".encode("big5"), None]


@pytest.mark.parametrize(
    "options", [{}, {"literal": True}, {"keep_front": True, "jobs": 2},
                {"literal": True, "first_only": True}]
)
def test_the_accessor_and_map_give_what_convert_series_gives(options):
    values = ADDRESSES + [None, math.nan, 7, "三十號", "八德路三段十號"]
    series = pd.Series(values, index=pd.RangeIndex(5, 5 + len(values)), name="address")
    expected = addrconv.pandas.convert_series(series, **options)
    accessed = series.addrconv.convert(**options)
    assert accessed.index.equals(series.index) and accessed.name == "address"
    mapped = series.map(addrconv.Converter(**options))
    for result in (accessed, mapped):
        assert [r is v or r == v for r, v in zip(result, expected)] == [True] * len(values)


def test_the_accessor_takes_the_options_of_convert_series():
    accessor = inspect.signature(pd.Series([], dtype=object).addrconv.convert)
    function = inspect.signature(addrconv.pandas.convert_series)
    assert list(accessor.parameters) == list(function.parameters)[1:]
    assert pd.Series([], dtype=object).addrconv.convert.__doc__ == (
        addrconv.pandas.convert_series.__doc__)


@pytest.mark.parametrize("errors", ["coerce", None, 1])
def test_errors_is_ignore_or_raise(errors):
    with pytest.raises(ValueError, match="errors"):
        addrconv.pandas.convert_series(pd.Series(["二"]), errors=errors)


def test_only_a_series_is_taken():
    with pytest.raises(TypeError, match="Series"):
        addrconv.pandas.convert_series(["二十五號"])


def test_the_modules_example_holds():
    results = doctest.testmod(addrconv.pandas)
    assert results.failed == 0 and results.attempted >= 2


def test_options_are_checked_as_convert_checks_them():
    with pytest.raises(TypeError):
        addrconv.pandas.convert_series(pd.Series(["二"]), read="no")
    for flag in ("literal", "keep_front"):
        with pytest.raises(TypeError, match=f"{flag} must be a bool"):
            addrconv.pandas.convert_series(pd.Series(["二"]), **{flag: None})
    with pytest.raises(ValueError, match="jobs"):
        addrconv.pandas.convert_series(pd.Series(["二"]), jobs=0)
    # One that cannot be a key of the converters kept is named all the same.
    with pytest.raises(TypeError, match="jobs must be"):
        addrconv.pandas.convert_series(pd.Series(["二"]), jobs=[2])


@pytest.mark.parametrize(
    "valid,wrong", [({"jobs": 1}, {"jobs": True}), ({"jobs": 2}, {"jobs": 2.0}),
                    ({"read": True}, {"read": 1.0})]
)
def test_a_wrong_option_is_refused_after_an_equal_valid_one(valid, wrong):
    series = pd.Series(["二十五號"])
    assert addrconv.pandas.convert_series(series, **valid).tolist() == ["25號"]
    with pytest.raises(TypeError, match=next(iter(wrong))):
        addrconv.pandas.convert_series(series, **wrong)
