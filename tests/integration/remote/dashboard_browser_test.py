#!/usr/bin/env python3
"""The dashboard in a real browser: headless Chromium driven by Selenium, against
`lathmere --headless` on the demo workspace.

It loads the page with the token, sees the three machines' tiles, presses Send on the
mill's tile and picks a program, sees the tile's progress move while the simulated machine
takes it and its state turn to finished, checks the mill got the program, opens the
machine's detail with its journal row, and checks the page loaded nothing from elsewhere;
with ApiActions=0 the page asks for the token and shows the tiles without buttons.
With --screenshots DIR it saves the dashboard at a phone's and a desktop's width.

Exit status 77 (skipped) when Chromium, its driver or Selenium is missing.
Usage: dashboard_browser_test.py LATHMERE DEMO_FOLDER [--screenshots DIR]
"""
import os
import shutil
import sys
import time

try:
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import WebDriverWait
except ImportError:
    print("skipped: python3-selenium is not installed")
    sys.exit(77)

from lathmere_shop import DemoShop

CHROMIUM = shutil.which("chromium")
DRIVER = shutil.which("chromedriver")


def browser(width, height):
    options = webdriver.ChromeOptions()
    options.binary_location = CHROMIUM
    # Sandboxing needs user namespaces that a container running as root may not have.
    for arg in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                f"--window-size={width},{height}", "--hide-scrollbars"):
        options.add_argument(arg)
    return webdriver.Chrome(service=Service(DRIVER), options=options)


def emulate(driver, width, height, mobile):
    driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                           {"width": width, "height": height, "deviceScaleFactor": 1, "mobile": mobile})


def tile(driver, name):
    for t in driver.find_elements(By.CSS_SELECTOR, ".tile"):
        if t.find_element(By.CSS_SELECTOR, ".name").text == name:
            return t
    raise AssertionError("no tile for " + name)


def main():
    args = sys.argv[1:]
    shots = None
    if "--screenshots" in args:
        i = args.index("--screenshots")
        shots = args[i + 1]
        del args[i:i + 2]
    if not CHROMIUM or not DRIVER:
        print("skipped: chromium or chromedriver is not installed")
        return 77
    shop = DemoShop(args[0], args[1])
    driver = None
    try:
        shop.start()
        driver = browser(1600, 900)
        emulate(driver, 1600, 900, False)
        wait = WebDriverWait(driver, 30, poll_frequency=0.05)
        driver.get(shop.url("/#token=" + shop.token))

        # Three tiles, live.
        wait.until(lambda d: len(d.find_elements(By.CSS_SELECTOR, ".tile")) == 3)
        wait.until(lambda d: d.find_element(By.ID, "live").text == "live")
        names = [t.find_element(By.CSS_SELECTOR, ".name").text for t in driver.find_elements(By.CSS_SELECTOR, ".tile")]
        assert names == ["Haas VF-2", "Okuma Lathe", "Fanuc Router"], names
        assert "#token" not in driver.current_url, "the token stays out of the address bar"
        mill = tile(driver, "Haas VF-2")
        wait.until(lambda d: "Ready" in tile(d, "Haas VF-2").find_element(By.CSS_SELECTOR, ".status").text)
        assert "sim://mill" in mill.find_element(By.CSS_SELECTOR, ".port").text

        # Send: pick LONG.NC in the mill's read folder.
        mill.find_element(By.CSS_SELECTOR, "button.send").click()
        wait.until(lambda d: any(b.text.startswith("LONG.NC") for b in d.find_elements(By.CSS_SELECTOR, "#picker-list button")))
        if shots:
            driver.save_screenshot(os.path.join(shots, "dashboard-picker.png"))
        next(b for b in driver.find_elements(By.CSS_SELECTOR, "#picker-list button") if b.text.startswith("LONG.NC")).click()

        # The tile's bar moves while the machine takes the program, then the state is finished.
        seen = set()
        end = time.time() + 90
        state = ""
        while time.time() < end:
            t = tile(driver, "Haas VF-2")
            state = t.find_element(By.CSS_SELECTOR, ".state").text.lower()
            seen.add(int(t.find_element(By.CSS_SELECTOR, ".progress").get_attribute("aria-valuenow") or 0))
            if shots and state == "sending" and 40 <= max(seen) <= 60 and not os.path.exists(os.path.join(shots, "dashboard-desktop.png")):
                driver.save_screenshot(os.path.join(shots, "dashboard-desktop.png"))
            if state == "finished":
                break
            time.sleep(0.1)
        assert state == "finished", f"state {state}, progress seen {sorted(seen)}\n{shop.log()[-2000:]}"
        middle = [p for p in seen if 0 < p < 100]
        assert len(middle) >= 3, f"the bar moved through {sorted(seen)}"
        assert "Finished Sending" in tile(driver, "Haas VF-2").find_element(By.CSS_SELECTOR, ".status").text

        # The simulated machine got the program.
        got_path = os.path.join(shop.root, "sim", "mill-received.nc")
        shop.wait(lambda: os.path.exists(got_path) and b"O9000 (LONG)" in open(got_path, "rb").read()
                  and b"M30" in open(got_path, "rb").read(), what="the mill's program")
        got = open(got_path, "rb").read().replace(b"\r", b"")
        with open(os.path.join(shop.root, "programs", "LONG.NC"), "rb") as f:
            program = f.read()
        assert program.strip(b"%\n") in got, "the whole program arrived"

        # The detail: the machine's fields and its journal row of that send.
        tile(driver, "Haas VF-2").find_element(By.CSS_SELECTOR, ".name").click()
        wait.until(lambda d: any("web" in r.text and "send" in r.text and "finished" in r.text
                                 for r in d.find_elements(By.CSS_SELECTOR, "#detail-journal tbody tr")))
        if shots:
            driver.save_screenshot(os.path.join(shots, "dashboard-detail.png"))
        driver.find_element(By.ID, "detail-close").click()

        # Everything the page loaded came from this server.
        resources = driver.execute_script("return performance.getEntriesByType('resource').map(e => e.name)")
        foreign = [r for r in resources if not r.startswith(shop.url("/"))]
        assert not foreign, foreign

        if shots:
            emulate(driver, 390, 844, True)
            driver.set_window_size(390, 844)
            time.sleep(1)
            driver.save_screenshot(os.path.join(shots, "dashboard-phone.png"))
            # The phone's width: tiles in one column, none wider than the screen.
            widths = driver.execute_script("return [...document.querySelectorAll('.tile')].map(t => t.getBoundingClientRect().right)")
            assert max(widths) <= 390, widths
    finally:
        if driver:
            driver.quit()
        shop.stop()
    read_only(args)
    print("dashboard_browser_test: OK")
    return 0


def read_only(args):
    """With ApiActions=0: the page asks for the token, then shows the tiles without buttons."""
    shop = DemoShop(args[0], args[1], extra_keys="ApiActions=0\n")
    driver = None
    try:
        shop.start()
        driver = browser(1600, 900)
        wait = WebDriverWait(driver, 30, poll_frequency=0.05)
        driver.get(shop.url("/"))
        wait.until(lambda d: d.find_element(By.ID, "token-dialog").is_displayed())
        box = driver.find_element(By.ID, "token-input")
        box.send_keys("not-the-token")
        box.submit()
        wait.until(lambda d: d.find_element(By.ID, "token-error").is_displayed())
        box = driver.find_element(By.ID, "token-input")
        box.send_keys(shop.token)
        box.submit()
        wait.until(lambda d: len(d.find_elements(By.CSS_SELECTOR, ".tile")) == 3)
        assert not any(b.is_displayed() for b in driver.find_elements(By.CSS_SELECTOR, ".tile button.send, .tile button.stop"))
    finally:
        if driver:
            driver.quit()
        shop.stop()


if __name__ == "__main__":
    sys.exit(main())
