#!/usr/bin/env python3
"""End-to-end checks of the real desktop program, driven through WebKitWebDriver.

Run under an X display (xvfb-run -a). The program gets temporary APPDATA, XDG and HOME folders,
so nothing of the user's is touched. Every check prints one line; the counts go to --counts as
"PASSED FAILED". With --measure the memory, the idle CPU and the bridge's round trip are measured
and written to --artifacts/figures.txt; they are reported, never asserted.
"""

import argparse
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

from desktop_idle import RELEASE_AFTER, idle_run
from desktop_support import VERSION, WINDOW_TITLE  # the version the build gives the program
from desktop_support import (Checks, WebDriver, answer_question, choose_from_tray_menu, cpu_ticks,
                             free_port, open_tray_menu, press_and_drag, process_name, program_pids,
                             pss_kib, question_box, run_notification_service, start_session_bus,
                             status_ready, tray_icon_centre, tray_menu_open, wait_until,
                             window_frame, window_geometry, window_viewable)

RULE = {
    "condition": "timer",
    "timer_minutes": 15,
    "actions": [{"type": "close", "process_name": "firefox.exe"}],
}


def start_environment(pid):
    """The environment a process was started with, as NAME=VALUE texts."""
    try:
        with open(f"/proc/{pid}/environ", "rb") as file:
            return [item.decode(errors="replace") for item in file.read().split(b"\0") if item]
    except OSError:
        return []


def check_window_dragging(checks, title):
    frame = window_frame(title)
    if not checks.check("the window's frame can be read", frame is not None):
        return
    x, y, w, h = frame
    # The toolbar's left part carries --window-drag: drag.
    press_and_drag(x + 300, y + 30, 100, 60)
    moved = window_frame(title)
    checks.check("dragging the toolbar moves the frameless window",
                 moved == (x + 100, y + 60, w, h), (frame, moved))
    x, y, w, h = moved
    # The toolbar's right part carries none: its buttons take the press, the window stays.
    press_and_drag(x + w - 300, y + 30, 80, 40)
    checks.check("a press in an area marked none does not move the window",
                 window_frame(title) == moved, window_frame(title))
    press_and_drag(x + w - 2, y + h - 2, -120, -80)
    resized = window_frame(title)
    checks.check("dragging the bottom-right edge resizes the window",
                 resized is not None and resized[:2] == (x, y) and resized[2] < w
                 and resized[3] < h, (moved, resized))


def check_without_display(checks, program, env):
    bare = {k: v for k, v in env.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    run = subprocess.run([program], env=bare, capture_output=True, text=True, timeout=60)
    lines = run.stderr.splitlines()
    checks.check("without a display the program exits with status 1", run.returncode == 1,
                 run.returncode)
    checks.check(
        "without a display it writes one dated diagnostic line",
        len(lines) == 1
        and re.match(r"^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d cannot open the display", lines[0]),
        run.stderr,
    )


def measure(driver, checks, program, figures):
    # The bridge's round trip, as the page sees it.
    rule_id = driver.call("GetRules")["result"][0]["id"]
    # The page's clock is coarse (about 1 ms), so the mean comes from the time of a whole run of
    # calls made one after another, as the page's refresh loop makes them.
    script = (
        "const done = arguments[arguments.length - 1]; const id = arguments[0];"
        "(async () => { const runs = [];"
        " for (let run = 0; run < 5; run++) { const t = performance.now();"
        "  for (let i = 0; i < 200; i++) await window.backend.App.GetRemainingTime(id);"
        "  runs.push((performance.now() - t) / 200); }"
        " runs.sort((a, b) => a - b); done(runs); })();"
    )
    print("measuring the round trip of GetRemainingTime", flush=True)
    runs = driver.run_async(script, rule_id)
    figures.append(
        "GetRemainingTime round trip from the page (5 runs of 200 calls): median of the runs' "
        "means %.3f ms, fastest %.3f ms, slowest %.3f ms" % (runs[2], runs[0], runs[4]))

    print("measuring the memory of the idle page", flush=True)
    time.sleep(10)
    pids = program_pids(program)
    parts = {pid: pss_kib(pid) for pid in pids}
    total = sum(parts.values())
    detail = ", ".join(f"{process_name(pid)} {kib / 1024:.0f}" for pid, kib in parts.items())
    figures.append(f"PSS with the page loaded and idle: {total / 1024:.0f} MB ({detail})")

    # Ten running timers, the window hidden, one idle minute.
    print("measuring the idle CPU over a minute", flush=True)
    for minutes in range(60, 70):
        driver.call("CreateRule", dict(RULE, timer_minutes=minutes))
    driver.call("HideWindow")
    time.sleep(5)
    pids = program_pids(program)
    ticks_per_second = os.sysconf("SC_CLK_TCK")
    before = sum(cpu_ticks(pid) for pid in pids)
    start = time.monotonic()
    time.sleep(60)
    used = sum(cpu_ticks(pid) for pid in pids) - before
    elapsed = time.monotonic() - start
    figures.append(
        "Idle CPU, window hidden, ten running timers, over %.0f s: %.2f %% of one core"
        % (elapsed, 100.0 * used / ticks_per_second / elapsed))
    driver.call("ShowWindow")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program")
    parser.add_argument("--artifacts")
    parser.add_argument("--counts")
    parser.add_argument("--measure", action="store_true")
    parser.add_argument("--notification-service", metavar="RECORD")
    options = parser.parse_args()
    if options.notification_service:
        run_notification_service(options.notification_service)
        return 0
    program = os.path.abspath(options.program)
    os.makedirs(options.artifacts, exist_ok=True)

    home = tempfile.mkdtemp(prefix="morvenhalt-e2e-")
    env = dict(os.environ)
    env.update({
        "HOME": home,
        "APPDATA": os.path.join(home, "appdata"),
        "XDG_CONFIG_HOME": os.path.join(home, "config"),
        "XDG_DATA_HOME": os.path.join(home, "data"),
        "XDG_CACHE_HOME": os.path.join(home, "cache"),
    })
    env.pop("DBUS_SESSION_BUS_ADDRESS", None)
    # The program sets this itself; see the check of the processes' start environment.
    env.pop("Malloc", None)
    # No accessibility bus: it would outlive the test's own bus.
    env["NO_AT_BRIDGE"] = "1"
    rules_path = os.path.join(env["APPDATA"], "Morvenhalt", "rules.json")

    checks = Checks()
    figures = []
    check_without_display(checks, program, env)

    bus, address = start_session_bus(env)
    with_bus = dict(env, DBUS_SESSION_BUS_ADDRESS=address)
    record = os.path.join(home, "notifications.jsonl")
    service = subprocess.Popen([sys.executable, os.path.abspath(__file__),
                                "--notification-service", record],
                               env=with_bus, stdout=subprocess.PIPE, text=True)
    service_ready = service.stdout.readline().strip() == "ready"
    log_path = os.path.join(options.artifacts, "webdriver.log")
    # An XEmbed system tray, as a desktop panel has one.
    tray = subprocess.Popen(["trayer", "--edge", "top", "--align", "right", "--widthtype",
                             "request", "--height", "24", "--transparent", "false"], env=env,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        checks.check("a stand-in notification service runs on a private session bus",
                     service_ready)
        with_session(checks, program, with_bus, log_path,
                     lambda driver: first_run(driver, checks, options, program, rules_path,
                                              record, figures))
        # Again, now without any session bus: no tray host, no notifications, and the page's
        # local storage from the first run.
        with_session(checks, program, env, log_path,
                     lambda driver: second_run(driver, checks, program, options.artifacts))
        # With a short release delay: the hidden page, the view let go and built again.
        with_session(checks, program, dict(env, MORVENHALT_RELEASE_VIEW_AFTER=str(RELEASE_AFTER)),
                     log_path,
                     lambda driver: idle_run(driver, checks, program, log_path,
                                             options.artifacts, figures))
        # Once more for the exit question.
        with_session(checks, program, env, log_path,
                     lambda driver: third_run(driver, checks, program))
    finally:
        for process in (service, bus, tray):
            process.terminate()
            process.wait(10)
        shutil.rmtree(home, ignore_errors=True)
    return finish(checks, options, figures)


def with_session(checks, program, env, log_path, body):
    """Starts WebKitWebDriver and a session on the program, runs body, then ends both."""
    port = free_port()
    driver_log = open(log_path, "a")
    webdriver = subprocess.Popen(["WebKitWebDriver", f"--port={port}"], env=env,
                                 stdout=driver_log, stderr=subprocess.STDOUT)
    driver = WebDriver(port)
    try:
        if not checks.check("WebKitWebDriver is ready",
                            wait_until(lambda: status_ready(driver), 60)):
            return
        driver.start(program)
        loaded = wait_until(
            lambda: driver.sync("return document.readyState === 'complete' && document.title"), 60)
        checks.check("the page loads", loaded == "Morvenhalt", loaded)
        body(driver)
        driver.stop()
        gone = wait_until(lambda: not program_pids(program), 60)
        checks.check("ending the session ends the program", gone, program_pids(program))
    except Exception as error:
        checks.check("the run completes", False, repr(error))
    finally:
        driver.stop()
        webdriver.terminate()
        try:
            webdriver.wait(10)
        except subprocess.TimeoutExpired:
            webdriver.kill()
        driver_log.close()


def first_run(driver, checks, options, program, rules_path, record, figures):
    checks.check("window.backend.App and window.shell are there",
                 driver.sync("return typeof window.backend.App.GetRules === 'function' &&"
                             " typeof window.shell.on === 'function'"))
    geometry = wait_until(lambda: window_geometry(WINDOW_TITLE), 60)
    checks.check(f"the window is titled {WINDOW_TITLE} and 1024 x 768",
                 geometry == (1024, 768), geometry)

    checks.check("with a bus but no indicator host the icon falls back to the system tray",
                 wait_until(tray_icon_centre, 60, 0.5))

    # WebKit reads its allocator's variable as its library loads, so the program starts itself
    # again with it: the program's own start, not only the processes it starts, must carry it.
    starts = {pid: start_environment(pid) for pid in program_pids(program)}
    checks.check("the program and WebKit's processes started with WebKit's allocator switched",
                 len(starts) >= 2 and all("Malloc=1" in each for each in starts.values()),
                 {pid: process_name(pid) for pid, each in starts.items()
                  if "Malloc=1" not in each})

    version = driver.call("GetAppVersion")
    checks.check(f"GetAppVersion gives {VERSION}", version == {"result": VERSION}, version)

    created = driver.call("CreateRule", RULE)
    checks.check("CreateRule resolves with null", created == {"result": None}, created)
    # The rules as JSON text made in the page: WebDriver's own transfer reorders keys.
    rules_text = driver.run_async(
        "const done = arguments[arguments.length - 1];"
        "window.backend.App.GetRules().then((rules) => done(JSON.stringify(rules)));")
    rules = json.loads(rules_text)
    with open(rules_path, encoding="utf-8") as file:
        stored = file.read()
    checks.check("the rule is in rules.json in the exact form",
                 len(rules) == 1 and stored == json.dumps(rules, indent=2, ensure_ascii=False),
                 f"rules.json {stored!r}, GetRules {rules!r}")
    rule = rules[0] if rules else {}
    checks.check("the stored rule is an active 15-minute timer",
                 rule.get("id", "").startswith("rule_") and rule.get("status") == "active"
                 and rule.get("enabled") is True and rule.get("timer_minutes") == 15
                 and rule.get("actions") == RULE["actions"], rule)

    bad = [
        (("DeleteRule",), "DeleteRule takes 1 argument, got 0"),
        (("DeleteRule", 42), "DeleteRule: argument 1 must be a string"),
        (("CreateRule", {"timer_minutes": "ten"}), "CreateRule: argument 1 must be a rule object"),
        (("NoSuchOperation",), 'unknown operation "NoSuchOperation"'),
        (("Shutdown",), 'unknown operation "Shutdown"'),
    ]
    for call, message in bad:
        answer = driver.call(*call)
        checks.check(f"{call[0]} with bad arguments is rejected", answer == {"error": message},
                     answer)
    with open(rules_path, encoding="utf-8") as file:
        checks.check("the rejected calls changed nothing", file.read() == stored)
    checks.check("DeleteRule of an unknown id rejects with the engine's text",
                 driver.call("DeleteRule", "rule_0") == {"error": "правило не найдено"})

    # A process name as a user may type it, with characters that are markup to the service.
    message = "Выполнено: Закрыть <b>a</b>&b.exe"
    payload = driver.run_async(
        "const done = arguments[arguments.length - 1];"
        "window.shell.on('show-notification', (payload) => done(payload));"
        "window.backend.App.ShowNotification('Правило сработало', arguments[0]);", message)
    checks.check("an event reaches the page's listener with its payload",
                 payload == {"title": "Правило сработало", "message": message}, payload)
    shown = wait_until(lambda: os.path.exists(record) and open(record, encoding="utf-8").read(), 60)
    notes = [json.loads(line) for line in (shown or "").splitlines()]
    checks.check("the event shows a desktop notification, its body escaped for the service",
                 [(n["app"], n["summary"], n["body"]) for n in notes]
                 == [("Morvenhalt", "Правило сработало",
                      "Выполнено: Закрыть &lt;b&gt;a&lt;/b&gt;&amp;b.exe")], notes)

    driver.sync("localStorage.setItem('theme', 'light');")

    # The picture is taken once the page's start-up splash has given way to the main view.
    wait_until(lambda: driver.sync("return !!document.querySelector('.toolbar')"), 60, 0.5)
    driver.screenshot(os.path.join(options.artifacts, "window.png"))
    checks.check("a screenshot is saved",
                 os.path.getsize(os.path.join(options.artifacts, "window.png")) > 1000)
    check_window_dragging(checks, WINDOW_TITLE)

    if options.measure:
        measure(driver, checks, program, figures)


def third_run(driver, checks, program):
    saved = driver.call("SaveSettings", {"close_behavior": "exit", "auto_start": False,
                                         "log_level": "info"})
    checks.check("SaveSettings resolves with null", saved == {"result": None}, saved)
    title = WINDOW_TITLE
    # The close button's call: it waits in the question, so it is not awaited here.
    driver.sync("window.backend.App.RequestClose();")
    box = wait_until(question_box, 60)
    if not checks.check("with the close behaviour exit, closing asks the question", box):
        return
    answer_question(box, "Escape")
    checks.check("a dismissed question leaves the program running",
                 wait_until(lambda: not question_box(), 60) and window_viewable(title)
                 and driver.call("IsQuitting") == {"result": False})

    driver.sync("window.backend.App.RequestClose();")
    box = wait_until(question_box, 60)
    checks.check("the next close asks again", box)
    if box:
        # Yes is the default button.
        answer_question(box, "Return")
        checks.check("Yes ends the program",
                     wait_until(lambda: not program_pids(program), 60), program_pids(program))


def second_run(driver, checks, program, artifacts):
    rules = driver.call("GetRules").get("result") or []
    checks.check("without a session bus the program runs and keeps its rules",
                 bool(rules) and rules[0].get("actions") == RULE["actions"], rules)
    checks.check("the page's local storage persists across runs",
                 driver.sync("return localStorage.getItem('theme')") == "light")

    centre = wait_until(tray_icon_centre, 60, 0.5)
    if not checks.check("without a bus the icon is in the system tray", centre):
        return
    title = WINDOW_TITLE
    driver.call("HideWindow")
    checks.check("HideWindow takes the window off the screen",
                 wait_until(lambda: not window_viewable(title), 60))
    # The countdown has replaced the loading text by now; the picture shows the open menu.
    time.sleep(3)
    checks.check("a click on the icon opens its menu", open_tray_menu(centre))
    # Off the icon, so its tooltip does not cover the menu in the picture.
    subprocess.run(["xdotool", "mousemove_relative", "--", "-90", "45"], check=True)
    time.sleep(1)
    subprocess.run(["import", "-window", "root", os.path.join(artifacts, "tray-menu.png")])
    subprocess.run(["xdotool", "key", "Escape"], check=True)
    wait_until(lambda: not tray_menu_open(), 60)
    # Down picks the countdown item, Down again "Показать окно".
    choose_from_tray_menu(centre, 2)
    checks.check("the tray's Показать окно shows the hidden window",
                 wait_until(lambda: window_viewable(title), 60))
    # Once the splash is gone the page listens for open-settings.
    wait_until(lambda: driver.sync("return !!document.querySelector('.toolbar')"), 60, 0.5)
    choose_from_tray_menu(centre, 3)
    checks.check("the tray's Настройки opens the page's settings dialog",
                 wait_until(lambda: driver.sync("return !!document.querySelector('.p-dialog')"),
                            10))
    # Down four times: countdown, Показать окно, Настройки, Выход.
    choose_from_tray_menu(centre, 4)
    checks.check("the tray's Выход ends the program without a question",
                 wait_until(lambda: not program_pids(program), 60), program_pids(program))


def finish(checks, options, figures):
    if figures:
        with open(os.path.join(options.artifacts, "figures.txt"), "w") as file:
            file.write("\n".join(figures) + "\n")
        print("\n".join(figures))
    with open(options.counts, "w") as file:
        file.write(f"{checks.passed} {checks.failed}\n")
    print(f"{checks.passed} passed, {checks.failed} failed")
    return 0 if checks.failed == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
