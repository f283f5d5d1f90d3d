"""The Python API over the engine: results, the border's type conversions and its errors."""

import ast
import doctest
import importlib.metadata
import inspect
import os
import pathlib
import pickle
import random
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor

import pytest

import addrconv

SAMPLE = "台北市四維區六合里２３鄰五福三路四段四弄十五巷３９號之一 六樓"

# (text, keyword options, result), with the built-in tables' literal conversion.
CASES = [
    (SAMPLE, {"literal": True}, "台北市4維區6合里23鄰5福三路4段4弄15巷39號-1 6F"),
    (SAMPLE, {"literal": True, "keep_front": True}, "台北市四維區六合里２３鄰五福三路4段4弄15巷39號-1 6F"),
    ("中山路三段五福路二號", {"literal": True, "keep_front": True}, "中山路3段5福路2號"),
    ("二十五號", {"literal": True}, "25號"),
    ("二十五號", {"literal": True, "keep_front": True}, "25號"),
    ("三路五三段", {"literal": True}, "三路53段"),
    ("五福三路", {"literal": True, "keep_front": True}, "五福三路"),
    ("三十號", {"literal": True}, "31號"),
    ("十二樓", {"literal": True}, "12F"),
    ("四段四弄", {"literal": True, "first_only": True}, "4段四弄"),
    ("四段四弄", {"literal": True}, "4段4弄"),
    ("", {"literal": True}, ""),
    ("plain ASCII 123", {"literal": True}, "plain ASCII 123"),
]


@pytest.mark.parametrize("text,options,expected", CASES)
def test_every_entry_point_gives_the_engines_result(text, options, expected):
    assert addrconv.convert(text, **options) == expected
    converter = addrconv.Converter(**options)
    assert converter.convert(text) == expected
    assert converter.convert_many([text]) == [expected]
    for encoding in ("utf-8", "big5"):
        data = text.encode(encoding)
        want = expected.encode(encoding)
        assert addrconv.convert(data, encoding=encoding, **options) == want
        assert addrconv.convert(bytearray(data), encoding=encoding, **options) == want
        batch = [data, bytearray(data), None]
        assert addrconv.Converter(encoding=encoding, **options).convert_many(batch) == [
            want, want, None]


def test_convert_takes_its_arguments_as_its_signature_says():
    assert str(inspect.signature(addrconv.convert)) == (
        "(text, *, literal=False, read=None, keep_front=False, first_only=False, encoding=None)")
    assert addrconv.convert(text="四段四弄", literal=True, first_only=True) == "4段四弄"
    assert addrconv.convert("四段四弄", literal=1, first_only=1, keep_front=False) == "4段四弄"
    converter = addrconv.Converter(literal=True, first_only=True)
    assert str(inspect.signature(converter.convert)) == "(text, /)"
    with pytest.raises(TypeError, match="1 argument"):
        converter.convert("四段", "四弄")


@pytest.mark.parametrize(
    "data,encoding,expected",
    [
        # The bytes A4 51 of 十 begin on the trail byte of 中: no occurrence.
        (b"\xa4\xa4Q", "big5", b"\xa4\xa4Q"),
        (b"\xa4\xa4Q\xa4Q", "big5", b"\xa4\xa4Q1"),
        # Bytes that are not valid in the encoding are kept and never matched.
        (b"\xff\xe4\xba\x8c\xe8\x99\x9f", "utf-8", b"\xff2\xe8\x99\x9f"),
        (b"\x81\xa4G", "big5", b"\x81\xa4G"),
        (b"\x80\xa4G", "big5", b"\x802"),
    ],
)
def test_bytes_are_converted_on_character_boundaries(data, encoding, expected):
    assert addrconv.convert(data, encoding=encoding, literal=True) == expected


@pytest.mark.parametrize(
    "alias,expected", [("UTF8", "utf-8"), ("utf_8", "utf-8"), ("Big5", "big5"), ("cp950", "big5")]
)
def test_encoding_aliases_name_the_engines_encodings(alias, expected):
    assert addrconv.Converter(encoding=alias).encoding == expected
    assert addrconv.convert(SAMPLE.encode(expected), encoding=alias) == addrconv.convert(
        SAMPLE
    ).encode(expected)


def random_texts(count, seed, alphabet):
    rng = random.Random(seed)
    return ["".join(rng.choice(alphabet) for _ in range(rng.randrange(0, 30))) for _ in range(count)]


# Every width of str (ASCII, Latin-1, BMP, astral) with and without
# numerals, and UTF-8 sequences of every length at the edges of each width:
# the str path must give what the bytes path gives.
ALPHABET = (list("ab 1-\x7f") + list("\x80éÿ") + list("\u0100Ω\u07ff\u0800\uffff")
            + list("二十五三路區號樓之０９Ｏ－台") + ["\U0001F600", "\U00020000", "\U0010FFFF"])


def test_str_and_utf8_bytes_agree_on_random_text():
    texts = random_texts(3000, 7, ALPHABET)
    converter = addrconv.Converter(jobs=1)
    expected = [addrconv.convert(t.encode(), encoding="utf-8").decode() for t in texts]
    assert converter.convert_many(texts) == expected
    assert [addrconv.convert(t) for t in texts] == expected


# Runs of characters of three UTF-8 bytes are encoded and decoded several at
# a time: the edges of that range next to the surrogates and at its ends,
# and characters of every other width, at every place in such a run.
RUN_ALPHABET = (list("二十五號路段台\u0800\ud7ff\ue000\uffff") * 4
                + list("a1 é\u07ff") + ["\U0001F600"])


@pytest.mark.parametrize("literal", [True, False])
def test_runs_of_three_byte_characters_cross_the_border_intact(literal):
    # Results are decoded a window of 64 bytes at a time: mixed texts of
    # every length up to several windows cross them at every place.
    rng = random.Random(6)
    mixed = ["".join(rng.choice("二十五號路a1 -\u0800\uffff") for _ in range(n)) for n in range(200)]
    texts = random_texts(3000, 5, RUN_ALPHABET) + ["二十五號" * 40] + mixed
    converter = addrconv.Converter(literal=literal, jobs=1)
    on_bytes = addrconv.Converter(literal=literal, encoding="utf-8")
    expected = [on_bytes.convert(t.encode()).decode() for t in texts]
    assert converter.convert_many(texts) == expected
    assert [converter.convert(t) for t in texts] == expected


@pytest.mark.parametrize("alphabet", ["ab1", "aé二", "éÿ\x80", "aĀ", "二十五號", "a\U0001F600二"])
def test_each_result_has_the_narrowest_width_that_holds_it(alphabet):
    # A str of the wrong width compares unequal to the same text, so the
    # results are held against CPython's own decoding.
    texts = random_texts(2000, len(alphabet), list(alphabet))
    expected = [addrconv.convert(t.encode(), encoding="utf-8").decode() for t in texts]
    assert addrconv.Converter(jobs=2).convert_many(texts) == expected


def test_text_without_numerals_comes_back_unchanged():
    texts = random_texts(2000, 11, list("ab éÿ台北市中山\U0001F600\U00020000"))
    assert addrconv.Converter().convert_many(texts) == texts


@pytest.mark.parametrize("jobs", [1, 3, 16])
def test_convert_many_keeps_order_and_none_on_any_job_count(jobs):
    # Long enough to be cut over several threads and more than one chunk.
    pool = random_texts(5000, jobs, ALPHABET) + [None]
    converted = {t: None if t is None else addrconv.convert(t) for t in pool}
    rng = random.Random(jobs)
    texts = [rng.choice(pool) for _ in range(300_000)]
    expected = [converted[t] for t in texts]
    assert addrconv.Converter(jobs=jobs).convert_many(texts) == expected


@pytest.mark.parametrize(
    "make", [list, tuple, iter, lambda xs: (x for x in xs), lambda xs: dict.fromkeys(xs).keys()]
)
def test_convert_many_takes_any_iterable(make):
    texts = ["二十五號", "十二樓", "三路五三段"]
    assert addrconv.Converter().convert_many(make(texts)) == ["25號", "12F", "三路53段"]


@pytest.mark.parametrize("options", [{}, {"literal": True}, {"encoding": "big5"}])
def test_a_converter_called_converts_its_texts_and_gives_back_anything_else(options):
    converter = addrconv.Converter(**options)
    text = "三十號" if "encoding" not in options else "三十號".encode("big5")
    assert converter(text) == converter.convert(text)
    assert converter(bytearray(text) if isinstance(text, bytes) else text) == converter(text)
    other = "三十號" if isinstance(text, bytes) else b"x"
    for value in (None, float("nan"), 5, 2.5, other, ["三十號"]):
        assert converter(value) is value
    with pytest.raises(TypeError, match="1 argument"):
        converter()
    with pytest.raises(TypeError):
        converter(text, keep_front=True)
    with pytest.raises(UnicodeEncodeError):
        addrconv.Converter()("\ud800")


def test_convert_many_of_nothing_is_an_empty_list():
    assert addrconv.Converter().convert_many([]) == []


def test_one_converter_serves_many_python_threads():
    converter = addrconv.Converter(jobs=2)
    batches = [random_texts(5000, seed, ALPHABET) for seed in range(8)]
    expected = [[addrconv.convert(t) for t in batch] for batch in batches]
    with ThreadPoolExecutor(max_workers=8) as pool:
        assert list(pool.map(converter.convert_many, batches)) == expected


def test_a_long_text_is_converted_whole():
    text = SAMPLE * 20_000  # over a megabyte: converted with the GIL released
    assert addrconv.convert(text) == addrconv.convert(SAMPLE) * 20_000


@pytest.mark.parametrize(
    "options",
    [{}, {"keep_front": True, "encoding": "big5", "jobs": 3}, {"read": True},
     {"literal": True, "first_only": True}, {"literal": True, "keep_front": True}],
)
@pytest.mark.parametrize("protocol", range(pickle.HIGHEST_PROTOCOL + 1))
def test_a_converter_shows_and_pickles_its_options(options, protocol):
    converter = addrconv.Converter(**options)
    copy = pickle.loads(pickle.dumps(converter, protocol))
    for name in ("literal", "keep_front", "first_only"):
        assert getattr(converter, name) == options.get(name, False)
        assert getattr(copy, name) == getattr(converter, name)
    assert copy.read == converter.read == (not converter.literal)
    assert copy.encoding == converter.encoding == options.get("encoding")
    assert copy.jobs == converter.jobs >= 1
    assert repr(copy) == repr(converter)
    text = SAMPLE.encode("big5") if converter.encoding else SAMPLE
    assert copy.convert(text) == converter.convert(text)


# (text, keyword options, what read=True gives): the reading's own examples.
READING_CASES = [
    ("臺北市中山區中山北路二段四十五巷十二號十樓", {}, "臺北市中山區中山北路2段45巷12號10F"),
    (SAMPLE, {}, "台北市四維區六合里23鄰五福三路4段4弄15巷39號-1 6F"),
    ("三十號之二", {}, "30號-2"),
    ("篤行路三百五十八之一巷", {}, "篤行路358-1巷"),
    ("學府二巷", {}, "學府二巷"),
    ("一百五號", {}, "一百五號"),
    ("中山北路二段", {"keep_front": True}, "中山北路2段"),
    ("五福三路", {"keep_front": True}, "五福三路"),
]


@pytest.mark.parametrize("text,options,expected", READING_CASES)
def test_read_reads_the_numbers_and_keeps_the_place_names(text, options, expected):
    assert addrconv.convert(text, read=True, **options) == expected
    assert addrconv.Converter(read=True, **options).convert_many([text, None]) == [expected, None]
    big5 = addrconv.convert(text.encode("big5"), read=True, encoding="big5", **options)
    assert big5 == expected.encode("big5")


def test_read_differs_from_the_literal_tables():
    text = "臺北市中山區中山北路二段四十五巷十二號十樓"
    assert addrconv.convert(text, literal=True) == "臺北市中山區中山北路2段415巷12號1F"
    assert addrconv.convert(text, read=True) != addrconv.convert(text, literal=True)


@pytest.mark.parametrize("text", [t for t, _, _ in READING_CASES] + ["八德路三段十號", "七堵區"])
@pytest.mark.parametrize("keep_front", [False, True])
def test_the_reading_is_the_default_and_read_false_is_literal(text, keep_front):
    reading = addrconv.convert(text, read=True, keep_front=keep_front)
    literal = addrconv.convert(text, literal=True, keep_front=keep_front)
    assert addrconv.convert(text, keep_front=keep_front) == reading
    assert addrconv.Converter(keep_front=keep_front).convert_many([text]) == [reading]
    assert addrconv.convert(text, read=False, keep_front=keep_front) == literal
    assert addrconv.Converter(read=False, keep_front=keep_front).literal


def test_the_default_keeps_the_place_names_that_the_tables_rewrite():
    for name in ("八德路", "七堵區", "三峽區", "仁里十二街"):
        assert addrconv.convert(name + "三號") == name + "3號"
        assert addrconv.convert(name + "三號", literal=True) != name + "3號"


def test_an_old_pickle_of_a_literal_converter_still_loads_as_literal():
    # (read, keep_front, first_only, encoding, jobs), as pickles have it.
    copy = addrconv.Converter.__new__(addrconv.Converter)
    copy.__setstate__((False, False, True, None, 2))
    assert copy.literal and copy.first_only and copy.convert("四段四弄") == "4段四弄"


def test_the_reading_goes_through_the_engines_reading_converter():
    texts = [SAMPLE, "臺北市中山區中山北路二段四十五巷十二號十樓", "五福三路", ""]
    for options in ({}, {"keep_front": True}):
        converter = addrconv.Converter(read=True, **options)
        got = converter.convert_many(texts)
        assert got == [addrconv.convert(t, read=True, **options) for t in texts]
        assert [addrconv.convert(t.encode("big5"), read=True, encoding="big5", **options)
                for t in texts] == [g.encode("big5") for g in got]


@pytest.mark.parametrize(
    "call,error,match",
    [
        (lambda: addrconv.convert(b"x"), TypeError, "encoding="),
        (lambda: addrconv.convert("x", encoding="utf-8"), TypeError, "encoding=None"),
        (lambda: addrconv.convert(5), TypeError, "got int"),
        (lambda: addrconv.convert(None), TypeError, "got NoneType"),
        (lambda: addrconv.convert("x", encoding="latin-1"), LookupError, "'utf-8' or 'big5'"),
        (lambda: addrconv.convert("x", encoding="no-such-codec"), LookupError, "no-such-codec"),
        (lambda: addrconv.convert("x", encoding=5), TypeError, "encoding must be"),
        (lambda: addrconv.convert("x", read="no"), TypeError, "read must be a bool"),
        (lambda: addrconv.convert("x", keep_front=None), TypeError, "keep_front must be a bool"),
        (lambda: addrconv.convert(), TypeError, "text"),
        (lambda: addrconv.convert("x", "y"), TypeError, "positional"),
        (lambda: addrconv.convert("x", jobs=2), TypeError, "'jobs'"),
        (lambda: addrconv.Converter(jobs=0), ValueError, "jobs"),
        (lambda: addrconv.Converter(jobs=1025), ValueError, "jobs"),
        (lambda: addrconv.Converter(jobs="2"), TypeError, "jobs"),
        (lambda: addrconv.Converter(jobs=True), TypeError, "jobs"),
        (lambda: addrconv.Converter(read=True, first_only=True), ValueError, "literal=True"),
        (lambda: addrconv.Converter(first_only=True), ValueError, "add literal=True"),
        (lambda: addrconv.convert("x", first_only=True), ValueError, "add literal=True"),
        (lambda: addrconv.Converter(literal=True, read=True), ValueError, "both modes"),
        (lambda: addrconv.convert("x", literal=True, read=True), ValueError, "both modes"),
        (lambda: addrconv.convert("x", literal="yes"), TypeError, "literal must be a bool"),
        (lambda: addrconv.Converter(literal="yes"), TypeError, "literal must be a bool"),
        (lambda: addrconv.Converter(keep_front=None), TypeError, "keep_front must be a bool"),
        (lambda: addrconv.Converter(literal=True, first_only=0.5), TypeError,
         "first_only must be a bool"),
        (lambda: addrconv.Converter().convert_many("二十五號"), TypeError, "single str"),
        (lambda: addrconv.Converter().convert_many(5), TypeError, "iterable"),
        (lambda: addrconv.Converter(encoding="big5").convert("x"), TypeError, "bytes in big5"),
    ],
)
def test_wrong_arguments_raise_clear_exceptions(call, error, match):
    with pytest.raises(error, match=match):
        call()


@pytest.mark.parametrize("flag", ["literal", "keep_front"])
def test_a_converter_takes_the_flags_that_convert_takes(flag):
    np = pytest.importorskip("numpy")
    text = "中山路三段五福路二號"
    for value in (True, 1, np.True_, False, 0, np.False_):
        converter = addrconv.Converter(**{flag: value})
        assert getattr(converter, flag) is bool(value)
        assert converter.convert(text) == addrconv.convert(text, **{flag: value})
    for value in (None, 0.0, "no", [1]):
        for call in (addrconv.convert, lambda text, **kw: addrconv.Converter(**kw).convert(text)):
            with pytest.raises(TypeError, match=f"{flag} must be a bool"):
                call(text, **{flag: value})


@pytest.mark.skipif(not hasattr(os, "sched_setaffinity"), reason="no processor affinity here")
def test_jobs_none_is_every_core_the_process_may_run_on():
    allowed = os.sched_getaffinity(0)
    if len(allowed) < 3:
        pytest.skip("needs a process that may run on three cores or more")
    # As a worker pinned by taskset or a batch system's cpuset sees it.
    os.sched_setaffinity(0, sorted(allowed)[:2])
    try:
        converter = addrconv.Converter()
    finally:
        os.sched_setaffinity(0, allowed)
    assert converter.jobs == 2
    assert addrconv.Converter().jobs == len(allowed)


def test_jobs_takes_any_integer_but_a_bool():
    np = pytest.importorskip("numpy")
    for jobs in (np.int64(3), np.int32(3), np.uint8(3)):
        converter = addrconv.Converter(jobs=jobs)
        assert converter.jobs == 3 and type(converter.jobs) is int
        assert converter.convert_many(["二十五號"] * 5000) == ["25號"] * 5000
    for jobs in (np.int64(0), np.int64(-2), np.int64(1025)):
        with pytest.raises(ValueError, match="jobs"):
            addrconv.Converter(jobs=jobs)
    for jobs in (np.True_, np.float64(2), 2.0):
        with pytest.raises(TypeError, match="jobs"):
            addrconv.Converter(jobs=jobs)


@pytest.mark.parametrize(
    "converter,texts,error,position",
    [
        (addrconv.Converter(), ["a", None, 3, "b"], TypeError, 2),
        (addrconv.Converter(), ["a", b"b"], TypeError, 1),
        (addrconv.Converter(), ["a", float("nan")], TypeError, 1),  # only None is missing here
        (addrconv.Converter(encoding="utf-8"), [b"a", "b"], TypeError, 1),
        (addrconv.Converter(), ["二十", "x\udfff"], UnicodeEncodeError, 1),
        (addrconv.Converter(), [str(i) for i in range(300_000)] + [1.5], TypeError, 300_000),
        # In a later chunk, found while the chunk before is being finished.
        (addrconv.Converter(jobs=3), ["二"] * 100_000 + ["\ud800"], UnicodeEncodeError, 100_000),
        (addrconv.Converter(jobs=3), ["二"] * 100_000 + [b"x"], TypeError, 100_000),
    ],
)
def test_a_wrong_item_is_named_by_its_position(converter, texts, error, position):
    with pytest.raises(error) as raised:
        converter.convert_many(texts)
    assert raised.value.position == position
    assert f"item {position}" in str(raised.value)


def in_a_run(index, surrogate, length=20):
    # A surrogate among characters that are encoded several at a time.
    return "二" * index + surrogate + "號" * (length - index - 1), index


@pytest.mark.parametrize(
    "text,index",
    [("a\ud800b", 1), ("\U0001F600二\udc00", 2), ("\udbff", 0)]
    + [in_a_run(index, surrogate) for index in (0, 5, 7, 8, 15, 16, 19)
       for surrogate in ("\ud800", "\udfff")]
    + [in_a_run(3, "\udc00", 8), in_a_run(7, "\udc00", 8)],
)
def test_a_lone_surrogate_is_a_unicode_encode_error(text, index):
    with pytest.raises(UnicodeEncodeError) as raised:
        addrconv.convert(text)
    assert (raised.value.start, raised.value.end, raised.value.object) == (index, index + 1, text)
    with pytest.raises(UnicodeEncodeError) as raised:
        addrconv.Converter().convert_many(["二十", text])
    assert (raised.value.start, raised.value.end, raised.value.position) == (index, index + 1, 1)


def test_an_error_in_the_iterable_itself_propagates():
    def texts():
        yield "二"
        raise KeyError("from the generator")

    with pytest.raises(KeyError, match="from the generator"):
        addrconv.Converter().convert_many(texts())


# convert_text: the engine's routine with caller tables, and its trace.
TRACE_CASES = [
    ("十二樓", addrconv.Option.REPLACE_ALL, "12F", ["二->樓", "十->2樓", "樓->"]),
    ("三路五三段", addrconv.Option.REPLACE_ALL, "三路53段", ["三->段", "五->3段"]),
    (
        "中山路三段五福路二號",
        addrconv.Option.REPLACE_ALL | addrconv.Option.AFTER_LAST_NON_CONVERSION,
        "中山路3段5福路2號",
        ["二->號", "三->段五福路2號", "五->福路2號"],
    ),
    ("四段四弄", 0, "4段四弄", ["四->段四弄"]),
    ("", addrconv.Option.REPLACE_ALL, "", []),
    ("中Q十", {addrconv.Option.REPLACE_ALL}, "中Q1", ["十->"]),
]


@pytest.mark.parametrize("text,options,expected,lines", TRACE_CASES)
def test_convert_text_gives_the_result_and_the_trace(text, options, expected, lines):
    tables = addrconv.built_in_tables()
    assert addrconv.convert_text(text, *tables, options) == (expected, [text, ""] + lines)
    big5 = addrconv.built_in_tables("big5")
    result, trace = addrconv.convert_text(text.encode("big5"), *big5, options, encoding="big5")
    assert result == expected.encode("big5")
    assert trace == [line.encode("big5") for line in [text, ""] + lines]


def test_convert_text_with_the_built_in_tables_agrees_with_convert():
    tables = addrconv.built_in_tables()
    for text in random_texts(500, 3, ALPHABET) + [SAMPLE]:
        assert addrconv.convert_text(text, *tables)[0] == addrconv.convert(text, literal=True)


def test_convert_text_uses_the_callers_tables():
    result, trace = addrconv.convert_text("一二三路", ["一", "二", "三"], ["one", "two", "three"], ["路"])
    assert (result, trace) == ("onetwo三路", ["一二三路", "", "一->二三路", "二->三路"])
    assert addrconv.convert_text("abc", [], [], [])[0] == "abc"


def test_a_count_mismatch_raises_the_engines_message():
    with pytest.raises(ValueError) as raised:
        addrconv.convert_text("二十", ["二", "十"], ["2"], [])
    assert str(raised.value) == addrconv.COUNT_MISMATCH_MESSAGE == "新舊轉換字串量不符!"


@pytest.mark.parametrize(
    "args,kwargs,error,match",
    [
        (("x", ["a", 3], ["b", "c"], [], 1), {}, TypeError, r"sources\[1\]"),
        (("x", ["a"], [b"b"], [], 1), {}, TypeError, r"replacements\[0\]"),
        (("x", ["a"], ["b"], ["\ud800"], 1), {}, ValueError, r"non_conversion\[0\]"),
        (("x", "ab", ["b"], [], 1), {}, TypeError, "single str"),
        (("x", [], [], [], 8), {}, ValueError, "Option"),
        (("x", [], [], [], "REPLACE_ALL"), {}, TypeError, "Option"),
        (("x", [], [], [], [1]), {}, TypeError, "Option"),
        ((b"x", [b"a"], [b"b"], []), {}, TypeError, "encoding="),
    ],
)
def test_convert_text_rejects_wrong_arguments(args, kwargs, error, match):
    with pytest.raises(error, match=match):
        addrconv.convert_text(*args, **kwargs)


def test_convert_text_takes_numpy_integers_as_ints():
    np = pytest.importorskip("numpy")
    tables = addrconv.built_in_tables()
    for options, budget in ((1, 12), (np.int64(1), np.int64(12)), (np.uint8(1), np.int32(12))):
        assert addrconv.convert_text("十二樓", *tables, options, max_trace_bytes=budget) == (
            "12F", ["十二樓", "", "（以下省略 3 行）"])
    assert addrconv.convert_text("四段四弄", *tables, np.int64(0))[0] == "4段四弄"
    with pytest.raises(TypeError, match="max_trace_bytes"):
        addrconv.convert_text("二", *tables, max_trace_bytes=np.True_)


def test_the_type_stubs_cover_the_public_names():
    stubs = (pathlib.Path(addrconv.__file__).parent / "__init__.pyi").read_text(encoding="utf-8")
    ast.parse(stubs)
    for name in addrconv.__all__:
        assert f"def {name}(" in stubs or f"class {name}" in stubs or f"{name}:" in stubs
    assert (pathlib.Path(addrconv.__file__).parent / "py.typed").exists()


def test_the_modules_examples_hold():
    results = doctest.testmod(addrconv)
    assert results.failed == 0 and results.attempted >= 2


@pytest.mark.parametrize("encoding", [None, "utf-8", "cp950"])
def test_a_capped_trace_keeps_a_prefix_and_counts_the_rest(encoding):
    tables = addrconv.built_in_tables(encoding)
    text = "十二樓四段四弄三十號" * 3
    data = text if encoding is None else text.encode(encoding)
    size = len if encoding else (lambda line: len(line.encode()))
    result, full = addrconv.convert_text(data, *tables, max_trace_bytes=None, encoding=encoding)
    whole = sum(size(line) + 1 for line in full) - 1
    for budget in (0, 1, size(data), size(data) + 1, 200, whole - 1, whole):
        capped_result, capped = addrconv.convert_text(data, *tables, max_trace_bytes=budget,
                                                      encoding=encoding)
        assert capped_result == result
        if budget >= whole:
            assert capped == full
            continue
        kept, last = capped[:-1], capped[-1]
        assert kept == full[:len(kept)]
        assert sum(size(line) + 1 for line in kept) - 1 <= budget
        assert sum(size(line) + 1 for line in full[:len(kept) + 1]) - 1 > budget
        expected = addrconv.LEFT_OUT_LINE.format(len(full) - len(kept))
        assert last == (expected if encoding is None else expected.encode(encoding))


def test_the_trace_of_a_long_text_is_capped_by_default():
    # Its whole trace would take about a gigabyte: 20,000 replacement lines,
    # each holding the rest of the text.
    text = "四" * 20_000
    result, trace = addrconv.convert_text(text, *addrconv.built_in_tables())
    assert result == "4" * 20_000
    kept = trace[:-1]
    assert sum(len(line.encode()) + 1 for line in kept) - 1 <= addrconv.MAX_TRACE_BYTES
    assert kept[:3] == [text, "", "四->" + "四" * 19_999]
    assert trace[-1] == addrconv.LEFT_OUT_LINE.format(2 + 20_000 - len(kept))


@pytest.mark.parametrize(
    "budget,error", [(-1, ValueError), (-2**70, ValueError), ("64M", TypeError), (1.5, TypeError),
                     (True, TypeError)]
)
def test_a_wrong_trace_cap_raises(budget, error):
    with pytest.raises(error, match="max_trace_bytes"):
        addrconv.convert_text("二", ["二"], ["2"], [], max_trace_bytes=budget)


def never_initialised():
    return addrconv.Converter.__new__(addrconv.Converter)


def after_a_failed_setstate():
    converter = addrconv.Converter.__new__(addrconv.Converter)
    with pytest.raises(ValueError):
        converter.__setstate__((1, 2))
    return converter


@pytest.mark.parametrize("make", [never_initialised, after_a_failed_setstate])
@pytest.mark.parametrize(
    "use",
    [
        lambda c: c.convert_many(["四號"] * 1000),
        lambda c: c.convert("四號"),
        lambda c: c("四號"),
        lambda c: c.jobs,
        lambda c: c.encoding,
        lambda c: c.read,
        lambda c: pickle.dumps(c),
    ],
)
def test_a_converter_never_built_raises_instead_of_crashing(make, use):
    converter = make()
    with pytest.raises(RuntimeError, match="never initialised"):
        use(converter)
    assert "never initialised" in repr(converter)


def test_a_method_taken_from_the_class_checks_its_object():
    with pytest.raises(TypeError, match="addrconv.Converter"):
        addrconv.Converter.convert_many("not a converter", ["四號"])


# Sends SIGINT from another thread once convert_many is under way, then
# reports how far the batch had come when the KeyboardInterrupt was raised:
# sys.getallocatedblocks() grows by about one block per result made.
INTERRUPTED = r"""
import os, signal, sys, threading
import addrconv

count = 40 * (1 << 14)
converter = addrconv.Converter(jobs=int(sys.argv[1]))
started = threading.Event()

def texts():
    yield from ["台北市四維區二十五號"] * count
    started.set()  # read whole: the conversion begins

def interrupt():
    started.wait()
    os.kill(os.getpid(), signal.SIGINT)

threads_before = len(os.listdir("/proc/self/task"))
blocks = []

def on_interrupt(signum, frame):
    blocks.append(sys.getallocatedblocks())
    raise KeyboardInterrupt

signal.signal(signal.SIGINT, on_interrupt)
sender = threading.Thread(target=interrupt)
base = sys.getallocatedblocks()
sender.start()
try:
    converter.convert_many(texts())
    print("finished")
except KeyboardInterrupt:
    sender.join()
    print("interrupted", blocks[0] - base < count // 2,
          len(os.listdir("/proc/self/task")) == threads_before)
"""


@pytest.mark.parametrize("jobs", [1, 4])
def test_ctrl_c_stops_a_long_batch(jobs):
    run = subprocess.run([sys.executable, "-c", INTERRUPTED, str(jobs)], capture_output=True,
                         text=True, timeout=120, env=os.environ)
    assert run.stdout.split() == ["interrupted", "True", "True"], run.stderr


def test_the_metadata_beside_the_package_names_its_version():
    # importlib.metadata reads the dist-info that the build puts beside the
    # package, as an install does; only one, so no other version is found.
    found = importlib.metadata.distribution("addrconv")
    package = pathlib.Path(addrconv.__file__).resolve().parent
    assert pathlib.Path(found.locate_file("")).resolve() == package.parent
    assert found.version == addrconv.__version__
    assert found.metadata["Name"] == "addrconv"
    assert len(list(package.parent.glob("addrconv-*.dist-info"))) == 1
