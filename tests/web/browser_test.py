#!/usr/bin/env python3
"""The page in a real browser: Chromium without a screen, driven by Selenium, loads the page of a
vorlane-headless started with --virtual, --images and --web, first as a phone shows it (360 px
wide) and then as a desktop does (1280 px). It mounts an image by clicking, sees that drive's
lamps light and its track show when the board's side (vorlane-board) reads from it, and its
writes said to be on their way to the disk until they are there; it uses the library as a person
does, and sees the page say so when the server has gone and follow it back. With a third argument
it saves the pictures of the page there, as web.png (desktop) and web-phone.png (phone).

usage: browser_test.py VORLANE_HEADLESS VORLANE_BOARD [PICTURES_DIR]
"""
import os
import re
import subprocess
import sys
import tempfile
import threading

from selenium import webdriver
from selenium.common.exceptions import NoAlertPresentException
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import Select, WebDriverWait

TRACK = 4384
MARKUP = '<img src=x onerror="document.title=1">.dsk'
LONG_NAME = "cpm_2.2-system_disk_with_a_very_long_name_for_the_library.dsk"
PHONE = (360, 640)
DESKTOP = (1280, 900)

# The characters just before each line break in an element's text, as the browser laid it out.
BREAKS = """
const chars = [];
const walker = document.createTreeWalker(arguments[0], NodeFilter.SHOW_TEXT);
for (let node; (node = walker.nextNode());)
  for (let i = 0; i < node.length; ++i) {
    const range = document.createRange();
    range.setStart(node, i);
    range.setEnd(node, i + 1);
    const rect = range.getClientRects()[0];
    if (rect) chars.push([node.data[i], rect.top]);
  }
const before = [];
for (let i = 1; i < chars.length; ++i)
  if (chars[i][1] > chars[i - 1][1] + 2) before.push(chars[i - 1][0]);
return before;
"""


class Server:
    """vorlane-headless as a process, its output gathered on a thread of its own."""

    def __init__(self, headless, arguments):
        self.process = subprocess.Popen([headless] + arguments, stdout=subprocess.PIPE, text=True)
        self.lines = []
        self.said = threading.Condition()
        threading.Thread(target=self._gather, daemon=True).start()

    def _gather(self):
        for line in self.process.stdout:
            with self.said:
                self.lines.append(line)
                self.said.notify_all()

    def line(self, pattern, timeout=20):
        """The first line of its output that matches, as a match."""
        def found():
            return next((m for m in (re.search(pattern, l) for l in self.lines) if m), None)
        with self.said:
            if not self.said.wait_for(found, timeout):
                raise AssertionError("vorlane-headless never said " + pattern + ":\n" +
                                     "".join(self.lines))
            return found()

    def stop(self):
        self.process.terminate()
        assert self.process.wait(timeout=20) == 0


def view(driver, size, phone):
    """The browser's page area as a phone's or a desktop's screen of that size."""
    driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                           {"width": size[0], "height": size[1], "deviceScaleFactor": 1,
                            "mobile": phone})


def picture(driver, path, size, phone):
    """The whole page, as tall as it is, at that width."""
    height = driver.execute_script("return document.documentElement.scrollHeight")
    view(driver, (size[0], height), phone)
    driver.save_screenshot(path)
    view(driver, size, phone)


def rect(driver, element_id):
    return driver.execute_script(
        "const r = document.getElementById(arguments[0]).getBoundingClientRect();"
        "return {top: r.top + scrollY, bottom: r.bottom + scrollY, left: r.left,"
        "        height: r.height};", element_id)


def library_row(driver, name):
    return next(row for row in driver.find_elements(By.CSS_SELECTOR, "#images tr")
                if row.find_element(By.CSS_SELECTOR, "td.name").text == name)


def check_phone_layout(driver):
    """At 360 px: nothing wider than the screen, the drives in use first, each empty one a line
    with its Mount, the library within two screens, and names broken only where they may be."""
    assert driver.execute_script("return document.documentElement.scrollWidth") <= PHONE[0]
    mounted = [n for n in range(16) if "mounted" in
               driver.find_element(By.ID, "drive-%d" % n).get_attribute("class")]
    empty = [n for n in range(16) if n not in mounted]
    last_mounted = max((rect(driver, "drive-%d" % n)["bottom"] for n in mounted), default=0)
    for n in empty:
        line = rect(driver, "drive-%d" % n)
        mount = rect(driver, "mount-%d" % n)
        assert line["top"] >= last_mounted, "empty drive %d before a drive in use" % n
        assert line["height"] < 44, "empty drive %d takes %s px" % (n, line["height"])
        assert line["top"] <= mount["top"] and mount["bottom"] <= line["bottom"], n
        assert not driver.find_element(By.ID, "enable-%d" % n).is_displayed()
    library = rect(driver, "library")["top"]
    assert library < 2 * PHONE[1], "the library is %.2f screens down" % (library / PHONE[1])
    name = library_row(driver, LONG_NAME).find_element(By.CSS_SELECTOR, "td.name")
    breaks = driver.execute_script(BREAKS, name)
    assert breaks, "the long name did not need to wrap: the test shows nothing"
    assert all(c in "._-" for c in breaks), "the name broke after %r" % breaks
    return library / PHONE[1]


def check_desktop_layout(driver):
    """At 1280 px the look stays: every drive a whole card, in drive order, row by row."""
    assert driver.execute_script("return document.documentElement.scrollWidth") <= DESKTOP[0]
    places = [rect(driver, "drive-%d" % n) for n in range(16)]
    for n in range(1, 16):
        before, now = places[n - 1], places[n]
        assert now["top"] > before["top"] or (now["top"] == before["top"] and
                                              now["left"] > before["left"]), n
    assert places[0]["top"] == places[5]["top"], "six cards to a row"
    for n in range(16):
        assert driver.find_element(By.ID, "enable-%d" % n).is_displayed(), n


def main():
    headless, board = sys.argv[1], sys.argv[2]
    pictures = sys.argv[3] if len(sys.argv) > 3 else None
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
        for name, size in (("games.dsk", 35 * TRACK), ("odd.dsk", 1000),
                           ("forty.dsk", 40 * TRACK), (LONG_NAME, 77 * TRACK), (MARKUP, TRACK)):
            with open(os.path.join(library, name), "wb") as image:
                image.truncate(size)
        uploads = os.path.join(root, "uploads")
        os.mkdir(uploads)
        with open(os.path.join(uploads, "games.dsk"), "wb") as image:
            image.write(b"\x5a" * (2 * TRACK))
        written = os.path.join(root, "written.bin")
        with open(written, "wb") as track:
            track.write(b"\xa5" * TRACK)
        password = os.path.join(root, "password")
        with open(password, "w") as secret:
            secret.write("sesame\n")
        arguments = ["--virtual", "--images", library]
        server = Server(headless, arguments + ["--web", "127.0.0.1:0"])
        driver = None
        try:
            port = server.line(r"serving (\S+) at").group(1)
            url = server.line(r"web page at (\S+)").group(1)
            web_port = re.search(r":(\d+)/", url).group(1)
            options = webdriver.ChromeOptions()
            for argument in ("--headless=new", "--no-sandbox", "--disable-gpu",
                             "--disable-dev-shm-usage"):
                options.add_argument(argument)
            options.binary_location = "/usr/bin/chromium"
            driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
            view(driver, PHONE, True)
            driver.get(url)
            wait = WebDriverWait(driver, 20)
            quick = WebDriverWait(driver, 30, poll_frequency=0.05)
            wait.until(lambda d: "system.dsk" in d.find_element(By.ID, "pick-2").text)
            assert "lost" not in driver.find_element(By.ID, "portstate").text
            screens_before_mount = check_phone_layout(driver)

            # The library counts the tracks each image holds, and says what is left over.
            assert library_row(driver, "forty.dsk").find_element(
                By.CSS_SELECTOR, "td.size").text == "171 KiB, 40 tracks"
            odd = library_row(driver, "odd.dsk").find_element(By.CSS_SELECTOR, "td.size").text
            assert odd.startswith("1,000 bytes, 0 tracks\n1,000 bytes is not a whole number"), odd

            Select(driver.find_element(By.ID, "pick-2")).select_by_value("system.dsk")
            driver.find_element(By.ID, "mount-2").click()
            wait.until(lambda d: d.find_element(By.ID, "image-2").text == "system.dsk")
            assert "on" not in driver.find_element(By.ID, "enable-2").get_attribute("class")
            assert rect(driver, "drive-2")["top"] < rect(driver, "drive-0")["top"], \
                "the drive in use comes first on a phone"

            # The board reads a track of drive 2: its lamps light and its track shows.
            subprocess.run([board, "--port", port, "read", "2", "40", str(TRACK),
                            os.path.join(root, "track.bin")], check=True, timeout=30)
            wait.until(lambda d: "on" in d.find_element(By.ID, "enable-2").get_attribute("class"))
            wait.until(lambda d: d.find_element(By.ID, "track-2").text == "40")
            assert "on" in driver.find_element(By.ID, "head-2").get_attribute("class")
            with open(os.path.join(root, "track.bin"), "rb") as got:
                assert got.read() == bytes(i % 251 for i in range(40 * TRACK, 41 * TRACK))

            # The board writes; until the server has put its tracks on the disk (a second after
            # the last, three at most in a long run) the drive and the header say they are on
            # their way, and "all written" once they are there.
            assert driver.find_element(By.ID, "ondisk-2").text == "all written"
            stop = threading.Event()

            def keep_writing():
                for track in range(1000):
                    if stop.is_set():
                        return
                    subprocess.run([board, "--port", port, "write", "2", str(track % 8),
                                    str(TRACK), written], check=True, timeout=30,
                                   stdout=subprocess.DEVNULL)
                    stop.wait(0.2)
            writer = threading.Thread(target=keep_writing)
            writer.start()
            try:
                quick.until(lambda d: "being written" in d.find_element(By.ID, "ondisk-2").text
                            and "being written" in d.find_element(By.ID, "ondisk").text)
                assert "waiting" in driver.find_element(By.ID, "ondisk").get_attribute("class")
                assert "not on the disk yet" in \
                    driver.find_element(By.ID, "ondisk-2").get_attribute("title")
            finally:
                stop.set()
                writer.join()
            wait.until(lambda d: d.find_element(By.ID, "ondisk-2").text == "all written" and
                       d.find_element(By.ID, "ondisk").text == "all written")
            with open(os.path.join(library, "system.dsk"), "rb") as image:
                assert image.read(TRACK) == b"\xa5" * TRACK

            # An image the board cannot have whole is mounted, and the drive says what is not
            # served; a whole one says nothing.
            assert driver.find_element(By.ID, "note-2").text == ""
            Select(driver.find_element(By.ID, "pick-3")).select_by_value("odd.dsk")
            driver.find_element(By.ID, "mount-3").click()
            wait.until(lambda d: d.find_element(By.ID, "note-3").text ==
                       "1,000 bytes is not a whole number of 4,384-byte tracks: "
                       "the last part of a track is not served")

            # An error is shown beside what caused it.
            driver.find_element(By.ID, "mount-5").click()
            wait.until(lambda d: d.find_element(By.ID, "error-5").text == "Choose an image first.")

            # The markup name is text in the library's list and in every drive's choice.
            wait.until(lambda d: any(cell.text == MARKUP
                                     for cell in d.find_elements(By.CSS_SELECTOR, "#images td")))
            assert MARKUP in [o.text for o in Select(driver.find_element(By.ID, "pick-4")).options]
            Select(driver.find_element(By.ID, "pick-4")).select_by_value(MARKUP)
            driver.find_element(By.ID, "mount-4").click()
            wait.until(lambda d: d.find_element(By.ID, "image-4").text == MARKUP)
            assert driver.find_elements(By.TAG_NAME, "img") == [], "a name became an element"
            assert driver.title != "1"

            # Delete of an image a drive serves is refused before anything is asked.
            row = library_row(driver, "system.dsk")
            row.find_element(By.TAG_NAME, "button").click()
            wait.until(lambda d: "mounted in drive 2" in
                       library_row(d, "system.dsk").find_element(By.CLASS_NAME, "error").text)
            try:
                driver.switch_to.alert
                raise AssertionError("Delete asked about an image it cannot delete")
            except NoAlertPresentException:
                pass
            assert os.path.exists(os.path.join(library, "system.dsk"))

            # Uploading over an image of the same name asks first: declined, nothing changes;
            # accepted, the new one is there, and the page says so once it has gone.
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
            wait.until(lambda d: d.find_element(By.ID, "uploaddone").text ==
                       "games.dsk replaced: 8,768 bytes, 2 tracks.")
            progress = driver.find_element(By.ID, "uploadprogress")
            assert progress.get_attribute("value") == "100" and not progress.is_displayed()
            with open(games, "rb") as got:
                assert got.read() == b"\x5a" * (2 * TRACK)

            # A blank image made from the page is logged as an upload is.
            driver.find_element(By.ID, "newname").send_keys("blank.dsk")
            driver.find_element(By.CSS_SELECTOR, "#create button").click()
            wait.until(lambda d: d.find_element(By.ID, "createdone").text ==
                       "Made blank.dsk: 77 tracks, blank.")
            server.line(r"web: image \S*blank\.dsk made, 77 blank tracks")

            driver.execute_script("document.getElementById('error-5').textContent = ''")
            screens = check_phone_layout(driver)
            print("phone, %d x %d: the library %.2f screens down with nothing mounted, %.2f "
                  "with three drives in use" % (PHONE + (screens_before_mount, screens)))
            if pictures:
                picture(driver, os.path.join(pictures, "web-phone.png"), PHONE, True)
            view(driver, DESKTOP, False)
            check_desktop_layout(driver)
            if pictures:
                picture(driver, os.path.join(pictures, "web.png"), DESKTOP, False)

            # The server goes: the badge says so, however green it was, and the page follows
            # the server back once it is there again.
            server.stop()
            wait.until(lambda d: d.find_element(By.ID, "portstate").text ==
                       "no answer from the server")
            assert "gone" in driver.find_element(By.ID, "portstate").get_attribute("class")
            server = Server(headless, arguments + ["--web", "127.0.0.1:" + web_port])
            server.line(r"web page at")
            wait.until(lambda d: d.find_element(By.ID, "portstate").text == "open")

            # Opened with the password in its address, the page works all the same.
            server.stop()
            server = Server(headless, arguments + ["--web", "127.0.0.1:" + web_port,
                                                   "--web-password-file", password])
            server.line(r"web page at")
            driver.get("http://me:sesame@127.0.0.1:%s/" % web_port)
            wait.until(lambda d: "system.dsk" in d.find_element(By.ID, "images").text)
            assert driver.find_element(By.ID, "portstate").text == "open"
            assert driver.find_element(By.ID, "liberror").text == ""
            print("browser test passed")
        finally:
            if driver:
                driver.quit()
            if server.process.poll() is None:
                server.stop()


if __name__ == "__main__":
    main()
