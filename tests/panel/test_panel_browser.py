"""The page in a real browser: Debian's Chromium, headless, driven by
chromium-driver through selenium. It loads with the token, shows the
settled reading, follows a gain changed in the page, stands still when
paused, and leaves a screenshot in the build folder for the README."""
import os
import shutil
import tempfile
import time

import pytest
from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import WebDriverWait

from conftest import ROOT, board_run

SETTLED = ("--samples", "8192")  # see test_panel_api
SCREENSHOT = os.environ.get("LOCKIN_SCREENSHOT", os.path.join(tempfile.gettempdir(), "panel.png"))


def find(name, setting):
    path = os.environ.get(setting) or shutil.which(name)
    if not path:
        pytest.fail(f"{name} is not on PATH (scripts/bootstrap installs it; or set {setting})")
    return path


@pytest.fixture
def browser():
    profile = tempfile.mkdtemp(prefix="lockin-panel-chromium-")
    options = webdriver.ChromeOptions()
    options.binary_location = find("chromium", "LOCKIN_CHROMIUM")
    for flag in ("--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update",
                 "--disable-sync", f"--user-data-dir={profile}", "--window-size=1400,1700"):
        options.add_argument(flag)
    if hasattr(os, "geteuid") and os.geteuid() == 0:
        options.add_argument("--no-sandbox")  # Chromium refuses root otherwise
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    driver = webdriver.Chrome(service=Service(find("chromedriver", "LOCKIN_CHROMEDRIVER")),
                              options=options)
    try:
        yield driver
    finally:
        driver.quit()
        shutil.rmtree(profile, ignore_errors=True)


def text(driver, element_id):
    return driver.find_element(By.ID, element_id).text


def wait_text(driver, element_id, wanted, seconds=60):
    try:
        WebDriverWait(driver, seconds, poll_frequency=0.1).until(
            lambda d: text(d, element_id) == wanted)
    except Exception:
        pytest.fail(f"#{element_id} showed {text(driver, element_id)!r}, not {wanted!r}, "
                    f"after {seconds} s")


def test_the_page_follows_the_board(panels, browser):
    _, first = board_run("--dut", "gain=0.05", *SETTLED)
    _, second = board_run("--dut", "gain=0.1", *SETTLED)
    panel = panels("--dut", "gain=0.05")  # paced to real time
    browser.get(panel.url)
    # The token went into a cookie and out of the address bar.
    assert browser.current_url == f"http://{panel.host}/"
    assert browser.title == "lockin front panel"
    wait_text(browser, "reading", str(first))
    assert "lit" not in browser.find_element(By.ID, "wrap-lamp").get_attribute("class")
    assert text(browser, "input").startswith("PA2 from PA4 through: gain 0.05")

    gain = browser.find_element(By.CSS_SELECTOR, '#elements .element[data-kind="gain"] input')
    gain.clear()
    gain.send_keys("0.1", Keys.TAB)
    wait_text(browser, "reading", str(second))
    assert text(browser, "input").startswith("PA2 from PA4 through: gain 0.1")
    assert text(browser, "response").startswith("gain 0.100000, phase 0.00 deg")

    # The scope has drawn a frame and the recorder its points.
    assert browser.execute_script(
        "return Chart.getChart('scope').data.datasets.every(d => d.data.length > 10)")
    assert browser.execute_script("return Chart.getChart('recorder').data.datasets[0].data.length") > 10
    browser.save_screenshot(SCREENSHOT)
    if os.environ.get("LOCKIN_UPDATE_SCREENSHOT") == "1":  # the README's picture
        shutil.copyfile(SCREENSHOT, os.path.join(ROOT, "docs", "images", "panel.png"))

    browser.find_element(By.ID, "pause").click()
    wait_text(browser, "status", "paused")
    stopped_at = text(browser, "sim-time"), text(browser, "samples")
    time.sleep(1.0)
    assert (text(browser, "sim-time"), text(browser, "samples")) == stopped_at
    browser.find_element(By.ID, "step").click()
    WebDriverWait(browser, 20).until(lambda d: text(d, "samples") == str(int(stopped_at[1]) + 1))

    problems = [e for e in browser.get_log("browser") if e["level"] == "SEVERE"]
    assert problems == [], problems
