"""Headless Chromium for the page's tests and benchmarks, driven by Selenium.

Debian's chromium and chromium-driver, and python3-selenium. The browser starts with a
fresh profile in a temporary directory, reaches nothing but the addresses it is sent to
(no background networking, no component updates, no sync, no QUIC), and runs without
its sandbox only when this process runs as root, where Chromium refuses to start with it.
"""

import contextlib
import functools
import http.server
import os
import shutil
import tempfile
import threading


def chromium_path():
    """The Chromium binary on PATH, or None."""
    for name in ("chromium", "chromium-browser"):
        found = shutil.which(name)
        if found:
            return found
    return None


def missing():
    """Why the browser cannot be started here, or None when it can."""
    if chromium_path() is None:
        return "chromium is not installed (Debian package chromium)"
    if shutil.which("chromedriver") is None:
        return "chromedriver is not installed (Debian package chromium-driver)"
    try:
        import selenium  # noqa: F401
    except ImportError:
        return "selenium is not installed (Debian package python3-selenium)"
    return None


@contextlib.contextmanager
def browser(width=1400, height=900):
    """A headless Chromium window of width x height CSS pixels, closed at the end."""
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service

    profile = tempfile.mkdtemp(prefix="qv-chromium-")
    options = webdriver.ChromeOptions()
    options.binary_location = chromium_path()
    for flag in ("--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update",
                 "--disable-sync", "--disable-dev-shm-usage",
                 "--user-data-dir=" + profile, f"--window-size={width},{height}"):
        options.add_argument(flag)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    driver = webdriver.Chrome(service=Service(shutil.which("chromedriver")), options=options)
    try:
        yield driver
    finally:
        driver.quit()
        shutil.rmtree(profile, ignore_errors=True)


class _QuietHandler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


@contextlib.contextmanager
def static_server(root):
    """Serves the files under root on 127.0.0.1 (a free port); yields the base URL."""
    handler = functools.partial(_QuietHandler, directory=str(root))
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    try:
        yield f"http://127.0.0.1:{server.server_address[1]}/"
    finally:
        server.shutdown()
        server.server_close()
