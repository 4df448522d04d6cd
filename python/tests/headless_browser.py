"""Headless Chromium driven by Selenium, for the viewer's browser tests and benchmark.

Debian's chromium and chromium-driver with python3-selenium; ``available()``
says whether they are here, so tests skip only when the browser is absent.
"""
from __future__ import annotations

import contextlib
import importlib.util
import shutil
import tempfile

BROWSER = "/usr/bin/chromium"
DRIVER = "/usr/bin/chromedriver"


def available():
    return bool(importlib.util.find_spec("selenium") and shutil.which(BROWSER) and shutil.which(DRIVER))


@contextlib.contextmanager
def chromium(width=1280, height=900, performance_log=False):
    """A fresh headless Chromium (its own profile, nothing fetched from outside); yields the driver.

    performance_log: keep the DevTools network events, read with driver.get_log("performance").
    """
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service

    with tempfile.TemporaryDirectory(prefix="qorvel-chromium-") as profile:
        options = webdriver.ChromeOptions()
        options.binary_location = BROWSER
        # As root in a container: no sandbox, no GPU, and none of the
        # browser's own traffic (updates, sync, field trials).
        for flag in ("--headless", "--no-sandbox", "--disable-gpu", "--disable-quic",
                     "--no-first-run", "--disable-background-networking",
                     "--disable-component-update", "--disable-sync",
                     "--disable-dev-shm-usage", "--hide-scrollbars",
                     f"--window-size={width},{height}", f"--user-data-dir={profile}"):
            options.add_argument(flag)
        logs = {"browser": "ALL", "performance": "ALL"} if performance_log else {"browser": "ALL"}
        options.set_capability("goog:loggingPrefs", logs)
        driver = webdriver.Chrome(service=Service(DRIVER), options=options)
        try:
            driver.set_window_size(width, height)
            yield driver
        finally:
            driver.quit()


def console_errors(driver):
    """The page's console messages of level SEVERE (uncaught errors, failed requests)."""
    return [entry["message"] for entry in driver.get_log("browser") if entry["level"] == "SEVERE"]
