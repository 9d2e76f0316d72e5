"""Helpers of the desktop end-to-end checks: a small WebDriver client, the checks' tally, the
program's processes in /proc, the X windows it shows, and a stand-in notification service."""

import base64
import json
import os
import re
import socket
import subprocess
import time
import urllib.error
import urllib.request


def project_version():
    """The version the build gives the program: project(VERSION) of the top CMakeLists.txt."""
    top = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "CMakeLists.txt")
    with open(top, encoding="utf-8") as file:
        return re.search(r"project\(\w+ VERSION ([0-9.]+)", file.read()).group(1)


VERSION = project_version()
WINDOW_TITLE = f"Morvenhalt v{VERSION}"

class WebDriver:
    def __init__(self, port):
        self.base = f"http://127.0.0.1:{port}"
        self.session = None

    def request(self, method, path, body=None, timeout=60):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(self.base + path, data=data, method=method)
        req.add_header("Content-Type", "application/json")
        try:
            with urllib.request.urlopen(req, timeout=timeout) as response:
                return json.loads(response.read() or b"{}")
        except urllib.error.HTTPError as error:
            payload = json.loads(error.read() or b"{}")
            raise RuntimeError(f"{method} {path}: {payload.get('value', payload)}") from None

    def start(self, program):
        capabilities = {
            "capabilities": {
                "alwaysMatch": {
                    "webkitgtk:browserOptions": {"binary": program, "args": ["--automation"]}
                }
            }
        }
        self.session = self.request("POST", "/session", capabilities, timeout=120)["value"]["sessionId"]

    def sync(self, script, *args):
        return self.request("POST", f"/session/{self.session}/execute/sync",
                            {"script": script, "args": list(args)})["value"]

    def run_async(self, script, *args):
        return self.request("POST", f"/session/{self.session}/execute/async",
                            {"script": script, "args": list(args)}, timeout=120)["value"]

    def call(self, op, *args):
        """Calls backend.App.<op> in the page; returns {"result": ...} or {"error": ...}."""
        script = (
            "const done = arguments[arguments.length - 1];"
            "const [op, args] = [arguments[0], arguments[1]];"
            "window.backend.App[op](...args)"
            ".then((result) => done({result}), (error) => done({error: String(error.message)}));"
        )
        return self.run_async(script, op, list(args))

    def screenshot(self, path):
        data = self.request("GET", f"/session/{self.session}/screenshot")["value"]
        with open(path, "wb") as file:
            file.write(base64.b64decode(data))

    def stop(self):
        if self.session:
            try:
                self.request("DELETE", f"/session/{self.session}", timeout=30)
            except Exception as error:  # the program may already be gone
                print(f"note: deleting the session: {error}")
            self.session = None


class Checks:
    def __init__(self):
        self.passed = 0
        self.failed = 0

    def check(self, name, condition, detail=""):
        if condition:
            self.passed += 1
            print(f"PASS {name}")
        else:
            self.failed += 1
            print(f"FAIL {name}{': ' + str(detail) if detail else ''}")
        return condition


NOTIFICATIONS_XML = """
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/>
      <arg type="u" direction="out"/>
    </method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
  </interface>
</node>
"""


def run_notification_service(record_path):
    """A stand-in desktop notification service: records each Notify call as a JSON line."""
    from gi.repository import Gio, GLib

    node = Gio.DBusNodeInfo.new_for_xml(NOTIFICATIONS_XML)
    loop = GLib.MainLoop()

    def on_call(connection, sender, path, interface, method, params, invocation):
        if method == "Notify":
            app, _, icon, summary, body = params.unpack()[:5]
            with open(record_path, "a", encoding="utf-8") as file:
                file.write(json.dumps({"app": app, "icon": icon, "summary": summary,
                                       "body": body}, ensure_ascii=False) + "\n")
            invocation.return_value(GLib.Variant("(u)", (1,)))
        elif method == "GetCapabilities":
            # As most services do: bodies are read as markup.
            invocation.return_value(GLib.Variant("(as)", (["body", "body-markup"],)))
        else:
            invocation.return_value(GLib.Variant("(ssss)", ("e2e", "morvenhalt", "1", "1.2")))

    def on_bus(connection, name):
        connection.register_object("/org/freedesktop/Notifications", node.interfaces[0], on_call)

    def on_name(connection, name):
        print("ready", flush=True)

    Gio.bus_own_name(Gio.BusType.SESSION, "org.freedesktop.Notifications",
                     Gio.BusNameOwnerFlags.NONE, on_bus, on_name, lambda *args: loop.quit())
    loop.run()


def start_session_bus(env):
    bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                           env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    address = bus.stdout.readline().strip()
    return bus, address


def free_port():
    with socket.socket() as sock:
        sock.bind(("127.0.0.1", 0))
        return sock.getsockname()[1]


# What WebDriver answers when an element it was asked about left the page between the question
# and the answer: for a wait, that is "not yet", never a failure of the wait.
TRANSIENT_ERRORS = ("stale element reference", "no such element", "detached")


def _ask(predicate):
    try:
        return predicate()
    except RuntimeError as error:
        if any(text in str(error) for text in TRANSIENT_ERRORS):
            return None
        raise


def wait_until(predicate, seconds, step=0.1):
    """The first true value of predicate within the deadline, else its last value."""
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        value = _ask(predicate)
        if value:
            return value
        time.sleep(step)
    return _ask(predicate)


def program_pids(program):
    """The program's processes and their descendants (WebKit's web and network processes)."""
    real = os.path.realpath(program)
    parents = {}
    roots = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat", errors="replace") as file:
                fields = file.read().rsplit(")", 1)[1].split()
            parents[int(entry)] = int(fields[1])
            if os.path.realpath(f"/proc/{entry}/exe") == real:
                roots.append(int(entry))
        except OSError:
            continue
    found = set(roots)
    changed = True
    while changed:
        changed = False
        for pid, parent in parents.items():
            if parent in found and pid not in found:
                found.add(pid)
                changed = True
    return sorted(found)


def pss_kib(pid):
    try:
        with open(f"/proc/{pid}/smaps_rollup") as file:
            for line in file:
                if line.startswith("Pss:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def cpu_ticks(pid):
    try:
        with open(f"/proc/{pid}/stat", errors="replace") as file:
            fields = file.read().rsplit(")", 1)[1].split()
        return int(fields[11]) + int(fields[12])
    except OSError:
        return 0


def process_name(pid):
    try:
        with open(f"/proc/{pid}/comm", errors="replace") as file:
            return file.read().strip()
    except OSError:
        return "?"


def window_geometry(title):
    """Width and height of the top-level X window with exactly this title, or None."""
    tree = subprocess.run(["xwininfo", "-root", "-tree"], capture_output=True, text=True).stdout
    for line in tree.splitlines():
        match = re.search(r'^\s*(0x[0-9a-f]+) "(.*)": \(.*\)\s+(\d+)x(\d+)', line)
        if match and match.group(2) == title:
            return int(match.group(3)), int(match.group(4))
    return None


def window_frame(title):
    """Left, top, width and height of the window with this title, or None."""
    info = subprocess.run(["xwininfo", "-name", title], capture_output=True, text=True).stdout
    values = {}
    for key, label in (("x", "Absolute upper-left X"), ("y", "Absolute upper-left Y"),
                       ("w", "Width"), ("h", "Height")):
        match = re.search(label + r":\s+(-?\d+)", info)
        if not match:
            return None
        values[key] = int(match.group(1))
    return values["x"], values["y"], values["w"], values["h"]


def press_and_drag(x, y, dx, dy, steps=20):
    """Presses the left button at (x, y) and moves by (dx, dy) in small steps, as a hand does."""
    subprocess.run(["xdotool", "mousemove", str(x), str(y), "mousedown", "1"], check=True)
    time.sleep(0.2)
    for step in range(1, steps + 1):
        subprocess.run(["xdotool", "mousemove", str(x + dx * step // steps),
                        str(y + dy * step // steps)], check=True)
        time.sleep(0.05)
    subprocess.run(["xdotool", "mouseup", "1"], check=True)
    time.sleep(0.5)


def tray_icon_centre():
    """The centre of our icon in the system tray (a small window titled Morvenhalt), or None."""
    tree = subprocess.run(["xwininfo", "-root", "-tree"], capture_output=True, text=True).stdout
    for line in tree.splitlines():
        match = re.search(r'"Morvenhalt": \("morvenhalt" "Morvenhalt"\)\s+(\d+)x(\d+)\+-?\d+\+-?\d+'
                          r"\s+\+(-?\d+)\+(-?\d+)", line)
        if match:
            w, h, x, y = (int(value) for value in match.groups())
            if w <= 64 and h <= 64:
                return x + w // 2, y + h // 2
    return None


def window_viewable(title):
    info = subprocess.run(["xwininfo", "-name", title], capture_output=True, text=True).stdout
    return "IsViewable" in info


def tray_menu_open():
    """Whether our pop-up menu is on the screen: a mapped window of ours, menu-sized."""
    tree = subprocess.run(["xwininfo", "-root", "-tree"], capture_output=True, text=True).stdout
    for line in tree.splitlines():
        match = re.search(r'(0x[0-9a-f]+) "morvenhalt": \("morvenhalt" "Morvenhalt"\)\s+(\d+)x(\d+)',
                          line)
        if match and 100 <= int(match.group(2)) <= 600 and 60 <= int(match.group(3)) <= 400:
            info = subprocess.run(["xwininfo", "-id", match.group(1)], capture_output=True,
                                  text=True).stdout
            if "IsViewable" in info:
                return True
    return False


def open_tray_menu(centre):
    subprocess.run(["xdotool", "mousemove", str(centre[0]), str(centre[1]), "click", "1"],
                   check=True)
    return wait_until(tray_menu_open, 60)


def choose_from_tray_menu(centre, downs):
    """Opens the tray menu with a click on the icon and picks an item with the keyboard."""
    if open_tray_menu(centre):
        subprocess.run(["xdotool", "key"] + ["Down"] * downs + ["Return"], check=True)


def question_box():
    """The id of the exit question's box on the screen, or None."""
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "Выход из приложения"],
                           capture_output=True, text=True).stdout.split()
    return found[0] if found else None


def answer_question(box, key):
    subprocess.run(["xdotool", "windowfocus", "--sync", box, "key", "--clearmodifiers", key],
                   check=True)


def status_ready(driver):
    try:
        return driver.request("GET", "/status", timeout=5)["value"]["ready"]
    except Exception:
        return False
