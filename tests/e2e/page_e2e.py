#!/usr/bin/env python3
"""The page end to end in the real desktop program, driven as a user drives it.

Run under an X display (xvfb-run -a). A copy of the program runs with temporary APPDATA, XDG and
HOME folders and its own session bus, so neither the user's files nor another run of the program
on this machine is touched. Everything the test does to the page is a click or typed text through
WebKitWebDriver; it reads the page's DOM and the program's files to see what came of it. A
process started under a unique name is the one the rule closes. Every check prints one line; the
counts go to --counts as "PASSED FAILED", the screenshots to --artifacts.
"""

import argparse
import json
import math
import os
import re
import secrets
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import traceback

# The shell test's WebDriver client, helpers and session runner, used as they are. Its folder
# gets no byte-code cache of ours.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from desktop_e2e import with_session  # noqa: E402
from desktop_support import Checks, WebDriver, program_pids, start_session_bus  # noqa: E402
from desktop_support import WINDOW_TITLE, wait_until  # noqa: E402

ELEMENT = "element-6066-11e4-a52e-4f735466cecf"
# The checker looks every 5 s and the timer is 12 s long; a loaded machine may take much longer.
FIRE_DEADLINE = 120
UI_DEADLINE = 60


# Resolves true once the element's box has not moved over two frames and the element is what
# the point at its centre hits; false after the given milliseconds.
SETTLED = """
const [element, limit, done] = arguments;
const end = performance.now() + limit;
const box = () => JSON.stringify(element.getBoundingClientRect());
const frame = () => new Promise((resolve) => requestAnimationFrame(() => resolve()));
(async () => {
    let before = box();
    while (performance.now() < end) {
        await frame();
        await frame();
        const now = box();
        const r = element.getBoundingClientRect();
        const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
        if (now === before && hit && (hit === element || element.contains(hit))) return done(true);
        before = now;
    }
    done(false);
})();
"""


class PageDriver(WebDriver):
    """The shell test's client with the element commands a user's hand needs."""

    @classmethod
    def attach(cls, driver):
        """The same session as the shell test's client, seen through this class."""
        page = cls.__new__(cls)
        page.__dict__ = driver.__dict__
        return page

    def find(self, css):
        """The first element matching css as a WebDriver reference, or None."""
        return self.sync("return document.querySelector(arguments[0]);", css)

    def exists(self, css):
        """Whether an element matches css now: a plain value, so an element that goes away
        between the query and the answer cannot make the question fail."""
        return self.sync("return document.querySelector(arguments[0]) !== null;", css) is True

    def wait_for(self, css, seconds=UI_DEADLINE):
        """The element matching css, once there is one; None after the deadline."""
        return wait_until(lambda: self.exists(css) and self.find(css), seconds)

    def element_with_text(self, css, text):
        """The first element matching css whose trimmed text is exactly text, or None."""
        return self.sync(
            "return [...document.querySelectorAll(arguments[0])]"
            ".find((e) => e.textContent.trim() === arguments[1]) || null;", css, text)

    def _element(self, element, command, body):
        path = f"/session/{self.session}/element/{element[ELEMENT]}/{command}"
        return self.request("POST", path, body)["value"]

    def click(self, element):
        """Clicks the element once it stands still and nothing covers it.

        Dialogs and drop-down lists open with a short animation; a click computed from a box
        that is still moving, or meant for an element under a fading mask, lands elsewhere."""
        if not self.run_async(SETTLED, element, UI_DEADLINE * 1000):
            raise RuntimeError("the element to click never stood still in view")
        self._element(element, "click", {})

    def type(self, element, text):
        self._element(element, "value", {"text": text})

    def hover(self, element):
        self._pointer({"type": "pointerMove", "duration": 0, "origin": element, "x": 0, "y": 0})

    def move_away(self):
        """Leaves the pointer on the status bar, where nothing reacts to it."""
        self._pointer({"type": "pointerMove", "duration": 0, "origin": "viewport",
                       "x": 400, "y": 760})

    def _pointer(self, action):
        self.request("POST", f"/session/{self.session}/actions", {"actions": [{
            "type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"},
            "actions": [action]}]})

    def text(self, css):
        """The trimmed text of the first element matching css, or None."""
        return self.sync("const e = document.querySelector(arguments[0]);"
                         "return e ? e.textContent.trim() : null;", css)

    def texts(self, css):
        return self.sync("return [...document.querySelectorAll(arguments[0])]"
                         ".map((e) => e.textContent.trim());", css)

    def count(self, css):
        return self.sync("return document.querySelectorAll(arguments[0]).length;", css)


class Run:
    """One program's folders, its session bus and the process that its rule closes."""

    def __init__(self, program):
        self.home = tempfile.mkdtemp(prefix="morvenhalt-page-e2e-")
        # A copy of our own: the processes of this run are then told apart from any other run.
        self.program = os.path.join(self.home, "morvenhalt")
        shutil.copy2(program, self.program)
        # A unique image name of at most 15 bytes, the length the kernel keeps of a name.
        self.victim_name = "mhpage" + secrets.token_hex(4)
        victim_path = os.path.join(self.home, "bin", self.victim_name)
        os.makedirs(os.path.dirname(victim_path))
        shutil.copy2("/bin/sleep", victim_path)
        self.env = dict(os.environ)
        self.env.update({
            "HOME": self.home,
            "APPDATA": os.path.join(self.home, "appdata"),
            "XDG_CONFIG_HOME": os.path.join(self.home, "config"),
            "XDG_DATA_HOME": os.path.join(self.home, "data"),
            "XDG_CACHE_HOME": os.path.join(self.home, "cache"),
            # No accessibility bus: it would outlive our own bus.
            "NO_AT_BRIDGE": "1",
        })
        self.env.pop("DBUS_SESSION_BUS_ADDRESS", None)
        self.store = os.path.join(self.env["APPDATA"], "Morvenhalt")
        self.bus, address = start_session_bus(self.env)
        self.env["DBUS_SESSION_BUS_ADDRESS"] = address
        self.victim = subprocess.Popen([victim_path, "3600"])

    def stored(self, name):
        try:
            with open(os.path.join(self.store, name), encoding="utf-8") as file:
                return json.load(file)
        except (OSError, ValueError):
            return None

    def close(self):
        for process in (self.victim, self.bus):
            if process.poll() is None:
                process.kill()
            process.wait(10)
        # Whatever of the program outlived its session (the path is ours alone).
        for pid in program_pids(self.program):
            try:
                os.kill(pid, 9)
            except OSError:
                pass
        wait_until(lambda: not program_pids(self.program), 60)
        shutil.rmtree(self.home, ignore_errors=True)


def png_size(path):
    try:
        with open(path, "rb") as file:
            head = file.read(24)
    except OSError:
        return None
    if head[:8] != b"\x89PNG\r\n\x1a\n":
        return None
    return struct.unpack(">II", head[16:24])


def grab_window(path):
    """Saves the program's window as it stands on the X screen; gives the PNG's size or None."""
    if os.path.exists(path):
        os.remove(path)
    grab = subprocess.run(["import", "-window", WINDOW_TITLE, path], capture_output=True,
                          text=True, timeout=60)
    if grab.returncode != 0:
        print(f"note: import: {grab.stderr.strip()}")
    return png_size(path)


def screenshot(driver, checks, artifacts, name):
    """The window as it stands on the X screen.

    WebDriver's own screenshot waits for the page's next rendering update, and a page that
    stands still (no running timer on it) never gives one, so it hangs; the X server has the
    picture that the user sees."""
    driver.move_away()
    # The theme's colours change over 0.3 s and the tiles' hover effects over 0.2 s.
    time.sleep(1)
    size = grab_window(os.path.join(artifacts, name))
    checks.check(f"screenshot {name} of the 1024 x 768 window", size == (1024, 768), size)


def choose(driver, dropdown_css, label):
    """Opens a drop-down list with a click and clicks the option with this label."""
    driver.click(driver.find(dropdown_css))
    option = wait_until(lambda: driver.element_with_text(
        ".p-dropdown-panel .p-dropdown-item", label), UI_DEADLINE)
    if not option:
        raise RuntimeError(f"the list {dropdown_css} offers no {label!r}")
    driver.click(option)
    wait_until(lambda: driver.count(".p-dropdown-panel") == 0, UI_DEADLINE)


def click_tile_button(driver, tile_css, button_css):
    """Points at the tile, so its buttons fade in, and clicks one of them."""
    tile = driver.find(tile_css)
    driver.hover(tile)
    button_css = f"{tile_css} {button_css}"
    wait_until(lambda: driver.sync(
        "const b = document.querySelector(arguments[0]);"
        "return !!b && getComputedStyle(b).opacity === '1';", button_css), UI_DEADLINE)
    driver.click(driver.find(button_css))


def log_messages(driver):
    """The log panel's messages, newest first as the panel lists them."""
    return driver.texts(".logs-panel .log-row .log-message")


def wait_for_log(driver, message):
    return wait_until(lambda: message in log_messages(driver), UI_DEADLINE, 0.2)


def first_run(driver, checks, run, artifacts):
    checks.check("the splash shows while the page starts",
                 driver.exists(".splash") and not driver.exists(".toolbar"))
    checks.check("the splash gives way to the main view",
                 driver.wait_for(".toolbar") and not driver.exists(".splash"))
    checks.check("the main view opens dark with no rules and an empty log",
                 not driver.sync("return document.body.classList.contains('light-theme')")
                 and driver.count(".tile-rule") == 0 and driver.text(".logs-empty") ==
                 "История пуста", driver.text(".status-center"))
    checks.check("the automation runs from the start",
                 driver.text(".status-left") == "Работает"
                 and driver.text(".toolbar-run") == "Пауза", driver.text(".status-left"))

    name = run.victim_name
    title = f"Закрыть {name}"
    create_rule(driver, checks, run, artifacts, name, title)
    tile = ".tiles-grid .tile-rule:not(.tile-done)"
    check_running_tile(driver, checks, tile, title)
    switch_off_and_on(driver, checks, run, tile, title)
    check_firing(driver, checks, run, title)
    repeat_finished(driver, checks, title)

    screenshot(driver, checks, artifacts, "main-dark.png")
    driver.click(driver.find(".toolbar-theme"))
    checks.check("the theme button switches to the light theme",
                 wait_until(lambda: driver.sync(
                     "return document.body.classList.contains('light-theme')"
                     " && localStorage.getItem('theme') === 'light'"), UI_DEADLINE)
                 and driver.exists(".toolbar-theme .pi-moon"))
    screenshot(driver, checks, artifacts, "main-light.png")

    save_settings(driver, checks, run, artifacts)

    delete_both(driver, checks, run, title)


def create_rule(driver, checks, run, artifacts, name, title):
    driver.click(driver.find(".tile-add"))
    checks.check("the add tile opens the editor for a new rule",
                 driver.wait_for(".create-dialog")
                 and driver.text(".create-dialog .p-dialog-title") == "Новое правило")
    # The catalogue is read as the editor opens; the process started for this test is in it.
    wait_until(lambda: driver.exists(".p-dropdown.action-process")
               and driver.count(".tile-add-spinner") == 0, UI_DEADLINE)
    choose(driver, ".create-dialog .rule-preset", "Своё значение")
    custom = driver.wait_for(".create-dialog #rule-custom")
    if not checks.check("choosing Своё значение shows the minutes field", custom):
        raise RuntimeError("no field for custom minutes")
    driver.type(custom, "0.5")

    driver.click(driver.find(".create-dialog .action-process"))
    search = driver.wait_for(".p-dropdown-panel .p-dropdown-filter")
    driver.type(search, name)
    option = wait_until(lambda: driver.element_with_text(
        ".p-dropdown-panel .p-dropdown-item", name), UI_DEADLINE)
    if not checks.check("the process list offers the process started for the test", option):
        raise RuntimeError(f"{name} is not in the process list")
    checks.check("the filter leaves only that process",
                 driver.count(".p-dropdown-panel .p-dropdown-item") == 1)
    driver.click(option)
    checks.check("the chosen process shows with the green dot of a safe one",
                 wait_until(lambda: driver.text(".create-dialog .action-process .process-name")
                            == name, UI_DEADLINE)
                 and driver.sync("return getComputedStyle(document.querySelector("
                                 "'.create-dialog .action-process .safety-dot')).backgroundColor")
                 == "rgb(76, 175, 80)"
                 and not driver.exists(".create-dialog .process-warning-box"))
    screenshot(driver, checks, artifacts, "editor.png")

    driver.click(driver.element_with_text(".create-dialog .editor-save", "Создать"))
    checks.check("Создать closes the editor",
                 wait_until(lambda: not driver.exists(".create-dialog"), UI_DEADLINE))
    rules = run.stored("rules.json") or []
    rule = rules[0] if rules else {}
    checks.check("rules.json holds the rule as typed: 0.5 minutes, close the process",
                 len(rules) == 1 and rule.get("condition") == "timer"
                 and rule.get("timer_minutes") == 0.5 and rule.get("status") == "active"
                 and rule.get("enabled") is True
                 and rule.get("actions") == [{"type": "close", "process_name": name}], rules)
    checks.check("the log shows the rule created",
                 wait_for_log(driver, f"Создано правило: {title}"), log_messages(driver))


def figures(driver, tile):
    """The timer of a tile: the bar's length in per cent, its colour, the time left.

    Both the length and the colour are the values the page set; what is drawn moves towards
    them over half a second."""
    return driver.sync(
        "const t = document.querySelector(arguments[0]);"
        "const row = t && t.querySelector('.tile-timer');"
        "const bar = t && t.querySelector('.tile-progress .p-progressbar-value');"
        "const time = t && t.querySelector('.tile-time');"
        "if (!row || !bar || !time) return null;"
        "return {bar: parseFloat(bar.style.width),"
        " colour: row.style.getPropertyValue('--timer-color'), time: time.textContent.trim()};",
        tile)


def colour_fits(figures):
    """Whether the bar's hue is its length's share of 120 degrees (green full, red empty)."""
    match = re.fullmatch(r"hsl\((\d+), 75%, 45%\)", figures.get("colour") or "")
    bar = figures.get("bar")
    # The page rounds halves upwards, as JavaScript does.
    return bool(match) and bar is not None and int(match.group(1)) == math.floor(bar * 1.2 + 0.5)


def check_running_tile(driver, checks, tile, title):
    checks.check("an active tile shows the rule's title",
                 driver.wait_for(tile) and driver.text(f"{tile} .tile-title") == title,
                 driver.text(f"{tile} .tile-title"))
    checks.check("its meta row reads Таймер 0.5 мин",
                 driver.texts(f"{tile} .tile-meta > *") == ["Таймер", "0.5 мин"],
                 driver.texts(f"{tile} .tile-meta > *"))
    checks.check("the status bar counts one active rule of one",
                 driver.text(".status-active") == "Активных: 1"
                 and driver.text(".status-total") == "Всего: 1")

    def read():
        # The tile is drawn before its first figures arrive; it shows "--:--" until then.
        now = figures(driver, tile)
        return now if now and re.fullmatch(r"\d\d:\d\d", now["time"]) else None
    first = wait_until(read, UI_DEADLINE, 0.2) or {}
    checks.check("the timer shows a bar and the time left as MM:SS",
                 first.get("bar") is not None and 0 < first["bar"] <= 100, first)
    checks.check("the bar's colour goes with its length, green when full, red when empty",
                 colour_fits(first), first)

    def shorter():
        now = figures(driver, tile)
        return now if now and first.get("bar") and now["bar"] < first["bar"] else None
    later = wait_until(shorter, UI_DEADLINE, 0.2)
    checks.check("the bar runs down as the time passes and its colour follows",
                 later and colour_fits(later), (first, later or figures(driver, tile)))


def switch_off_and_on(driver, checks, run, tile, title):
    click_tile_button(driver, tile, ".tile-toggle")
    off = wait_until(lambda: driver.exists(f"{tile}.tile-disabled"), UI_DEADLINE)
    checks.check("switching the rule off greys its tile and stops its timer",
                 off and driver.text(f"{tile} .tile-paused") == "Таймер приостановлен"
                 and not driver.exists(f"{tile} .tile-progress")
                 and "Выключено" in driver.texts(f"{tile} .tile-tag")
                 and driver.text(".rules-panel .panel-count") == "0")
    checks.check("the log shows the rule switched off",
                 wait_for_log(driver, f"Правило {title}: выключено"), log_messages(driver))
    stored = (run.stored("rules.json") or [{}])[0]
    checks.check("rules.json keeps the rule switched off, its countdown frozen",
                 stored.get("enabled") is False and stored.get("paused_at"), stored)

    click_tile_button(driver, tile, ".tile-toggle")
    on = wait_until(lambda: driver.exists(f"{tile}:not(.tile-disabled) .tile-progress"),
                    UI_DEADLINE)
    checks.check("switching it on again brings its bar back",
                 on and not driver.exists(f"{tile} .tile-paused")
                 and driver.text(".rules-panel .panel-count") == "1")
    checks.check("the log shows the rule switched on",
                 wait_for_log(driver, f"Правило {title}: включено"), log_messages(driver))
    checks.check("the process still runs while the rule waits", run.victim.poll() is None)


def check_firing(driver, checks, run, title):
    gone = wait_until(lambda: run.victim.poll() is not None, FIRE_DEADLINE, 0.5)
    checks.check("the rule fires and the process is gone",
                 gone and run.victim.returncode == -9, run.victim.returncode)
    stored = wait_until(lambda: (run.stored("rules.json") or [{}])[0].get("status")
                        == "completed", UI_DEADLINE, 0.2)
    checks.check("rules.json marks the rule completed", stored, run.stored("rules.json"))

    # The page re-reads rules and log after its own operations: pausing and resuming is one.
    driver.click(driver.find(".toolbar-run"))
    checks.check("Пауза pauses the automation",
                 wait_until(lambda: driver.text(".status-left") == "На паузе"
                            and driver.text(".toolbar-run") == "Старт", UI_DEADLINE))
    driver.click(driver.find(".toolbar-run"))
    checks.check("Старт resumes it",
                 wait_until(lambda: driver.text(".status-left") == "Работает"
                            and driver.text(".toolbar-run") == "Пауза", UI_DEADLINE))
    done = ".tile-rule.tile-done"
    checks.check("the fired rule's tile is finished: Выполнено with a green tick",
                 driver.wait_for(done) and driver.text(f"{done} .tile-title") == title
                 and driver.texts(f"{done} .tile-meta > *") == ["Выполнено", "0.5 мин"]
                 and driver.exists(f"{done} .pi-check-circle")
                 and driver.count(".tile-rule:not(.tile-done)") == 0,
                 driver.texts(f"{done} .tile-meta > *"))
    messages = log_messages(driver)
    fired, succeeded = f"Срабатывание правила: {title}", "Все действия выполнены успешно"
    checks.check("the log shows the firing and then the success",
                 fired in messages and succeeded in messages
                 and messages.index(succeeded) < messages.index(fired), messages)
    checks.check("the log's newest entries are the pause and the resume",
                 messages[:2] == ["Автоматизация возобновлена", "Автоматизация приостановлена"],
                 messages[:2])


def repeat_finished(driver, checks, title):
    click_tile_button(driver, ".tile-rule.tile-done", ".tile-duplicate")
    active = ".tiles-grid .tile-rule:not(.tile-done)"
    checks.check("Повторить makes a new active tile and keeps the finished one",
                 wait_until(lambda: driver.exists(f"{active} .tile-progress"), UI_DEADLINE)
                 and driver.text(f"{active} .tile-title") == title
                 and driver.count(".tile-rule.tile-done") == 1
                 and driver.text(".status-total") == "Всего: 2")
    checks.check("the log shows the rule repeated",
                 wait_for_log(driver, f"Повторено правило: {title}"), log_messages(driver))


def save_settings(driver, checks, run, artifacts):
    driver.click(driver.find(".toolbar-settings"))
    checks.check("Настройки opens the settings dialog",
                 driver.wait_for(".settings-dialog")
                 and driver.text(".settings-dialog .p-dialog-title") == "Настройки")
    # No settings file yet: closing hides to the tray, and the list says so.
    shown = (driver.text(".settings-close .p-dropdown-label"),
             driver.text(".settings-level .p-dropdown-label"))
    checks.check("a new installation shows Свернуть в трей and Все события",
                 shown == ("Свернуть в трей", "Все события"), shown)
    on_linux = driver.sync("return (window.shell && window.shell.platform) === 'linux';")
    logon = "в систему" if on_linux else "в Windows"
    driver.click(driver.element_with_text(".settings-dialog label",
                                          f"Запускать автоматически при входе {logon}"))
    choose(driver, ".settings-dialog .settings-close", "Свернуть в трей")
    choose(driver, ".settings-dialog .settings-level", "Только ошибки")
    checks.check("the dialog shows the choices made",
                 driver.exists(".settings-dialog .p-checkbox.p-highlight")
                 and driver.text(".settings-close .p-dropdown-label") == "Свернуть в трей"
                 and driver.text(".settings-level .p-dropdown-label") == "Только ошибки")
    screenshot(driver, checks, artifacts, "settings.png")

    driver.click(driver.find(".settings-dialog .settings-save"))
    checks.check("Сохранить closes the dialog",
                 wait_until(lambda: not driver.exists(".settings-dialog"), UI_DEADLINE))
    settings = run.stored("settings.json")
    checks.check("settings.json holds the choices",
                 settings == {"close_behavior": "minimize", "auto_start": True,
                              "log_level": "error"}, settings)
    entry = os.path.join(run.env["XDG_CONFIG_HOME"], "autostart", "morvenhalt.desktop")
    checks.check("start at logon wrote the autostart entry", os.path.isfile(entry))


def delete_both(driver, checks, run, title):
    # The copy closes a process that is gone by now, so it fails; the page learns of it at its
    # next full refresh, which the first deletion makes.
    failed = wait_until(lambda: [r.get("status") for r in run.stored("rules.json") or []]
                        == ["completed", "failed"], FIRE_DEADLINE, 0.5)
    checks.check("the copy fires and fails: its process is gone already", failed,
                 run.stored("rules.json"))
    # The page may have learned of the failure already, and failed tiles come first: the tile to
    # delete is the one with the completed tick, wherever it stands.
    click_tile_button(driver, ".tile-rule.tile-done:has(.pi-check-circle)", ".tile-delete")
    done = ".tile-rule.tile-done"
    checks.check("deleting the completed tile leaves the copy's tile, now failed",
                 wait_until(lambda: driver.count(".tile-rule") == 1
                            and driver.texts(f"{done} .tile-meta > *") == ["Ошибка", "0.5 мин"]
                            and driver.exists(f"{done} .pi-times-circle"), UI_DEADLINE),
                 driver.texts(".tile-rule .tile-meta > *"))
    messages = log_messages(driver)
    checks.check("the log shows the copy's error for close",
                 any(m.startswith("Ошибка (close): ") for m in messages), messages)
    checks.check("the log shows Настройки сохранены", "Настройки сохранены" in messages,
                 messages)
    click_tile_button(driver, done, ".tile-delete")
    checks.check("deleting the failed tile empties the panel",
                 wait_until(lambda: driver.count(".tile-rule") == 0, UI_DEADLINE)
                 and driver.text(".status-total") == "Всего: 0"
                 and run.stored("rules.json") == [], run.stored("rules.json"))
    messages = log_messages(driver)
    checks.check("the log shows both deletions",
                 messages[:2] == [f"Удалено правило: {title}"] * 2, messages[:3])


def second_run(driver, checks, run):
    # The saved theme is applied behind the splash, which keeps its own dark colours.
    checks.check("after a restart the splash stays dark over the light page",
                 wait_until(lambda: driver.sync(
                     "const s = document.querySelector('.splash');"
                     "return !!s && document.body.classList.contains('light-theme')"
                     " && getComputedStyle(s).backgroundImage.includes('rgb(26, 26, 46)');"),
                     UI_DEADLINE, 0.2),
                 driver.sync("const s = document.querySelector('.splash');"
                             "return s && getComputedStyle(s).backgroundImage;"))
    checks.check("the splash gives way to the main view again",
                 driver.wait_for(".toolbar") and not driver.exists(".splash"))
    checks.check("the light theme survives the restart",
                 driver.sync("return document.body.classList.contains('light-theme')")
                 and driver.exists(".toolbar-theme .pi-moon")
                 and driver.sync("return getComputedStyle(document.body).backgroundColor")
                 == "rgb(248, 249, 250)",
                 driver.sync("return document.body.className"))
    messages = log_messages(driver)
    checks.check("the log kept its entries across the restart",
                 "Настройки сохранены" in messages
                 and "Все действия выполнены успешно" in messages, messages)
    driver.click(driver.find(".toolbar-settings"))
    checks.check("the settings dialog reads the saved choices back",
                 wait_until(lambda: driver.text(".settings-close .p-dropdown-label")
                            == "Свернуть в трей", UI_DEADLINE)
                 and driver.text(".settings-level .p-dropdown-label") == "Только ошибки"
                 and driver.exists(".settings-dialog .p-checkbox.p-highlight"))
    driver.click(driver.find(".settings-dialog .settings-cancel"))
    wait_until(lambda: not driver.exists(".settings-dialog"), UI_DEADLINE)


def traced(body, artifacts):
    """The body of a session with our driver; a failure that ends it shows where it happened."""
    def run(driver):
        page = PageDriver.attach(driver)
        try:
            body(page)
        except Exception:
            traceback.print_exc()
            grab_window(os.path.join(artifacts, "failure.png"))
            raise
    return run


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--artifacts", required=True)
    parser.add_argument("--counts", required=True)
    options = parser.parse_args()
    os.makedirs(options.artifacts, exist_ok=True)
    log_path = os.path.join(options.artifacts, "webdriver.log")
    open(log_path, "w").close()
    failure = os.path.join(options.artifacts, "failure.png")
    if os.path.exists(failure):
        os.remove(failure)

    checks = Checks()
    run = Run(os.path.abspath(options.program))
    try:
        with_session(checks, run.program, run.env, log_path, traced(
            lambda driver: first_run(driver, checks, run, options.artifacts), options.artifacts))
        with_session(checks, run.program, run.env, log_path, traced(
            lambda driver: second_run(driver, checks, run), options.artifacts))
    finally:
        run.close()
    with open(options.counts, "w") as file:
        file.write(f"{checks.passed} {checks.failed}\n")
    print(f"{checks.passed} passed, {checks.failed} failed")
    return 0 if checks.failed == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
