"""The desktop program while nobody looks at it: tiles below the panel's edge are not drawn
each second and are right once scrolled in, a hidden page asks nothing, a hidden window keeps a
page with an open dialog, lets any other page go after the delay and builds it again
when shown, without the splash and with the same state, gives back the library pages a page's
start touched once it has settled, and a crashed web process is replaced.

The program runs with MORVENHALT_RELEASE_VIEW_AFTER=2, under WebKitWebDriver, with an XEmbed
tray whose menu shows the window again (a page call would count as the page's own). What the
window host did is read from its lines on the diagnostics stream, which the driver's log
collects.
"""

import os
import re
import signal
import subprocess
import threading
import time

from desktop_support import (open_tray_menu, process_name, program_pids, tray_icon_centre,
                             wait_until, window_viewable)

TITLE = "Morvenhalt v2.0.1"
RELEASE_AFTER = 2
# Generous: a loaded machine with two cores may be slow to start or end WebKit's processes.
DEADLINE = 60
RULE = {
    "condition": "timer",
    "timer_minutes": 30,
    "actions": [{"type": "close", "process_name": "morvenhalt-idle-none.exe"}],
}


# Enough timers that the last tiles lie well below the rules panel's edge.
MORE_TIMERS = 24


def web_processes(program):
    return [pid for pid in program_pids(program) if process_name(pid).startswith("WebKitWebProces")]


class Diagnostics:
    """The program's lines on the diagnostics stream, from the moment this object is made."""

    def __init__(self, path):
        self.path = path
        self.start = os.path.getsize(path) if os.path.exists(path) else 0

    def lines(self):
        with open(self.path, encoding="utf-8", errors="replace") as file:
            file.seek(self.start)
            return [line.rstrip("\n") for line in file]

    def find(self, text):
        return [line for line in self.lines() if text in line]


def window_process(program):
    """The program's own process, the one that is not one of WebKit's."""
    own = [pid for pid in program_pids(program) if not process_name(pid).startswith("WebKit")]
    return own[0] if own else None


def library_pages_kept(pid, library):
    """How much of a library's file pages (KiB) the process has mapped: its resident pages less
    its own copies (relocated data). Shared pages count too, so the figure does not move when
    other programs on the machine map the same library."""
    total, inside = 0, False
    try:
        with open(f"/proc/{pid}/smaps") as smaps:
            for line in smaps:
                fields = line.split()
                if fields and re.fullmatch(r"[0-9a-f]+-[0-9a-f]+", fields[0]):
                    inside = len(fields) > 5 and library in fields[5]
                elif inside and fields[0] == "Rss:":
                    total += int(fields[1])
                elif inside and fields[0] == "Anonymous:":
                    total -= int(fields[1])
    except OSError:
        return None
    return total


class StartPagesWatch:
    """Follows how much of WebKit's library the window's process maps while a page starts,
    until the diagnostics say the pages were given back (or the deadline passes)."""

    NOTE = "resident pages of read-only files given back"

    def __init__(self, pid, log):
        self.pid, self.log, self.highest, self.note = pid, log, 0, None
        self.thread = threading.Thread(target=self._watch, daemon=True)
        self.thread.start()

    def _watch(self):
        end = time.monotonic() + DEADLINE
        while self.note is None and time.monotonic() < end:
            self.highest = max(self.highest, library_pages_kept(self.pid, "libwebkit2gtk") or 0)
            found = self.log.find(self.NOTE)
            self.note = found[-1] if found else None
            time.sleep(0.1)

    def result(self):
        """The note, the highest figure before it (KiB) and the figure now."""
        self.thread.join()
        return self.note, self.highest, library_pages_kept(self.pid, "libwebkit2gtk")


# The times drawn on the first and the last rule tile, what a screen reader reads of the last
# one's timer, and how far below the bottom of the rules panel's shown part the last one starts,
# in panel heights.
TILE_TIMES = """
const tiles = document.querySelectorAll('.tile-rule');
const panel = document.querySelector('.rules-panel .p-scrollpanel-content');
const time = (tile) => tile && tile.querySelector('.tile-time')
    ? tile.querySelector('.tile-time').textContent : null;
const last = tiles[tiles.length - 1];
const bar = last && last.querySelector('.tile-progress');
return {count: tiles.length, first: time(tiles[0]), last: time(last),
        spoken: bar ? bar.getAttribute('aria-valuetext') : null,
        below: last && panel ? (last.getBoundingClientRect().top
            - panel.getBoundingClientRect().bottom) / panel.clientHeight : null};
"""


def time_changes(driver, which, times):
    """Waits until the reading `which` has changed `times` times; the last reading, or None."""
    seen = [driver.sync(TILE_TIMES)]
    def changed():
        now = driver.sync(TILE_TIMES)
        if now[which] != seen[-1][which]:
            seen.append(now)
        return len(seen) > times
    return seen[-1] if wait_until(changed, DEADLINE, 0.2) else None


def check_tiles_out_of_sight(driver, checks):
    before = driver.sync(TILE_TIMES)
    if not checks.check("the last of many timers lies well below the rules panel's edge",
                        before["count"] > MORE_TIMERS and before["below"] is not None
                        and before["below"] > 1, before):
        return
    after = time_changes(driver, "first", 2)
    checks.check("a timer out of sight keeps its time while one in sight counts down",
                 after is not None and after["last"] == before["last"], (before, after))
    spoken = time_changes(driver, "spoken", 2)
    checks.check("what a screen reader reads of it counts down all the same",
                 spoken is not None and spoken["last"] == before["last"], (before, spoken))
    driver.sync("const tiles = document.querySelectorAll('.tile-rule');"
                "tiles[tiles.length - 1].scrollIntoView({block: 'center'});")
    shown = time_changes(driver, "last", 2)
    checks.check("scrolled into sight, it shows its time and counts down",
                 shown is not None and re.fullmatch(r"\d{2}:\d{2}(:\d{2})?", shown["last"] or "")
                 is not None, (before, shown))
    driver.sync("document.querySelector('.tile-rule').scrollIntoView({block: 'start'});")


def page_state(driver):
    return driver.sync(
        "return {resumed: window.shell.resumed === true,"
        " main: !!document.querySelector('.toolbar'),"
        " splash: !!document.querySelector('.splash'),"
        " rules: document.querySelectorAll('.tile-rule').length,"
        " light: document.body.classList.contains('light-theme'),"
        " dialog: !!document.querySelector('.settings-dialog')};")


def show_from_tray(centre):
    """Chooses "Показать окно"; the monotonic time it was chosen, or None if the window did
    not show."""
    if not open_tray_menu(centre):
        return None
    # Down picks the countdown item, Down again "Показать окно".
    subprocess.run(["xdotool", "key", "Down", "Down", "Return"], check=True)
    chosen = time.monotonic()
    return chosen if wait_until(lambda: window_viewable(TITLE), DEADLINE) else None


def switch_to_new_view(driver, old_handle):
    """The session's handle of the view built again, switched to; None if none came."""
    def new_handle():
        handles = driver.request("GET", f"/session/{driver.session}/window/handles")["value"]
        fresh = [handle for handle in handles if handle != old_handle]
        return fresh[0] if fresh else None
    handle = wait_until(new_handle, DEADLINE, 0.2)
    if handle:
        driver.request("POST", f"/session/{driver.session}/window", {"handle": handle})
    return handle


def watch_until_main(driver):
    """Polls the page until its main view is there; whether a splash was seen on the way."""
    seen_splash = False
    end = time.monotonic() + DEADLINE
    while time.monotonic() < end:
        try:
            state = page_state(driver)
        except RuntimeError:  # the new page may not take scripts yet
            time.sleep(0.05)
            continue
        seen_splash = seen_splash or state["splash"]
        if state["main"]:
            return state, seen_splash
        time.sleep(0.05)
    return None, seen_splash


def idle_run(driver, checks, program, log_path, artifacts, figures):
    log = Diagnostics(log_path)
    checks.check("the window host says what it is",
                 driver.sync("return [window.shell.mode, window.shell.platform,"
                             " window.shell.resumed, typeof window.shell.setDialogOpen]")
                 == ["window", "linux", False, "function"])
    wait_until(lambda: driver.sync("return !!document.querySelector('.toolbar')"), DEADLINE, 0.2)
    driver.call("CreateRule", RULE)
    # Read by the page when the window shows again from the tray.
    for minutes in range(MORE_TIMERS):
        driver.call("CreateRule", {**RULE, "timer_minutes": RULE["timer_minutes"] + 1 + minutes})
    driver.sync("localStorage.setItem('theme', 'light');")
    driver.call("OpenSettings")
    opened = wait_until(lambda: page_state(driver)["dialog"], DEADLINE, 0.2)
    if not checks.check("the settings dialog opens", opened):
        return
    centre = wait_until(tray_icon_centre, DEADLINE, 0.5)
    if not checks.check("the tray icon is there to show the window again", centre):
        return

    # A dialog is open: the view stays, however long the window is hidden.
    web = web_processes(program)
    driver.call("HideWindow")
    checks.check("HideWindow hides the window",
                 wait_until(lambda: not window_viewable(TITLE), DEADLINE))
    # Well past the release delay, and long enough for several of the page's ticks.
    time.sleep(RELEASE_AFTER + 6)
    checks.check("a hidden window keeps a view whose page has a dialog open",
                 web and web_processes(program) == web, (web, web_processes(program)))
    checks.check("the tray shows the window again", show_from_tray(centre))
    shown = wait_until(lambda: log.find("the window is shown again"), DEADLINE)
    checks.check("a hidden page calls nothing",
                 shown and shown[-1].endswith("while it was hidden the page called nothing"),
                 shown or log.lines())
    after = page_state(driver)
    checks.check("the dialog is still open, in the same page", after["dialog"] and not
                 after["resumed"], after)
    rules = len(driver.call("GetRules").get("result") or [])

    # The dialog closed, the next hiding lets the view go after the delay.
    driver.sync("document.querySelector('.settings-cancel').click();")
    wait_until(lambda: not page_state(driver)["dialog"], DEADLINE, 0.2)
    check_tiles_out_of_sight(driver, checks)
    handle = driver.request("GET", f"/session/{driver.session}/window")["value"]
    owner = window_process(program)
    kept_shown = library_pages_kept(owner, "libwebkit2gtk") if owner else None
    driver.call("HideWindow")
    gone = wait_until(lambda: not web_processes(program), DEADLINE + RELEASE_AFTER, 0.2)
    checks.check("a window hidden past the delay lets its web process go", gone,
                 web_processes(program))
    checks.check("the diagnostics say the view was let go",
                 wait_until(lambda: log.find("its web view and WebKit's processes are let go"),
                            DEADLINE))
    # The pages of WebKit's library the window's process kept go back to the system a little
    # after the view: a second time a minute on, should the first come too early.
    def given_back_now():
        kept = library_pages_kept(owner, "libwebkit2gtk")
        return kept is not None and kept < kept_shown / 4

    given_back = kept_shown and wait_until(given_back_now, DEADLINE + 70)
    checks.check("the library pages the view kept resident are given back", given_back,
                 (kept_shown, library_pages_kept(owner, "libwebkit2gtk") if owner else None))
    # Watched from before the view is built again, so the highest figure is the new start's.
    settling = StartPagesWatch(owner, Diagnostics(log_path))
    started = show_from_tray(centre)
    checks.check("the tray shows the released window again", started)
    if not checks.check("the view built again is the session's new window",
                        switch_to_new_view(driver, handle)):
        return
    state, seen_splash = watch_until_main(driver)
    if started:
        figures.append("From the tray's Показать окно to the main view of a view built again, "
                       "as WebDriver sees it: %.2f s" % (time.monotonic() - started))
    checks.check("the view built again shows the main view without the splash",
                 state is not None and state["resumed"] and not seen_splash, (state, seen_splash))
    checks.check("the view built again has the same rules and the stored theme",
                 state is not None and state["rules"] == rules > 0 and state["light"],
                 (rules, state))
    note, highest, kept_after = settling.result()
    checks.check("once a page has settled, the window's process gives back the library pages "
                 "its start touched", note and highest and kept_after < highest * 3 / 4,
                 (note, highest, kept_after))
    check_crash(checks, program, log, artifacts)


def colours_in_window(path):
    """How many colours the window shows: a blank one shows one or two."""
    if subprocess.run(["import", "-window", TITLE, path], capture_output=True).returncode != 0:
        return 0
    counted = subprocess.run(["convert", path, "-format", "%k", "info:"], capture_output=True,
                             text=True).stdout.strip()
    return int(counted) if counted.isdigit() else 0


def check_crash(checks, program, log, artifacts):
    """A crashed web process is replaced and the page drawn again. WebDriver ends its session
    when the page crashes, so the window itself is looked at, and the program ended here."""
    web = web_processes(program)
    if not checks.check("the view built again has its web process", len(web) == 1, web):
        return
    os.kill(web[0], signal.SIGKILL)
    replaced = wait_until(lambda: [pid for pid in web_processes(program) if pid != web[0]],
                          DEADLINE, 0.2)
    checks.check("a crashed web process is replaced", replaced, web_processes(program))
    checks.check("the diagnostics note the crash",
                 wait_until(lambda: log.find("web process crashed; the page is loaded again"),
                            DEADLINE))
    picture = os.path.join(artifacts, "after-crash.png")
    colours = wait_until(lambda: (lambda n: n if n > 100 else None)(colours_in_window(picture)),
                         DEADLINE, 0.5)
    checks.check("after the crash the window shows the page again, not a blank view", colours,
                 colours_in_window(picture))
    # The session has gone with the crash; the program, which nobody drives now, is ended here.
    for pid in program_pids(program):
        if process_name(pid) == "morvenhalt":
            os.kill(pid, signal.SIGTERM)
    checks.check("the program ends on SIGTERM", wait_until(lambda: not program_pids(program),
                                                           DEADLINE), program_pids(program))
