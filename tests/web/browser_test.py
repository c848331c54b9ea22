#!/usr/bin/env python3
"""The page in a real browser: Chromium without a screen, driven by Selenium, loads the page of a
vorlane-headless started with --virtual, --images and --web, mounts an image by clicking, and
sees that drive's lamps light and its track show when the board's side (vorlane-board) reads
from it. With a third argument it saves a screenshot of the page there.

usage: browser_test.py VORLANE_HEADLESS VORLANE_BOARD [SCREENSHOT.png]
"""
import os
import re
import subprocess
import sys
import tempfile

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import Select, WebDriverWait

TRACK = 4384
MARKUP = '<img src=x onerror="document.title=1">.dsk'


def read_line(process, pattern):
    """The first line of the server's output that matches, as a match."""
    for line in process.stdout:
        found = re.search(pattern, line)
        if found:
            return found
    raise AssertionError("vorlane-headless never said " + pattern)


def main():
    headless, board = sys.argv[1], sys.argv[2]
    screenshot = sys.argv[3] if len(sys.argv) > 3 else None
    with tempfile.TemporaryDirectory() as root:
        # The server, the board and the browser run in a home of their own: nothing they keep
        # for a user (remembered mounts, the browser's profile) comes from the real user's
        # folders or is left there.
        home = os.path.join(root, "home")
        os.mkdir(home)
        os.environ["HOME"] = home
        for name in ("XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME",
                     "STATE_DIRECTORY"):
            os.environ.pop(name, None)
        library = os.path.join(root, "library")
        os.mkdir(library)
        with open(os.path.join(library, "system.dsk"), "wb") as image:
            image.write(bytes(i % 251 for i in range(77 * TRACK)))
        with open(os.path.join(library, "games.dsk"), "wb") as image:
            image.truncate(35 * TRACK)
        with open(os.path.join(library, "odd.dsk"), "wb") as image:
            image.truncate(1000)
        # A name made of markup: the page must show it as these letters, never as an element.
        with open(os.path.join(library, MARKUP), "wb") as image:
            image.truncate(TRACK)
        uploads = os.path.join(root, "uploads")
        os.mkdir(uploads)
        with open(os.path.join(uploads, "games.dsk"), "wb") as image:
            image.write(b"\x5a" * (2 * TRACK))
        server = subprocess.Popen(
            [headless, "--virtual", "--images", library, "--web", "127.0.0.1:0"],
            stdout=subprocess.PIPE, text=True)
        driver = None
        try:
            port = read_line(server, r"serving (\S+) at").group(1)
            url = read_line(server, r"web page at (\S+)").group(1)
            options = webdriver.ChromeOptions()
            for argument in ("--headless=new", "--no-sandbox", "--disable-gpu",
                             "--disable-dev-shm-usage", "--window-size=420,1600"):
                options.add_argument(argument)
            options.binary_location = "/usr/bin/chromium"
            driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
            driver.get(url)
            wait = WebDriverWait(driver, 20)
            wait.until(lambda d: "system.dsk" in d.find_element(By.ID, "pick-2").text)
            assert "lost" not in driver.find_element(By.ID, "portstate").text

            Select(driver.find_element(By.ID, "pick-2")).select_by_value("system.dsk")
            driver.find_element(By.ID, "mount-2").click()
            wait.until(lambda d: d.find_element(By.ID, "image-2").text == "system.dsk")
            assert "on" not in driver.find_element(By.ID, "enable-2").get_attribute("class")

            # The board reads a track of drive 2: its lamps light and its track shows.
            subprocess.run([board, "--port", port, "read", "2", "40", str(TRACK),
                            os.path.join(root, "track.bin")], check=True, timeout=30)
            wait.until(lambda d: "on" in d.find_element(By.ID, "enable-2").get_attribute("class"))
            wait.until(lambda d: d.find_element(By.ID, "track-2").text == "40")
            assert "on" in driver.find_element(By.ID, "head-2").get_attribute("class")
            with open(os.path.join(root, "track.bin"), "rb") as got:
                assert got.read() == bytes(i % 251 for i in range(40 * TRACK, 41 * TRACK))

            # An image the board cannot have whole is mounted, and the drive says what is not
            # served; a whole one says nothing.
            assert driver.find_element(By.ID, "note-2").text == ""
            Select(driver.find_element(By.ID, "pick-3")).select_by_value("odd.dsk")
            driver.find_element(By.ID, "mount-3").click()
            wait.until(lambda d: d.find_element(By.ID, "note-3").text ==
                       "1,000 bytes is not a whole number of 4,384-byte tracks: "
                       "the last part of a track is not served")

            # An error is shown beside what caused it.
            driver.execute_script("document.getElementById('unmount-5').click()")
            wait.until(lambda d: "holds no image" in d.find_element(By.ID, "error-5").text)

            # The markup name is text in the library's list and in every drive's choice.
            wait.until(lambda d: any(cell.text == MARKUP
                                     for cell in d.find_elements(By.CSS_SELECTOR, "#images td")))
            assert MARKUP in [o.text for o in Select(driver.find_element(By.ID, "pick-4")).options]
            Select(driver.find_element(By.ID, "pick-4")).select_by_value(MARKUP)
            driver.find_element(By.ID, "mount-4").click()
            wait.until(lambda d: d.find_element(By.ID, "image-4").text == MARKUP)
            assert driver.find_elements(By.TAG_NAME, "img") == [], "a name became an element"
            assert driver.title != "1"

            # Uploading over an image of the same name asks first: declined, nothing changes;
            # accepted, the new one is there.
            games = os.path.join(library, "games.dsk")
            for accept in (False, True):
                driver.find_element(By.ID, "file").send_keys(os.path.join(uploads, "games.dsk"))
                driver.find_element(By.CSS_SELECTOR, "#upload button").click()
                alert = wait.until(lambda d: d.switch_to.alert)
                assert "games.dsk" in alert.text
                if accept:
                    alert.accept()
                    wait.until(lambda d: os.path.getsize(games) == 2 * TRACK)
                else:
                    alert.dismiss()
                    assert os.path.getsize(games) == 35 * TRACK
            with open(games, "rb") as got:
                assert got.read() == b"\x5a" * (2 * TRACK)

            if screenshot:
                driver.set_window_size(1100, 900)
                driver.execute_script("document.getElementById('error-5').textContent = ''")
                driver.save_screenshot(screenshot)
            print("browser test passed")
        finally:
            if driver:
                driver.quit()
            server.terminate()
            server.wait(timeout=20)


if __name__ == "__main__":
    main()
