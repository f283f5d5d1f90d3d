"""Debian's chromium, headless, driven by Debian's chromedriver: what the
page's tests and its benchmark open it in. Nothing here downloads a browser."""

import os
import tempfile

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import WebDriverWait

WINDOW_SIZE = (1280, 1160)


def start_chromium(downloads=None):
    """A fresh headless chromium with an empty profile, logging every request.
    Returns (driver, profile); call driver.quit() and profile.cleanup() after."""
    options = webdriver.ChromeOptions()
    options.binary_location = os.environ.get("ADDRCONV_CHROMIUM") or "/usr/bin/chromium"
    profile = tempfile.TemporaryDirectory(prefix="addrconv-chromium-")
    for flag in ["--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
                 "--disable-component-update", "--disable-sync",
                 f"--window-size={WINDOW_SIZE[0]},{WINDOW_SIZE[1]}", f"--user-data-dir={profile.name}"]:
        options.add_argument(flag)
    # Chromium's sandbox refuses to run as root; a user keeps it.
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    if downloads is not None:
        options.add_experimental_option("prefs", {
            "download.default_directory": str(downloads),
            "download.prompt_for_download": False,
        })
    options.set_capability("goog:loggingPrefs", {"performance": "ALL", "browser": "ALL"})
    service = Service(os.environ.get("ADDRCONV_CHROMEDRIVER") or "/usr/bin/chromedriver")
    try:
        return webdriver.Chrome(service=service, options=options), profile
    except Exception:
        profile.cleanup()
        raise


class Page:
    def __init__(self, driver):
        self.d = driver

    def open(self, url):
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
        """Pastes `text` over the addresses as the browser does: a paste event,
        and unless the page takes the paste itself, the new value and an input
        event."""
        before = self.conversions()
        self.js("""const t = document.getElementById('input');
                   t.focus(); t.select();
                   const data = new DataTransfer();
                   data.setData('text/plain', arguments[0]);
                   const paste = new ClipboardEvent('paste', {clipboardData: data, bubbles: true, cancelable: true});
                   if (t.dispatchEvent(paste)) {
                     t.value = arguments[0]; t.setSelectionRange(0, 0);
                     t.dispatchEvent(new InputEvent('input', {inputType: 'insertFromPaste', bubbles: true}));
                   }""", text)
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

    def pick_line_number(self, number):
        """Gives the trace's line number (1-based) as a user types it."""
        box = self.d.find_element(By.ID, "trace-pick")
        box.send_keys(Keys.CONTROL, "a")
        box.send_keys(str(number), Keys.ENTER)

    def set_options(self, keep_front=False, reading=False):
        if self.js("return document.getElementById('keep-front').checked") != keep_front:
            self.click("keep-front")
        mode = "mode-reading" if reading else "mode-literal"
        if not self.js("return document.getElementById(arguments[0]).checked", mode):
            self.click(mode)
