"""The browser page, in Debian's headless chromium: opened from file:// and
compared with the filter (and, for the reading mode, the native engine)."""

import base64
import functools
import http.server
import json
import os
import pathlib
import random
import subprocess
import tempfile
import threading
import time

import pytest
from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

SITE = pathlib.Path(os.environ["ADDRCONV_WEB_SITE"])
FILTER = os.environ["ADDRCONV_FILTER"]
CONVERT_LINES = os.environ["ADDRCONV_CONVERT_LINES"]
SCREENSHOT = os.environ.get("ADDRCONV_WEB_SCREENSHOT")
PAGE_URL = SITE.joinpath("index.html").as_uri()

SAMPLE = "台北市四維區六合里２３鄰五福三路四段四弄十五巷３９號之一 六樓"


def run(program, args, data):
    return subprocess.run([program, *args], input=data, capture_output=True, check=True)


def filter_output(text, *args):
    return run(FILTER, args, text.encode()).stdout.decode()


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
    options = webdriver.ChromeOptions()
    options.binary_location = os.environ.get("ADDRCONV_CHROMIUM") or "/usr/bin/chromium"
    profile = tempfile.TemporaryDirectory(prefix="addrconv-chromium-")
    for flag in ["--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
                 "--disable-component-update", "--disable-sync", "--window-size=1280,1160",
                 f"--user-data-dir={profile.name}"]:
        options.add_argument(flag)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    options.add_experimental_option("prefs", {
        "download.default_directory": str(downloads),
        "download.prompt_for_download": False,
    })
    options.set_capability("goog:loggingPrefs", {"performance": "ALL", "browser": "ALL"})
    service = Service(os.environ.get("ADDRCONV_CHROMEDRIVER") or "/usr/bin/chromedriver")
    d = webdriver.Chrome(service=service, options=options)
    try:
        yield d
    finally:
        d.quit()
        profile.cleanup()


class Page:
    def __init__(self, driver):
        self.d = driver

    def open(self, url=PAGE_URL):
        self.d.get(url)
        WebDriverWait(self.d, 30).until(
            lambda d: d.execute_script("return document.documentElement.dataset.ready === '1'"))
        return self

    def js(self, script, *args):
        return self.d.execute_script(script, *args)

    def conversions(self):
        return int(self.js("return Number(document.documentElement.dataset.conversions || 0)"))

    def wait_converted(self, before, timeout=60):
        WebDriverWait(self.d, timeout).until(lambda _: self.conversions() > before and self.js(
            "return !document.documentElement.dataset.busy"))

    def paste(self, text):
        """Puts `text` into the addresses as a paste does: the value changes and
        an input event follows."""
        before = self.conversions()
        self.js("""const t = document.getElementById('input');
                   t.focus(); t.value = arguments[0]; t.setSelectionRange(0, 0);
                   t.dispatchEvent(new InputEvent('input', {inputType: 'insertFromPaste', bubbles: true}));""",
                text)
        self.wait_converted(before)

    def click(self, element_id):
        before = self.conversions()
        self.d.find_element(By.ID, element_id).click()
        self.wait_converted(before)

    def value(self, element_id):
        return self.js("return document.getElementById(arguments[0]).value", element_id)

    def text(self, element_id):
        return self.js("return document.getElementById(arguments[0]).textContent", element_id)

    def output(self):
        return self.value("output")

    def pick_line(self, index):
        """Puts the caret on line `index` (0-based) of the addresses, as a click there does."""
        self.js("""const t = document.getElementById('input');
                   let at = 0;
                   for (let i = 0; i < arguments[0]; ++i) at = t.value.indexOf('\\n', at) + 1;
                   t.focus(); t.setSelectionRange(at, at);
                   t.dispatchEvent(new MouseEvent('click', {bubbles: true}));""", index)

    def set_options(self, keep_front=False, reading=False):
        if self.js("return document.getElementById('keep-front').checked") != keep_front:
            self.click("keep-front")
        mode = "mode-reading" if reading else "mode-literal"
        if not self.js("return document.getElementById(arguments[0]).checked", mode):
            self.click(mode)


@pytest.fixture
def page(driver):
    return Page(driver).open()


def test_opens_from_file_with_the_sample_and_its_trace(page):
    assert page.d.current_url.startswith("file://")
    assert page.value("input") == SAMPLE
    expected = run(FILTER, ["-t"], (SAMPLE + "\n").encode())
    assert page.output() + "\n" == expected.stdout.decode()
    # The filter writes the memo's lines to standard error, each ending in "\n".
    assert page.text("trace") + "\n" == expected.stderr.decode()
    assert page.text("trace-line") == "第 1 行 · line 1"

    # The picture in the README: a short list, the trace of its second line.
    page.paste(SAMPLE + "\n高雄市前鎮區中山二路二十五號\n臺北市中山區中山北路二段四十五巷十二號十樓\n")
    page.pick_line(1)
    WebDriverWait(page.d, 10).until(lambda _: page.text("trace-line") == "第 2 行 · line 2")
    if SCREENSHOT:
        # The whole page and no more: the window as tall as its content.
        height = page.js("return document.documentElement.scrollHeight + outerHeight - innerHeight")
        page.d.set_window_size(1280, height)
        page.d.save_screenshot(SCREENSHOT)
        page.d.set_window_size(1280, 1160)


def test_converts_as_the_user_types(page):
    box = page.d.find_element(By.ID, "input")
    box.clear()
    before = page.conversions()
    box.send_keys("五福三路四段十二號")
    page.wait_converted(before)
    expected = filter_output("五福三路四段十二號\n")
    WebDriverWait(page.d, 10).until(lambda _: page.output() + "\n" == expected)
    assert page.text("trace").startswith("五福三路四段十二號\n\n")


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
    expected_trace = run(FILTER, ["-t", *(["-k"] if keep_front else [])], (SAMPLE + "\n").encode())
    WebDriverWait(page.d, 10).until(lambda _: page.text("trace") + "\n" == expected_trace.stderr.decode())


def test_reading_mode_switch(page):
    lines = "臺北市中山區中山北路二段四十五巷十二號十樓\n" + LIST
    page.paste(lines)
    literal = page.output()
    assert literal == filter_output(lines)
    for keep_front in (False, True):
        page.set_options(keep_front=keep_front, reading=True)
        args = ["--reading"] + (["--keep-front"] if keep_front else [])
        assert page.output() == run(CONVERT_LINES, args, lines.encode()).stdout.decode()
    page.set_options(keep_front=False, reading=False)
    assert page.output() == literal


def test_ten_thousand_pasted_addresses_equal_the_filter(page):
    text = random_addresses(10000, seed=14)
    page.paste(text)
    assert page.output() == filter_output(text)
    # Any line can be picked for its trace, the last one too.
    lines = text.split("\n")
    page.pick_line(9999)
    WebDriverWait(page.d, 10).until(lambda _: page.text("trace-line") == "第 10000 行 · line 10000")
    expected = run(FILTER, ["-t"], (lines[9999] + "\n").encode()).stderr.decode()
    assert page.text("trace") + "\n" == expected


def wait_for_download(directory, name, timeout=30):
    path = directory / name
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if path.exists() and not list(directory.glob("*.crdownload")):
            return path.read_bytes()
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
    source = tmp_path / f"list-{how}.txt"
    source.write_bytes(BIG5_TEXT)
    open_file(page, source, how)
    assert page.js("return document.getElementById('encoding').value") == "auto"
    assert "Big5" in page.text("status")
    expected = run(FILTER, ["-e", "big5"], BIG5_TEXT).stdout
    # The page shows the text decoded, and the trace of the first line in its own spelling.
    assert page.output() == expected.decode("big5", errors="replace").replace("\r\n", "\n")
    assert page.text("trace").startswith(SAMPLE + "\n\n")
    assert page.text("download-name") == f"list-{how}-converted.txt"
    page.d.find_element(By.ID, "download").click()
    assert wait_for_download(downloads, f"list-{how}-converted.txt") == expected


def test_utf8_file_with_keep_front(page, downloads, tmp_path):
    data = LIST.encode()
    source = tmp_path / "utf8.txt"
    source.write_bytes(data)
    page.set_options(keep_front=True)
    open_file(page, source, "picker")
    assert page.output() == filter_output(LIST, "-k")
    page.d.find_element(By.ID, "download").click()
    assert wait_for_download(downloads, "utf8-converted.txt") == run(FILTER, ["-k"], data).stdout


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
    page = Page(driver).open()
    page.paste(random_addresses(500, seed=1))
    page.set_options(keep_front=True, reading=True)
    page.set_options()
    source = tmp_path / "net.txt"
    source.write_bytes(BIG5_TEXT)
    open_file(page, source, "picker")
    page.d.find_element(By.ID, "download").click()
    wait_for_download(downloads, "net-converted.txt")
    page.d.find_element(By.ID, "copy").click()
    time.sleep(0.5)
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
        assert page.output() + "\n" == filter_output(SAMPLE + "\n")
    finally:
        server.shutdown()
        server.server_close()
