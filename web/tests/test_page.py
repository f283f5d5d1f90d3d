"""The browser page, in Debian's headless chromium: opened from file:// and
compared with the filter (and, for the reading mode, the native engine)."""

import base64
import csv
import functools
import http.server
import io
import json
import os
import pathlib
import random
import subprocess
import tempfile
import threading
import time

import pytest
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import WebDriverWait

from browser import Page, start_chromium

SITE = pathlib.Path(os.environ["ADDRCONV_WEB_SITE"])
FILTER = os.environ["ADDRCONV_FILTER"]
CONVERT_LINES = os.environ["ADDRCONV_CONVERT_LINES"]
SCREENSHOT = os.environ.get("ADDRCONV_WEB_SCREENSHOT")
PAGE_URL = SITE.joinpath("index.html").as_uri()

# The lines that the text areas show of a long text.
SHOWN_LINES = 1000

SAMPLE = "台北市四維區六合里２３鄰五福三路四段四弄十五巷３９號之一 六樓"


def run(program, args, data):
    return subprocess.run([program, *args], input=data, capture_output=True, check=True)


def run_filter(args, data):
    """The filter's run, literal unless `args` ask for the reading."""
    return run(FILTER, args if "-r" in args else ["--literal", *args], data)


def filter_output(text, *args):
    return run_filter(args, text.encode()).stdout.decode()


def random_addresses(count, seed):
    """Addresses in the style people type them: every kind of numeral, the
    markers that protect a numeral, and now and then an empty line or ASCII."""
    rng = random.Random(seed)
    digits = "０１２３４５６７８９"
    numerals = "一二三四五六七八九十"
    cities = ["台北市", "臺中市", "高雄市", "新北市", "花蓮縣"]
    places = ["四維區", "前鎮區", "六合里", "三民鄉", "五福三路", "中山二路", "七賢一街"]

    def number():
        kind = rng.randrange(4)
        if kind == 0:
            return "".join(rng.choice(digits) for _ in range(rng.randint(1, 3)))
        if kind == 1:
            return "".join(rng.choice(numerals) for _ in range(rng.randint(1, 3)))
        if kind == 2:
            return str(rng.randint(1, 999))
        return rng.choice(["二十五", "三十", "Ｏ", "十二"])

    lines = []
    for _ in range(count):
        if rng.random() < 0.01:
            lines.append(rng.choice(["", "  ", "<b>&amp;</b>", "abc 123"]))
            continue
        parts = [rng.choice(cities), rng.choice(places), rng.choice(places)]
        parts += [number() + "段", number() + "巷", number() + "弄", number() + "號"]
        if rng.random() < 0.4:
            parts.append(rng.choice(["之", "－"]) + number())
        if rng.random() < 0.6:
            parts.append(" " + number() + "樓")
        lines.append("".join(parts))
    return "\n".join(lines) + "\n"


@pytest.fixture(scope="module")
def downloads():
    with tempfile.TemporaryDirectory(prefix="addrconv-downloads-") as d:
        yield pathlib.Path(d)


@pytest.fixture(scope="module")
def driver(downloads):
    d, profile = start_chromium(downloads)
    try:
        yield d
    finally:
        d.quit()
        profile.cleanup()


@pytest.fixture
def page(driver):
    return Page(driver).open(PAGE_URL)


def test_opens_from_file_with_the_sample_and_its_trace(page):
    assert page.d.current_url.startswith("file://")
    assert page.value("input") == SAMPLE
    # The reading is the page's default; 字面 gives the desktop program's bytes.
    assert page.js("return document.getElementById('mode-reading').checked")
    for mode in (["-r"], []):
        if not mode:
            page.set_options()
        expected = run_filter(["-t", *mode], (SAMPLE + "\n").encode())
        assert page.output() + "\n" == expected.stdout.decode()
        # The filter writes the memo's lines to standard error, each ending in "\n".
        assert page.text("trace") + "\n" == expected.stderr.decode()
        assert page.text("trace-line") == "第 1 行 · line 1"

    page.paste(SAMPLE + "\n高雄市前鎮區中山二路二十五號\n臺北市中山區中山北路二段四十五巷十二號十樓\n")
    page.pick_line(1)
    WebDriverWait(page.d, 10).until(lambda _: page.text("trace-line") == "第 2 行 · line 2")


SCREENS = {
    # name: (width, height, where the README's picture goes)
    "desktop": (1366, 768, SCREENSHOT),
    "phone": (390, 844, SCREENSHOT and SCREENSHOT.replace(".png", "-phone.png")),
}

SHOWN_CSV = ("\ufeff編號,姓名,地址,備註\r\n"
             "1,林一,台北市四維區六合里２３鄰五福三路四段四弄十五巷３９號之一 六樓,三樓\r\n"
             "2,王二,高雄市前鎮區中山二路二十五號,\r\n"
             "3,陳三,臺北市中山區中山北路二段四十五巷十二號十樓,\r\n")


def box(page, selector):
    return page.js("const r = document.querySelector(arguments[0]).getBoundingClientRect();"
                   "return {top: r.top, bottom: r.bottom, left: r.left};", selector)


@pytest.mark.parametrize("screen", SCREENS)
def test_layout_puts_the_result_under_the_addresses(driver, tmp_path, screen):
    """On a desktop screen and a phone's, with a table open: the options
    above the addresses, the result beside them or right under them, in
    view without scrolling; the mode's legend on one line."""
    width, height, picture = SCREENS[screen]
    driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                           {"width": width, "height": height, "deviceScaleFactor": 1, "mobile": width < 800})
    try:
        page = Page(driver).open(PAGE_URL)
        source = tmp_path / "list.csv"
        source.write_bytes(SHOWN_CSV.encode())
        open_file(page, source, "picker")
        page.pick_line(2)
        WebDriverWait(page.d, 10).until(lambda _: page.text("trace-line").startswith("第 3 行"))
        options, table, addresses, result = (box(page, s) for s in (".options", "#table-bar", "#input-pane",
                                                                     "#output-pane"))
        assert options["bottom"] <= table["top"] and table["bottom"] <= addresses["top"]
        if width < 800:
            assert 0 <= result["top"] - addresses["bottom"] < 24
        else:
            assert result["top"] == addresses["top"] and result["left"] > addresses["left"]
        assert box(page, "#output")["top"] + 48 < height
        tops = page.js("""const r = document.createRange();
                          r.selectNodeContents(document.querySelector('.mode legend'));
                          return [...r.getClientRects()].map((c) => Math.round(c.top));""")
        assert max(tops) - min(tops) <= 4, tops
        if picture:
            page.d.save_screenshot(picture)
    finally:
        driver.execute_cdp_cmd("Emulation.clearDeviceMetricsOverride", {})


def test_converts_as_the_user_types(page):
    page.set_options()  # 字面
    box = page.d.find_element(By.ID, "input")
    box.clear()
    before = page.conversions()
    box.send_keys("五福三路四段十二號")
    page.wait_converted(before)
    expected = filter_output("五福三路四段十二號\n")
    WebDriverWait(page.d, 10).until(lambda _: page.output() + "\n" == expected)
    assert page.text("trace").startswith("五福三路四段十二號\n\n")
    # The button converts what the text area holds, even when it changed
    # without an input event (as when the browser restores a form).
    page.js("document.getElementById('input').value = '中山路十樓'")
    page.click("convert")
    assert page.output() + "\n" == filter_output("中山路十樓\n")


LIST = (SAMPLE + "\n高雄市前鎮區中山二路二十五號\n四維區五福三路四段十樓\n\n之一\n"
        "花蓮縣三民鄉中山路１２３號\n")


@pytest.mark.parametrize("keep_front", [False, True], ids=["whole-line", "keep-front"])
def test_list_equals_the_filter(page, keep_front):
    page.set_options(keep_front=keep_front)
    page.paste(LIST)
    assert page.output() == filter_output(LIST, *(["-k"] if keep_front else []))
    # The trace follows the option too: with the front kept, the line's
    # front writes no trace line.
    page.pick_line(0)
    expected_trace = run_filter(["-t", *(["-k"] if keep_front else [])], (SAMPLE + "\n").encode())
    WebDriverWait(page.d, 10).until(lambda _: page.text("trace") + "\n" == expected_trace.stderr.decode())


def test_reading_mode_switch(page):
    page.set_options()  # 字面
    lines = "臺北市中山區中山北路二段四十五巷十二號十樓\n" + LIST
    page.paste(lines)
    literal = page.output()
    assert literal == filter_output(lines)
    for keep_front in (False, True):
        page.set_options(keep_front=keep_front, reading=True)
        assert page.output() == filter_output(lines, "-r", *(["-k"] if keep_front else []))
    # The reading's own example, and its trace: one line per run read.
    page.set_options(keep_front=False, reading=True)
    page.pick_line(0)
    assert page.output().split("\n")[0] == "臺北市中山區中山北路2段45巷12號10F"
    assert page.text("trace").split("\n") == [
        "臺北市中山區中山北路二段四十五巷十二號十樓", "",
        "二->段四十五巷十二號十樓", "四十五->巷十二號十樓", "十二->號十樓", "十->樓"]
    page.set_options(keep_front=False, reading=False)
    assert page.output() == literal


def test_ten_thousand_pasted_addresses_equal_the_filter(page, downloads):
    page.set_options()  # 字面
    text = random_addresses(10000, seed=14)
    page.paste(text)
    expected = filter_output(text)
    # Both text areas show the first lines; the download is the whole result.
    shown = SHOWN_LINES
    assert page.value("input") == "".join(text.splitlines(keepends=True)[:shown])
    assert page.js("return document.getElementById('input').readOnly")
    assert page.output() == "".join(expected.splitlines(keepends=True)[:shown])
    page.d.find_element(By.ID, "download").click()
    assert wait_for_download(downloads, "addresses-converted.txt").decode() == expected

    # Any line can be picked for its trace, the last one too.
    page.pick_line_number(10000)
    WebDriverWait(page.d, 10).until(lambda _: page.text("trace-line") == "第 10000 行 · line 10000")
    last = text.split("\n")[9999]
    assert page.text("trace") + "\n" == run_filter(["-t"], (last + "\n").encode()).stderr.decode()
    # A number past the end picks the last line.
    page.pick_line_number(10001)
    WebDriverWait(page.d, 10).until(lambda _: page.js(
        "return document.getElementById('trace-pick').value") == "10000")
    assert page.text("trace-line") == "第 10000 行 · line 10000"

    # Clearing gives the text area back for typing.
    page.click("clear")
    assert page.value("input") == "" and page.output() == ""
    assert not page.js("return document.getElementById('input').readOnly")


def test_long_trace_is_capped_like_the_memo(page):
    """A trace grows with the square of its line: past a budget the page keeps
    the first lines and counts the rest, as the window's memo does."""
    page.set_options()  # 字面
    line = "五" * 2000
    page.paste(line + "\n")
    full = run_filter(["-t"], (line + "\n").encode()).stderr.decode().split("\n")[:-1]
    shown = page.text("trace").split("\n")
    kept, last = shown[:-1], shown[-1]
    assert last.startswith("（以下省略 ") and last.endswith(" 行）")
    assert kept == full[:len(kept)] and 2 < len(kept) < len(full)
    assert len(kept) + int(last[len("（以下省略 "):-len(" 行）")]) == len(full)


@pytest.mark.parametrize("clipboard", ["async", "copy-command"])
def test_copy_gives_the_whole_result(page, clipboard):
    """Copy hands over the whole result, not the lines the text area shows,
    through the asynchronous clipboard or, where that fails, the copy command."""
    page.set_options()  # 字面
    text = random_addresses(3000, seed=3)
    page.paste(text)
    page.js("""window.copied = null;
               if (arguments[0] === 'async') {
                 navigator.clipboard.writeText = (t) => { window.copied = t; return Promise.resolve(); };
               } else {
                 navigator.clipboard.writeText = () => Promise.reject(new Error('not allowed'));
                 window.addEventListener('copy', (e) => { window.copied = e.clipboardData.getData('text/plain'); });
               }""", clipboard)
    page.d.find_element(By.ID, "copy").click()
    WebDriverWait(page.d, 10).until(lambda _: page.js("return window.copied !== null"))
    assert page.js("return window.copied") == filter_output(text)
    assert page.text("status") == "已複製結果。 Result copied."


def test_copy_refused_by_the_browser_says_so(page):
    """When the browser refuses the clipboard and the copy command alike,
    the status line says that nothing was copied."""
    page.paste(LIST)
    page.js("""navigator.clipboard.writeText = () => Promise.reject(new Error('not allowed'));
               document.execCommand = () => false;""")
    page.d.find_element(By.ID, "copy").click()
    WebDriverWait(page.d, 10).until(lambda _: "clipboard" in page.text("status") or "copied" in page.text("status"))
    assert "The browser did not allow the copy and the clipboard is unchanged" in page.text("status")
    assert page.js("return document.getElementById('status').classList.contains('warning')")


def wait_for_download(directory, name, timeout=30):
    path = directory / name
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if path.exists() and not list(directory.glob("*.crdownload")):
            data = path.read_bytes()
            path.unlink()  # a second download of the same name keeps the name
            return data
        time.sleep(0.1)
    raise AssertionError(f"no download {name} in {sorted(p.name for p in directory.iterdir())}")


def drop_file(page, name, data):
    """Drops a file on the addresses as a drag from the desktop does."""
    page.js("""const bytes = Uint8Array.from(atob(arguments[1]), (c) => c.charCodeAt(0));
               const dt = new DataTransfer();
               dt.items.add(new File([bytes], arguments[0]));
               const target = document.getElementById('input');
               target.dispatchEvent(new DragEvent('dragover', {dataTransfer: dt, bubbles: true, cancelable: true}));
               target.dispatchEvent(new DragEvent('drop', {dataTransfer: dt, bubbles: true, cancelable: true}));""",
            name, base64.b64encode(data).decode())


# Where text dragged onto the page lands: into the addresses, as into any
# text box; anywhere else the page takes the drop, so that a dropped link
# never takes the browser away from the page.
TEXT_DROPS = {
    # element: whether the browser is left to insert the text
    "input": True,
    "output": False,
    "trace": False,
}


@pytest.mark.parametrize("target", TEXT_DROPS)
def test_text_dropped_on_the_page(page, target):
    left = page.js("""const dt = new DataTransfer();
                      dt.setData('text/plain', '高雄市二十五號');
                      const t = document.getElementById(arguments[0]);
                      return ['dragover', 'drop'].map((type) => t.dispatchEvent(
                        new DragEvent(type, {dataTransfer: dt, bubbles: true, cancelable: true})));""", target)
    assert left == [TEXT_DROPS[target]] * 2
    # A file is the page's wherever it lands, the addresses included.
    page.js("""const dt = new DataTransfer();
               dt.items.add(new File([new TextEncoder().encode('五福三路十號\\n')], 'dropped.txt'));
               document.getElementById(arguments[0]).dispatchEvent(
                 new DragEvent('drop', {dataTransfer: dt, bubbles: true, cancelable: true}));""", target)
    WebDriverWait(page.d, 10).until(lambda _: "dropped.txt" in page.text("status"))


def test_text_dragged_into_the_addresses_converts(page):
    """A drag as the browser gets it from another program: the text lands
    in the addresses and is converted as typed text is."""
    page.set_options()  # 字面
    page.js("document.getElementById('input').value = ''")
    x, y = page.js("const r = document.getElementById('input').getBoundingClientRect();"
                   "return [r.left + 40, r.top + 20];")
    data = {"items": [{"mimeType": "text/plain", "data": "高雄市前鎮區中山二路二十五號"}], "dragOperationsMask": 1}
    before = page.conversions()
    for step in ("dragEnter", "dragOver", "drop"):
        page.d.execute_cdp_cmd("Input.dispatchDragEvent", {"type": step, "x": x, "y": y, "data": data})
    page.wait_converted(before)
    assert page.value("input") == "高雄市前鎮區中山二路二十五號"
    assert page.output() + "\n" == filter_output("高雄市前鎮區中山二路二十五號\n")


def open_file(page, path, how):
    before = page.conversions()
    if how == "picker":
        page.d.find_element(By.ID, "file").send_keys(str(path))
    else:
        drop_file(page, path.name, path.read_bytes())
    page.wait_converted(before)


# Big5 bytes whose trail bytes are ASCII ("十" is A4 51, a "Q"), a CRLF line
# and a byte that is not Big5 at all: each must come back as the filter gives it.
BIG5_TEXT = (SAMPLE + "\r\n" + "高雄市前鎮區中山二路二十五號十樓\n" + "五福三路十段之一\n").encode("big5") + b"\xff9\n"


@pytest.mark.parametrize("how", ["picker", "drop"])
def test_big5_file_round_trip(page, downloads, tmp_path, how):
    page.set_options()  # 字面
    source = tmp_path / f"list-{how}.txt"
    source.write_bytes(BIG5_TEXT)
    open_file(page, source, how)
    assert page.js("return document.getElementById('encoding').value") == "auto"
    # Detected as Big5, and the one byte that is not Big5 is told and kept.
    assert "Big5" in page.text("status") and "有 1 個不是 Big5 的位元組" in page.text("status")
    expected = run_filter(["-e", "big5"], BIG5_TEXT).stdout
    # The page shows the text decoded, and the trace of the first line in its own spelling.
    assert page.output() == expected.decode("big5", errors="replace").replace("\r\n", "\n")
    assert page.text("trace").startswith(SAMPLE + "\n\n")
    assert page.text("download-name") == f"list-{how}-converted.txt"
    page.d.find_element(By.ID, "download").click()
    assert wait_for_download(downloads, f"list-{how}-converted.txt") == expected


def open_and_type_at_the_end(page, source, text):
    """Opens `source`, types `text` at the end of the addresses and gives
    them once converted."""
    open_file(page, source, "picker")
    box = page.d.find_element(By.ID, "input")
    before = page.conversions()
    box.send_keys(Keys.CONTROL, Keys.END)
    box.send_keys(text)
    page.wait_converted(before)
    return page.value("input")


def test_edited_big5_file_converts_as_typed_text(page, downloads, tmp_path):
    page.set_options()  # 字面
    source = tmp_path / "edited.txt"
    source.write_bytes("五福三路十段\n".encode("big5"))
    typed = open_and_type_at_the_end(page, source, "十樓")
    WebDriverWait(page.d, 10).until(lambda _: "以 UTF-8 轉換和下載" in page.text("status"))
    page.d.find_element(By.ID, "download").click()
    assert typed == "五福三路十段\n十樓"
    assert wait_for_download(downloads, "edited-converted.txt").decode() == filter_output(typed)


def test_edited_crlf_file_says_its_line_ends_become_lf(page, downloads, tmp_path):
    """A text area has one line break, "\\n": an edited file is what it shows,
    and the page says so rather than change the file's line ends unnoted."""
    page.set_options()  # 字面
    source = tmp_path / "windows.txt"
    source.write_bytes("五福三路十段\r\n二樓\r\n".encode())
    typed = open_and_type_at_the_end(page, source, "十樓")
    WebDriverWait(page.d, 10).until(lambda _: "以 LF 轉換和下載" in page.text("status"))
    assert "Big5" not in page.text("status")
    page.d.find_element(By.ID, "download").click()
    assert typed == "五福三路十段\n二樓\n十樓"
    assert wait_for_download(downloads, "windows-converted.txt").decode() == filter_output(typed)


def test_edited_table_keeps_converting_its_column(page, downloads, tmp_path):
    """An opened table that is edited stays a table: its chosen column is
    converted and no other, as the filter converts the edited text."""
    page.set_options()  # 字面
    source = tmp_path / "customers.csv"
    source.write_bytes("編號,地址,備註\n1,高雄市前鎮區中山二路二十五號,請送三樓\n".encode())
    typed = open_and_type_at_the_end(page, source, "2,台北市十號,放一樓")
    assert typed.endswith("\n2,台北市十號,放一樓")
    assert "CSV 欄位「地址」" in page.text("status")
    # Its bytes are the text area's UTF-8 now, which no file encoding rereads.
    assert page.js("return document.getElementById('encoding').disabled")
    page.d.find_element(By.ID, "download").click()
    expected = run(CONVERT_LINES, ["--csv", "2"], typed.encode()).stdout
    assert wait_for_download(downloads, "customers-converted.csv") == expected
    assert "請送三樓" in expected.decode() and "放一樓" in expected.decode()


@pytest.mark.parametrize("how", ["long-paste-at-the-end", "first-row-without-a-header"])
def test_a_table_stays_a_table_however_it_is_edited(page, downloads, tmp_path, how):
    page.set_options()  # 字面
    rows = "1,中山路十號,三樓\n"
    source = tmp_path / "rows.csv"
    if how == "long-paste-at-the-end":
        source.write_bytes(("編號,地址,備註\n" + rows).encode())
        open_file(page, source, "picker")
        text = page.value("input") + "3,六號,七樓\n" * 1500
        page.paste(text)  # too long to show: the page holds it
        oracle = ["--csv", "2"]
    else:
        source.write_bytes(rows.encode())
        open_file(page, source, "picker")
        page.click("has-header")
        before = page.conversions()
        page.js("""const s = document.getElementById('column'); s.value = '1';
                   s.dispatchEvent(new Event('change', {bubbles: true}));""")
        page.wait_converted(before)
        text = "0" + page.value("input")
        before = page.conversions()
        page.js("""const t = document.getElementById('input'); t.value = arguments[0];
                   t.dispatchEvent(new InputEvent('input', {bubbles: true}));""", text)
        page.wait_converted(before)
        oracle = ["--csv", "2", "--no-header"]
    assert "CSV 欄位" in page.text("status"), page.text("status")
    page.d.find_element(By.ID, "download").click()
    expected = run(CONVERT_LINES, oracle, text.encode()).stdout
    assert wait_for_download(downloads, "rows-converted.csv") == expected


def test_a_refused_table_leaves_nothing_held(page, tmp_path):
    """A table whose header row cannot be read takes the text before it off
    the page too: nothing is left that could be taken for the refused file."""
    page.set_options()
    first = tmp_path / "first.txt"
    first.write_text("高雄市前鎮區中山二路二十五號\n")
    open_file(page, first, "picker")
    page.js(SMALL_LIMITS)
    header = tmp_path / "header.csv"
    header.write_bytes(('"' + "名\n" * 300 + '",地址\n1,五號\n').encode())
    open_file(page, header, "picker")
    assert "The header row is longer than that" in page.text("status")
    assert page.value("input") == "" and result_actions(page) == [True, True]
    page.set_options(reading=True)
    assert "Converted 0 lines" in page.text("status"), page.text("status")


def test_a_refused_file_says_the_earlier_one_is_kept(page, tmp_path):
    """A file refused before it is read leaves the earlier one on the page,
    and the status says so: Convert then converts what the page names."""
    page.set_options()
    first = tmp_path / "clinics.csv"
    first.write_text("地址\n五號\n")
    open_file(page, first, "picker")
    refused = tmp_path / "unicode.txt"
    refused.write_bytes("地址\t五號\r\n".encode("utf-16"))
    open_file(page, refused, "picker")
    status = page.text("status")
    assert "unicode.txt is UTF-16" in status and status.endswith("The page kept clinics.csv."), status
    assert page.text("file-name") == "clinics.csv" and result_actions(page) == [True, True]
    before = page.conversions()
    page.click("convert")
    page.wait_converted(before)
    assert page.output() == "地址\n5號\n" and result_actions(page) == [False, False]


def test_a_format_the_file_cannot_be_read_in_leaves_it_as_it_was(page, tmp_path):
    page.set_options()
    source = tmp_path / "long.txt"
    source.write_text("五" * 400 + "號\n二樓\n")
    open_file(page, source, "picker")
    page.js(SMALL_LIMITS)
    before = page.conversions()
    page.js("""const s = document.getElementById('format'); s.value = 'csv';
               s.dispatchEvent(new Event('change', {bubbles: true}));""")
    page.wait_converted(before)
    assert "The header row is longer than that" in page.text("status")
    assert page.value("format") == "lines" and page.value("input") == "五" * 400 + "號\n二樓\n"
    page.js("addrconvTuning.lineBytes = 256 * 1024 * 1024;")
    page.click("convert")
    assert page.output() == filter_output("五" * 400 + "號\n二樓\n")
    assert "Converted 2 lines" in page.text("status")


def test_a_long_paste_takes_the_old_result_away_at_once(page):
    """While a long paste is still being read, the result of the text
    before it can be neither copied nor downloaded."""
    page.set_options()
    page.paste(LIST)
    assert result_actions(page) == [False, False]
    before = page.conversions()
    disabled = page.js("""addrconvTuning.sliceMs = 0;
        const t = document.getElementById('input');
        t.focus(); t.select();
        const data = new DataTransfer();
        data.setData('text/plain', arguments[0]);
        t.dispatchEvent(new ClipboardEvent('paste', {clipboardData: data, bubbles: true, cancelable: true}));
        return [document.getElementById('copy').disabled, document.getElementById('download').disabled];""",
                       "高雄市二十五號\n" * 150_000)
    assert disabled == [True, True]
    page.wait_converted(before)
    assert result_actions(page) == [False, False]


# Faults that a browser short of memory gives the engine, on demand: the
# module's allocator returns NULL, or a call throws as the C++ runtime does
# when its memory will not grow (a number, where its exception is).
FAULTS = """(() => {
  let real;
  window.addrconvFaults = { alloc: 0, throws: {} };
  Object.defineProperty(window, 'createAddrconv', {
    configurable: true,
    set(value) { real = value; },
    get() {
      return real && (async (...args) => {
        const m = await real(...args);
        // The module's own exports: its first call of each replaces the
        // module's function with the export.
        const alloc = m.asm.addrconv_alloc;
        m._addrconv_alloc = (size) => (addrconvFaults.alloc-- > 0 ? 0 : alloc(size));
        for (const name of ['_addrconv_convert_lines', '_addrconv_convert_traced', '_addrconv_transform_block']) {
          const call = m.asm[name.slice(1)];
          m[name] = (...a) => {
            if ((addrconvFaults.throws[name] || 0) > 0) { --addrconvFaults.throws[name]; throw 5251072; }
            return call(...a);
          };
        }
        return m;
      });
    },
  });
})();"""


@pytest.fixture
def faulty_page(driver):
    script = driver.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument", {"source": FAULTS})
    try:
        yield Page(driver).open(PAGE_URL)
    finally:
        driver.execute_cdp_cmd("Page.removeScriptToEvaluateOnNewDocument", {"identifier": script["identifier"]})


# Small limits stand for the large ones, which hold lines of hundreds of MB.
SMALL_LIMITS = "addrconvTuning.blockBytes = 64; addrconvTuning.lineBytes = 1000;"

FAILURES = {
    # name: (script run first, file name, bytes, what the status says)
    "utf16-file": ("", "unicode.txt", "地址\t五號\r\n".encode("utf-16"), "UTF-16"),
    # Zero bytes, which no UTF-8 or Big5 text holds: UTF-16 without its mark, a spreadsheet's own file.
    "utf16-without-mark": ("", "unmarked.txt", "地址\t五號\r\n".encode("utf-16-le"),
                           "unmarked.txt is not a text file (byte 6 is 0)"),
    "binary-file": ("", "book.csv", b"PK\x03\x04\x14\x00\x06\x00" + "地址\n五號\n".encode(),
                    "不是文字檔（第 6 個位元組是 0）"),
    "line-over-the-limit": (SMALL_LIMITS, "long.txt", ("五號\n" * 10 + "五" * 400 + "\n").encode(),
                            "第 11 行有 1,201 位元組，超過網頁能轉換的 1,000 位元組"),
    "record-over-the-limit": (SMALL_LIMITS, "long.csv", ('地址\n"' + "五號\n" * 200 + '"\n').encode(),
                              "第 2 行起的一段資料"),
    "header-over-the-limit": (SMALL_LIMITS, "header.csv", ('"' + "名\n" * 300 + '",地址\n1,五號\n').encode(),
                              "The header row is longer than that"),
    "allocation-returns-null": ("addrconvFaults.alloc = 2;", "big.txt", ("五號\n" * 2000).encode(),
                                "out of memory (no memory for 14,000 bytes)"),
    "engine-throws-converting": ("addrconvFaults.throws._addrconv_convert_lines = 1;", "a.txt", b"5\n",
                                 "記憶體不足"),
    "engine-throws-on-a-table": ("addrconvFaults.throws._addrconv_transform_block = 1;", "a.csv",
                                 "地址\n五號\n".encode(), "記憶體不足"),
    "engine-throws-tracing": ("addrconvFaults.throws._addrconv_convert_traced = 1;", "b.txt", b"5\n",
                              "The conversion failed (out of memory)"),
}


def result_actions(page):
    return page.js("return [document.getElementById('copy').disabled, document.getElementById('download').disabled]")


@pytest.mark.parametrize("case", FAILURES)
def test_failure_shows_and_leaves_no_result(faulty_page, downloads, tmp_path, case):
    """Whatever goes wrong with a file shows on the page, and no result is
    left to copy or download (not the one before) until the next success."""
    page = faulty_page
    setup, name, data, said = FAILURES[case]
    page.set_options()
    assert result_actions(page) == [False, False]
    page.js(setup)
    source = tmp_path / name
    source.write_bytes(data)
    open_file(page, source, "picker")
    assert said in page.text("status")
    assert page.js("return document.getElementById('status').classList.contains('warning')")
    assert page.output() == "" and page.text("trace") == ""
    assert result_actions(page) == [True, True]
    assert not page.js("return document.documentElement.dataset.busy")
    # The next conversion works, with a new engine where the old one failed.
    page.js("addrconvTuning.lineBytes = 256 * 1024 * 1024;")
    page.paste(LIST)
    assert page.output() == filter_output(LIST)
    assert result_actions(page) == [False, False]
    assert "Converted 6 lines" in page.text("status")
    page.d.find_element(By.ID, "download").click()
    assert wait_for_download(downloads, page.text("download-name")).decode() == filter_output(LIST)


def test_line_too_long_to_trace_still_converts(page):
    page.set_options()
    page.js("addrconvTuning.traceBytes = 100;")
    line = "五福三路十二號" * 10
    page.paste(line + "\n")
    assert page.output() == filter_output(line + "\n")
    assert page.text("trace") == "這一行有 210 位元組，太長，不顯示轉換過程。 This line is 210 bytes, too long to trace."
    assert result_actions(page) == [False, False]


def test_encoding_check_answers_between_blocks(page, tmp_path):
    """The count of bytes that fit neither encoding, which decides a file's
    encoding, runs in blocks with the page answering (and telling its
    progress) between them, as the conversion does."""
    page.js("""addrconvTuning.blockBytes = 1024; addrconvTuning.sliceMs = 0; addrconvTuning.progressAfterMs = 0;
               window.said = [];
               new MutationObserver(() => said.push(document.getElementById('status').textContent))
                 .observe(document.getElementById('status'), {childList: true, characterData: true, subtree: true});""")
    source = tmp_path / "blocks.txt"
    source.write_bytes(("五福三路十二號\n" * 2000).encode("big5"))
    open_file(page, source, "picker")
    said = page.js("return window.said")
    assert any(s.startswith("檢查編碼… ") and "Checking the encoding…" in s for s in said), said
    assert "Big5" in page.text("status")


@pytest.mark.parametrize("step", ["open-file", "choose-encoding"])
def test_an_option_changed_while_a_file_is_read_applies_to_it(page, downloads, tmp_path, step):
    """A mode clicked while a file is still being read, or its chosen
    encoding checked, converts that file in that encoding: the file is not
    dropped for the text before it, nor its encoding left as it was."""
    page.set_options(reading=True)
    data = "五福三路十二號\n高雄市二十五號\n".encode("big5")
    source = tmp_path / "late.txt"
    source.write_bytes(data)
    encoding = "big5"
    if step == "choose-encoding":
        open_file(page, source, "picker")
        encoding = "utf-8"
    before = page.conversions()
    page.js("""if (arguments[0] === 'open-file') {
                 const dt = new DataTransfer();
                 dt.items.add(new File([Uint8Array.from(arguments[1])], 'late.txt'));
                 document.getElementById('input').dispatchEvent(
                   new DragEvent('drop', {dataTransfer: dt, bubbles: true, cancelable: true}));
               } else {
                 const s = document.getElementById('encoding'); s.value = 'utf-8';
                 s.dispatchEvent(new Event('change', {bubbles: true}));
               }
               document.getElementById('mode-literal').click();""", step, list(data))
    WebDriverWait(page.d, 10).until(lambda _: page.conversions() > before and not page.js(
        "return document.documentElement.dataset.busy") and "late.txt" in page.text("status"))
    assert page.value("encoding") == ("auto" if step == "open-file" else "utf-8")
    assert page.value("input") == data.decode(encoding, errors="replace")
    page.d.find_element(By.ID, "download").click()
    assert wait_for_download(downloads, "late-converted.txt") == run_filter(["-e", encoding], data).stdout


UTF8_FILES = {
    # name: (bytes, keep the front)
    "list-kept.txt": (LIST.encode(), True),
    # One line longer than a text area shows: it is cut there for the eye only.
    "one-long-line.txt": (("五福三路十二號之一 六樓、" * 40000).encode(), False),
    "crlf-lines.txt": (LIST.replace("\n", "\r\n").encode(), False),
}


@pytest.mark.parametrize("name", UTF8_FILES)
def test_utf8_file_downloads_as_the_filter_writes_it(page, downloads, tmp_path, name):
    data, keep_front = UTF8_FILES[name]
    source = tmp_path / name
    source.write_bytes(data)
    page.set_options(keep_front=keep_front)
    open_file(page, source, "picker")
    expected = run_filter(["-k"] if keep_front else [], data).stdout
    shown = page.output()
    assert expected.decode().replace("\r\n", "\n").startswith(shown) and shown
    page.d.find_element(By.ID, "download").click()
    stem, ext = name.rsplit(".", 1)
    assert wait_for_download(downloads, f"{stem}-converted.{ext}") == expected


# A spreadsheet export: a byte-order mark, CRLF, quoted fields (one holding a
# line break, one a comma and a doubled quote), numerals in other columns that
# must stay, a short row and a blank last line.
CSV_TEXT = ("\ufeff編號,姓名,地址,備註\r\n"
            "1,\"林 一\",台北市四維區六合里２３鄰五福三路四段四弄十五巷３９號之一 六樓,三樓\r\n"
            "2,\"王\r\n二\",\"高雄市前鎮區中山二路二十五號, 十樓\",\"說\"\"五\"\"\"\r\n"
            "3,陳三\r\n"
            "4,李四,花蓮縣三民鄉中山路１２３號,\r\n"
            "\r\n")
TSV_TEXT = ("名字\t住址\t電話\n"
            "一\t五福三路四段十二號之一\t０２\n"
            "二\t\"中山二路\"二十五號十樓\t三\n")

TABLE_CASES = {
    # name: (file name, bytes, column shown as chosen, page actions, oracle arguments)
    "csv-utf8-auto-column": ("list.csv", CSV_TEXT.encode(), "3. 地址", {}, ["--csv", "3"]),
    "csv-added-column": ("added.csv", CSV_TEXT.encode(), "3. 地址", {"add-column": True},
                         ["--csv", "3", "--add"]),
    "tsv-big5-chosen-column": ("list.tsv", TSV_TEXT.encode("big5"), "2. 住址", {"column": "1"},
                               ["--tsv", "2", "--big5"]),
    "csv-empty-file-added-column": ("empty.csv", b"", "1. 第 1 欄", {"add-column": True},
                                    ["--csv", "1", "--add"]),
    # A header row longer than the first bytes the page reads for it.
    "csv-long-header": ("long.csv", ('"' + "x" * 70000 + '\n",地址\n1,五號\n').encode(), "2. 地址", {},
                        ["--csv", "2"]),
    "csv-no-header-by-number": ("rows.csv", CSV_TEXT.encode(), "第 3 欄 column 3",
                                {"has-header": False, "column": "2"}, ["--csv", "3", "--no-header"]),
    # In Big5 the bytes of a UTF-8 byte-order mark begin 嚜 and 縣.
    "csv-big5-starting-like-a-mark": ("mark.csv", "嚜縣三十號,五號\n四十號,x\n".encode("big5"),
                                      "第 1 欄 column 1", {"has-header": False},
                                      ["--csv", "1", "--no-header", "--big5"]),
}


@pytest.mark.parametrize("case", TABLE_CASES)
def test_table_column(page, downloads, tmp_path, case):
    page.set_options()  # 字面
    name, data, column, actions, oracle = TABLE_CASES[case]
    source = tmp_path / name
    source.write_bytes(data)
    open_file(page, source, "drop")
    for element_id, value in actions.items():
        before = page.conversions()
        if isinstance(value, bool):
            if page.js("return document.getElementById(arguments[0]).checked", element_id) != value:
                page.d.find_element(By.ID, element_id).click()
        else:
            page.js("""const s = document.getElementById(arguments[0]); s.value = arguments[1];
                       s.dispatchEvent(new Event('change', {bubbles: true}));""", element_id, value)
        page.wait_converted(before)
    assert page.js("const s = document.getElementById('column'); return s.options[s.selectedIndex].text") == column
    expected = run(CONVERT_LINES, oracle, data).stdout
    stem, ext = name.rsplit(".", 1)
    page.d.find_element(By.ID, "download").click()
    assert wait_for_download(downloads, f"{stem}-converted.{ext}") == expected


def test_a_file_opened_on_coming_back_is_read_as_on_a_fresh_page(page, downloads, tmp_path):
    """Back on the page, the browser puts back what its controls held: the
    last file's encoding and header choices, hidden while no file is open,
    must not decide how the next file is read."""
    page.set_options()  # 字面
    first = tmp_path / "first.tsv"
    first.write_bytes(TSV_TEXT.encode("big5"))
    open_file(page, first, "picker")
    for element_id, value in (("encoding", "big5"), ("has-header", False), ("add-column", True)):
        before = page.conversions()
        if isinstance(value, bool):
            page.d.find_element(By.ID, element_id).click()
        else:
            page.js("""const s = document.getElementById(arguments[0]); s.value = arguments[1];
                       s.dispatchEvent(new Event('change', {bubbles: true}));""", element_id, value)
        page.wait_converted(before)
    page.d.get("about:blank")
    page.d.back()
    WebDriverWait(page.d, 30).until(
        lambda d: d.execute_script("return document.documentElement.dataset.ready === '1'"))
    assert page.value("input") == SAMPLE
    assert page.js("return document.getElementById('table-bar').hidden")
    page.set_options()
    source = tmp_path / "next.csv"
    source.write_bytes(CSV_TEXT.encode())
    open_file(page, source, "picker")
    assert page.value("encoding") == "auto" and "next.csv（UTF-8）" in page.text("status")
    assert page.js("const s = document.getElementById('column'); return s.options[s.selectedIndex].text") == "3. 地址"
    page.d.find_element(By.ID, "download").click()
    assert wait_for_download(downloads, "next-converted.csv") == run(CONVERT_LINES, ["--csv", "3"], CSV_TEXT.encode()).stdout


def test_csv_column_against_the_filter(page, downloads, tmp_path):
    """Read back as CSV, only the address column changed, each field as the
    filter converts it alone; and the trace is that of the picked row's field."""
    page.set_options()  # 字面
    source = tmp_path / "check.csv"
    source.write_bytes(CSV_TEXT.encode())
    open_file(page, source, "picker")
    assert "1 列沒有這個欄位" in page.text("status") and "line 5" in page.text("status")
    page.d.find_element(By.ID, "download").click()
    out = wait_for_download(downloads, "check-converted.csv").decode()
    rows_in = list(csv.reader(io.StringIO(CSV_TEXT, newline="")))
    rows_out = list(csv.reader(io.StringIO(out, newline="")))
    assert len(rows_in) == len(rows_out)
    for before, after in zip(rows_in, rows_out):
        assert len(before) == len(after)
        for i, (a, b) in enumerate(zip(before, after)):
            if i == 2 and before is not rows_in[0]:
                assert b == filter_output(a + "\n")[:-1]
            else:
                assert a == b
    # Record 2 starts on line 3, and its address field on line 4, after the
    # line break inside the name.
    page.pick_line(2)
    WebDriverWait(page.d, 10).until(lambda _: page.text("trace-line").startswith("第 4 行"))
    assert page.text("trace").startswith("高雄市前鎮區中山二路二十五號, 十樓\n\n")


@pytest.mark.parametrize("reading", [False, True], ids=["literal", "reading"])
def test_status_counts_the_lines_that_changed(page, reading):
    page.set_options(reading=reading)
    page.paste(LIST)
    after = filter_output(LIST, *(["-r"] if reading else []))
    changed = sum(a != b for a, b in zip(LIST.split("\n"), after.split("\n")))
    assert 0 < changed < 6
    assert f"已轉換 6 行（改了 {changed} 行）" in page.text("status")
    assert f"Converted 6 lines ({changed} changed)" in page.text("status")


@pytest.mark.parametrize("header", [True, False], ids=["header", "no-header"])
def test_status_counts_the_fields_that_changed(page, downloads, tmp_path, header):
    """A table counts its rows and the fields of the column that changed; a
    header row is neither."""
    page.set_options()  # 字面
    source = tmp_path / "count.csv"
    source.write_bytes(CSV_TEXT.encode())
    open_file(page, source, "picker")
    if not header:
        before = page.conversions()
        page.d.find_element(By.ID, "has-header").click()
        page.wait_converted(before)
        before = page.conversions()
        page.js("""const s = document.getElementById('column'); s.value = '2';
                   s.dispatchEvent(new Event('change', {bubbles: true}));""")
        page.wait_converted(before)
    page.d.find_element(By.ID, "download").click()
    out = wait_for_download(downloads, "count-converted.csv").decode()
    rows_in = list(csv.reader(io.StringIO(CSV_TEXT, newline="")))[1 if header else 0:]
    rows_out = list(csv.reader(io.StringIO(out, newline="")))[1 if header else 0:]
    changed = sum(len(a) > 2 and a[2] != b[2] for a, b in zip(rows_in, rows_out))
    assert changed == 3
    assert f"已轉換 {len(rows_in)} 列（改了 3 個欄位）" in page.text("status")
    assert f"Converted {len(rows_in)} rows (3 fields changed)" in page.text("status")


BOM = "\ufeff".encode()

BOM_CASES = {
    # name: (file name, bytes, oracle arguments, box checked, box enabled)
    "source-with-bom": ("bom.csv", CSV_TEXT.encode(), ["--csv", "3"], True, True),
    "source-without-bom": ("plain.tsv", TSV_TEXT.encode(), ["--tsv", "2"], False, True),
    "big5-has-none": ("big5.tsv", TSV_TEXT.encode("big5"), ["--tsv", "2", "--big5"], False, False),
}


@pytest.mark.parametrize("case", BOM_CASES)
def test_download_bom_for_excel(page, downloads, tmp_path, case):
    """Excel on Windows reads a UTF-8 file as UTF-8 only after a byte-order
    mark: the download has one when the box says so, which it does when
    the source had one."""
    page.set_options()  # 字面
    name, data, oracle, checked, enabled = BOM_CASES[case]
    source = tmp_path / name
    source.write_bytes(data)
    open_file(page, source, "picker")
    assert page.js("return document.getElementById('bom').checked") == checked
    assert page.js("return !document.getElementById('bom').disabled") == enabled
    expected = run(CONVERT_LINES, oracle, data).stdout
    stem, ext = name.rsplit(".", 1)
    page.d.find_element(By.ID, "download").click()
    assert wait_for_download(downloads, f"{stem}-converted.{ext}") == expected
    if enabled:
        page.d.find_element(By.ID, "bom").click()
        page.d.find_element(By.ID, "download").click()
        bare = expected.removeprefix(BOM)
        assert wait_for_download(downloads, f"{stem}-converted.{ext}") == (bare if checked else BOM + bare)


def network_requests(driver):
    """URLs that the browser asked for since the last call."""
    urls = []
    for entry in driver.get_log("performance"):
        message = json.loads(entry["message"])["message"]
        if message["method"] in ("Network.requestWillBeSent", "Network.webSocketCreated"):
            urls.append(message["params"].get("request", {}).get("url") or message["params"].get("url"))
    return urls


def test_no_network_request(driver, downloads, tmp_path):
    network_requests(driver)  # what the browser did before the page
    page = Page(driver).open(PAGE_URL)
    page.paste(random_addresses(500, seed=1))
    page.set_options(keep_front=True, reading=True)
    page.set_options()
    for name, data in (("net.txt", BIG5_TEXT), ("net.csv", CSV_TEXT.encode())):
        source = tmp_path / name
        source.write_bytes(data)
        open_file(page, source, "picker")
        page.d.find_element(By.ID, "download").click()
        stem, ext = name.split(".")
        wait_for_download(downloads, f"{stem}-converted.{ext}")
    page.d.find_element(By.ID, "copy").click()
    time.sleep(0.5)
    # The page's policy stops even a script that tries to send something.
    blocked = page.d.execute_async_script("""const done = arguments[arguments.length - 1];
        let violated = null;
        document.addEventListener('securitypolicyviolation', (e) => { violated = e.effectiveDirective; });
        fetch('http://127.0.0.1:9/leak').then(() => done('sent'),
                                              () => setTimeout(() => done(violated), 100));""")
    assert blocked == "connect-src"
    urls = network_requests(driver)
    assert urls, "the performance log records no request at all, not even the page's own"
    assert [u for u in urls if u.split(":", 1)[0] not in ("file", "data", "blob")] == []
    resources = page.js("return performance.getEntriesByType('resource').map((e) => e.name)")
    assert [u for u in resources if not u.startswith(("file:", "data:", "blob:"))] == []


def test_works_from_a_static_server(driver):
    handler = functools.partial(http.server.SimpleHTTPRequestHandler, directory=str(SITE))
    handler.log_message = lambda *args: None
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    try:
        page = Page(driver).open(f"http://127.0.0.1:{server.server_address[1]}/")
        assert page.output() + "\n" == filter_output(SAMPLE + "\n", "-r")
    finally:
        server.shutdown()
        server.server_close()
