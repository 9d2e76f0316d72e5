"""The desktop program on a Wayland session: Debian's weston with its headless backend, no X
display, and a private session bus with no tray host and none of the desktops' idle or display
services. Driven through WebKitWebDriver, as the X11 desktop checks are."""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from desktop_support import (Checks, WebDriver, free_port, program_pids,  # noqa: E402
                             start_session_bus, status_ready, wait_until)

SOCKET = "morvenhalt-e2e"
IDLE_WARNING = ("Время бездействия на этом рабочем столе измерить нечем: правила, которые ждут "
                "бездействия пользователя, не сработают")
NO_TRAY_WARNING = ("Значок в области уведомлений не показан (на этом рабочем столе нет области "
                   "уведомлений): окно свёрнуто вместо скрытия")


def log_messages(driver):
    answer = driver.call("GetLogs")
    return [entry.get("message") for entry in answer.get("result") or []]


def run(driver, checks, driver_log):
    shown = wait_until(lambda: driver.sync("return document.visibilityState") == "visible", 30)
    checks.check("the window opens and is shown on weston", shown)
    settings = driver.call("GetSettings")
    checks.check("the page answers a bridge call", "result" in settings, settings)

    checks.check("the session kind and the missing idle means go to the diagnostics stream",
                 wait_until(lambda: "Idle time: nothing answers on this Wayland session"
                            in open(driver_log).read(), 30), "not in the program's output")
    checks.check("the log warns once that idle time cannot be measured",
                 wait_until(lambda: log_messages(driver).count(IDLE_WARNING) == 1, 30),
                 log_messages(driver))

    behaviour = dict(settings.get("result") or {})
    behaviour["close_behavior"] = "minimize"
    saved = driver.call("SaveSettings", behaviour)
    checks.check("the close behaviour is set to the tray", "error" not in saved, saved)
    driver.sync("window.backend.App.RequestClose();")
    checks.check("with no tray host, closing says why in the log",
                 wait_until(lambda: NO_TRAY_WARNING in log_messages(driver), 30),
                 log_messages(driver))
    # A hidden window unmaps its view, and the page would see itself hidden; minimised, it is not.
    state = driver.sync("return document.visibilityState")
    checks.check("the window was minimised, not hidden", state == "visible", state)
    driver.sync("window.backend.App.RequestClose();")
    checks.check("a second close does not repeat the warning",
                 wait_until(lambda: log_messages(driver).count(NO_TRAY_WARNING) == 1, 30),
                 log_messages(driver))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program")
    parser.add_argument("--artifacts")
    parser.add_argument("--counts")
    options = parser.parse_args()
    program = os.path.abspath(options.program)
    os.makedirs(options.artifacts, exist_ok=True)
    checks = Checks()

    home = tempfile.mkdtemp(prefix="morvenhalt-wayland-")
    runtime = os.path.join(home, "runtime")
    os.mkdir(runtime, 0o700)
    env = {key: value for key, value in os.environ.items()
           if key not in ("DISPLAY", "XAUTHORITY", "DBUS_SESSION_BUS_ADDRESS")}
    env.update({
        "HOME": home,
        "APPDATA": os.path.join(home, "appdata"),
        "XDG_CONFIG_HOME": os.path.join(home, "config"),
        "XDG_DATA_HOME": os.path.join(home, "data"),
        "XDG_CACHE_HOME": os.path.join(home, "cache"),
        "XDG_RUNTIME_DIR": runtime,
        "XDG_SESSION_TYPE": "wayland",
        "NO_AT_BRIDGE": "1",
    })
    weston_log = os.path.join(options.artifacts, "weston.log")
    weston = subprocess.Popen(["weston", "--backend=headless-backend.so", f"--socket={SOCKET}",
                               "--width=1280", "--height=900", f"--log={weston_log}"], env=env,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    bus, address = start_session_bus(env)
    env["DBUS_SESSION_BUS_ADDRESS"] = address
    driver_log = os.path.join(options.artifacts, "webdriver.log")
    open(driver_log, "w").close()
    webdriver = None
    driver = None
    try:
        up = wait_until(lambda: os.path.exists(os.path.join(runtime, SOCKET)), 60)
        checks.check("weston runs headless", up)
        if up:
            env["WAYLAND_DISPLAY"] = SOCKET
            port = free_port()
            webdriver = subprocess.Popen(["WebKitWebDriver", f"--port={port}"], env=env,
                                         stdout=open(driver_log, "a"), stderr=subprocess.STDOUT)
            driver = WebDriver(port)
            if checks.check("WebKitWebDriver is ready", wait_until(lambda: status_ready(driver), 30)):
                driver.start(program)
                loaded = wait_until(lambda: driver.sync(
                    "return document.readyState === 'complete' && document.title"), 60)
                if checks.check("the page loads", loaded == "Morvenhalt", loaded):
                    run(driver, checks, driver_log)
                driver.stop()
                checks.check("ending the session ends the program",
                             wait_until(lambda: not program_pids(program), 30),
                             program_pids(program))
    except Exception as error:
        checks.check("the run completes", False, repr(error))
    finally:
        for process in (webdriver, bus, weston):
            if process is not None:
                process.terminate()
                process.wait(10)
        shutil.rmtree(home, ignore_errors=True)
    with open(options.counts, "w") as file:
        file.write(f"{checks.passed} {checks.failed}\n")
    return 0 if checks.failed == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
