#!/usr/bin/env python3
"""What the desktop program costs while it sits on the machine, against WebKit's own floor.

Run under an X display (run.sh starts Xvfb). Each state is measured as the sum over all of a
program's processes (the UI process, WebKit's web and network processes): CPU from the
scheduler's count of each thread's time (/proc/<pid>/task/*/schedstat), checked against utime +
stime in /proc/<pid>/stat, over a window of seconds after a settle, memory as PSS from
/proc/<pid>/smaps_rollup at the window's end. The floor is floor_page (built beside this script):
a plain page in a web view set up as the program sets up its own, measured in the same run.

The program gets temporary HOME, APPDATA and XDG folders and its rules from a rules file written
before it starts; it is hidden as a window manager would close it (WM_DELETE_WINDOW), which with
the default close behaviour hides it to the tray. Once a window shows, the pointer is moved off
it, as when the user works in another program; one more row measures the program with the
pointer left over a tile. Figures are printed, never judged: the script exits 0 whatever they
are.
"""

import argparse
import ctypes
import datetime
import struct
import json
import math
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests",
                                "e2e"))
from desktop_support import (cpu_ticks, process_name, program_pids, pss_kib,  # noqa: E402
                             start_session_bus, wait_until, window_viewable)

TITLE = "Morvenhalt v2.0.1"
PAGE = os.sysconf("SC_PAGE_SIZE")
CLOCK_TICKS = os.sysconf("SC_CLK_TCK")
FLOOR_TITLE = "floor page"


class XClientMessageEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong),
                ("message_type", ctypes.c_ulong), ("format", ctypes.c_int),
                ("data", ctypes.c_long * 5)]


class XEvent(ctypes.Union):
    _fields_ = [("xclient", XClientMessageEvent), ("pad", ctypes.c_long * 24)]


def window_id(title):
    tree = subprocess.run(["xwininfo", "-root", "-tree"], capture_output=True, text=True).stdout
    for line in tree.splitlines():
        parts = line.strip().split(" ", 1)
        if len(parts) == 2 and parts[1].startswith(f'"{title}":'):
            return int(parts[0], 16)
    return None


def close_window(title):
    """Sends the window WM_DELETE_WINDOW, as a window manager's close button does."""
    wid = window_id(title)
    if wid is None:
        return False
    x11 = ctypes.cdll.LoadLibrary("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                               ctypes.POINTER(XEvent)]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    display = x11.XOpenDisplay(None)
    if not display:
        return False
    event = XEvent()
    event.xclient.type = 33  # ClientMessage
    event.xclient.window = wid
    event.xclient.message_type = x11.XInternAtom(display, b"WM_PROTOCOLS", 0)
    event.xclient.format = 32
    event.xclient.data[0] = x11.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
    event.xclient.data[1] = 0  # CurrentTime
    x11.XSendEvent(display, wid, 0, 0, ctypes.byref(event))
    x11.XFlush(display)
    x11.XCloseDisplay(display)
    return True


def resident_frames(pid, frames):
    """Adds the physical page frames that pid has in memory to frames. Needs root (elsewhere the
    kernel gives no frame numbers, and nothing is added)."""
    ranges = []
    try:
        with open(f"/proc/{pid}/smaps") as file:
            for line in file:
                parts = line.split()
                if len(parts) >= 5 and "-" in parts[0] and ":" in parts[3]:
                    start, end = (int(value, 16) for value in parts[0].split("-"))
                    ranges.append([start, end, 0])
                elif parts[0] == "Rss:" and ranges:
                    ranges[-1][2] = int(parts[1])
        with open(f"/proc/{pid}/pagemap", "rb") as pagemap:
            for start, end, rss in ranges:
                if rss == 0:
                    continue
                pagemap.seek(start // PAGE * 8)
                left = (end - start) // PAGE
                while left > 0:
                    count = min(left, 1 << 16)
                    for (entry,) in struct.iter_unpack("<Q", pagemap.read(count * 8)):
                        frame = entry & ((1 << 55) - 1)
                        if entry >> 63 and frame:
                            frames.add(frame)
                    left -= count
    except OSError:
        pass


def kind(pid):
    name = process_name(pid)
    if name.startswith("WebKitWebProces"):
        return "web"
    if name.startswith("WebKitNetworkP"):
        return "network"
    return "UI"


def thread_runtimes(pid):
    """Each thread's time on a CPU so far (ns), as the scheduler counts it."""
    runtimes = {}
    try:
        threads = os.listdir(f"/proc/{pid}/task")
    except OSError:
        return runtimes
    for thread in threads:
        try:
            with open(f"/proc/{pid}/task/{thread}/schedstat") as file:
                runtimes[thread] = int(file.read().split()[0])
        except (OSError, ValueError, IndexError):
            pass
    return runtimes


def cpu_reading(pid):
    return cpu_ticks(pid), thread_runtimes(pid)


def cpu_seconds(before, after):
    """CPU seconds a process used between two readings. Its clock ticks count every thread, the
    ended ones too, but in steps of 10 ms, which at the half percent of a core a shown window
    costs is a sixth of what 30 s come to. Its threads' own times are exact but miss a thread
    that ended in between; they are taken when they agree with the ticks to within a step."""
    step = 1 / CLOCK_TICKS
    ticks = (after[0] - before[0]) * step
    exact = sum(ns - before[1].get(thread, 0) for thread, ns in after[1].items()) / 1e9
    return exact if abs(exact - ticks) <= step else ticks


def measure(program, seconds):
    """CPU (% of one core) and PSS (MB) over the window, in all and per kind of process."""
    pids = program_pids(program)
    before = {pid: cpu_reading(pid) for pid in pids}
    start = time.monotonic()
    time.sleep(seconds)
    elapsed = time.monotonic() - start
    cpu = {}
    memory = {}
    frames = set()
    for pid in program_pids(program):
        used = cpu_seconds(before.get(pid, (0, {})), cpu_reading(pid))
        cpu[kind(pid)] = cpu.get(kind(pid), 0.0) + 100.0 * used / elapsed
        memory[kind(pid)] = memory.get(kind(pid), 0.0) + pss_kib(pid) / 1024.0
        resident_frames(pid, frames)
    return {"cpu": sum(cpu.values()), "pss": sum(memory.values()),
            "held": len(frames) * PAGE / 2**20 if frames else None, "cpu_parts": cpu,
            "pss_parts": memory, "processes": len(pids)}


def parts(figures, key, unit):
    return ", ".join(f"{name} {value:.2f}{unit}" if unit == " %" else f"{name} {value:.0f}"
                     for name, value in sorted(figures[key].items()))


def stop(process):
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(15)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait(5)


def rules_file(count):
    now = datetime.datetime.now(datetime.timezone.utc).astimezone()
    created = now.isoformat(timespec="microseconds")
    rules = []
    for index in range(count):
        rules.append({
            "id": f"rule_{1700000000000000000 + index}",
            "actions": [{"type": "close", "process_name": "morvenhalt-bench-none.exe"}],
            "condition": "timer",
            "timer_minutes": 600 + index,
            "created_at": created,
            "status": "active",
            "pause_on_activity": False,
            "enabled": True,
        })
    return json.dumps(rules, indent=2, ensure_ascii=False)


class Run:
    """One start of the program with its own folders and session bus."""

    def __init__(self, program, timers, release_after=None):
        self.program = program
        self.home = tempfile.mkdtemp(prefix="morvenhalt-bench-")
        env = dict(os.environ)
        env.update({
            "HOME": self.home,
            "APPDATA": os.path.join(self.home, "appdata"),
            "XDG_CONFIG_HOME": os.path.join(self.home, "config"),
            "XDG_DATA_HOME": os.path.join(self.home, "data"),
            "XDG_CACHE_HOME": os.path.join(self.home, "cache"),
            "NO_AT_BRIDGE": "1",
        })
        env.pop("DBUS_SESSION_BUS_ADDRESS", None)
        if release_after is not None:
            env["MORVENHALT_RELEASE_VIEW_AFTER"] = str(release_after)
        folder = os.path.join(env["APPDATA"], "Morvenhalt")
        os.makedirs(folder)
        with open(os.path.join(folder, "rules.json"), "w", encoding="utf-8") as file:
            file.write(rules_file(timers))
        self.bus, address = start_session_bus(env)
        env["DBUS_SESSION_BUS_ADDRESS"] = address
        # An XEmbed system tray, as a desktop panel has one: with no tray to go to, closing the
        # window minimises it rather than hiding it, and there would be no hidden state to measure.
        self.tray = subprocess.Popen(["trayer", "--edge", "top", "--align", "right", "--widthtype",
                                      "request", "--height", "24", "--transparent", "false"],
                                     env=env, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
        self.log = open(os.path.join(self.home, "program.log"), "w")
        self.env = env
        self.process = subprocess.Popen([program], env=env, stdout=self.log,
                                        stderr=subprocess.STDOUT)

    def show_again(self):
        """Starts a second copy, which hands over to the first: it shows its window. The seconds
        from the start of that copy to the window on the screen, or None if it never showed."""
        started = time.monotonic()
        second = subprocess.run([self.program], env=self.env, stdout=self.log,
                                stderr=subprocess.STDOUT, timeout=60, check=False)
        if second.returncode != 0 or not wait_until(lambda: window_viewable(TITLE), 60, 0.02):
            return None
        return time.monotonic() - started

    def close(self):
        stop(self.process)
        stop(self.tray)
        stop(self.bus)
        self.log.close()
        shutil.rmtree(self.home, ignore_errors=True)


def put_pointer(where, what):
    """Moves the pointer to where(width, height) of the screen; says so if xdotool cannot."""
    try:
        size = subprocess.run(["xdotool", "getdisplaygeometry"], check=True, capture_output=True,
                              text=True, timeout=10).stdout.split()
        x, y = where(int(size[0]), int(size[1]))
        subprocess.run(["xdotool", "mousemove", str(x), str(y)], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=10)
    except (OSError, subprocess.SubprocessError, ValueError, IndexError):
        print(f"the pointer could not be moved {what} (xdotool)", file=sys.stderr)


def park_pointer():
    """Moves the pointer to the screen's bottom-right corner, off every window, as when the user
    works in another program. Xvfb starts it at the screen's centre, which is over the program's
    window, and a tile under the pointer is a tile the user points at: its hover shadow fades in
    as the main view appears. Xvfb takes the move only once a window is mapped, so this follows
    the window's first showing, before the splash gives way to the main view."""
    put_pointer(lambda width, height: (width - 1, height - 1), "off the window")


def point_at_window_centre():
    """Puts the pointer where Xvfb starts it, the screen's centre: the window is centred on the
    screen, and its centre is over a tile of the rules panel."""
    put_pointer(lambda width, height: (width // 2, height // 2), "onto the window")


def measure_floor(floor, args, options):
    # A busy machine may take long to show the first window of a run: one more try.
    for _ in range(2):
        process = subprocess.Popen([floor] + args, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)
        try:
            if wait_until(lambda: window_viewable(FLOOR_TITLE), 120, 0.2):
                park_pointer()
                time.sleep(options.settle)
                return measure(floor, options.seconds)
        finally:
            stop(process)
    return None


def measure_program(options, timers, pointer_on_window=False):
    run = Run(options.program, timers)
    try:
        if not wait_until(lambda: window_viewable(TITLE), 120, 0.2):
            return None
        if pointer_on_window:
            point_at_window_centre()
        else:
            park_pointer()
        time.sleep(options.settle)
        return measure(options.program, options.seconds)
    finally:
        run.close()


def web_process_gone(program):
    return not any(kind(pid) == "web" for pid in program_pids(program))


def measure_program_states(options, timers):
    """Shown, then hidden to the tray, then after the view has been let go: one run."""
    # The program takes whole seconds only.
    release_after = math.ceil(options.settle * 2 + options.seconds + 10)
    run = Run(options.program, timers, release_after)
    results = {}
    try:
        if not wait_until(lambda: window_viewable(TITLE), 120, 0.2):
            return results
        park_pointer()
        time.sleep(options.settle)
        results["shown"] = measure(options.program, options.seconds)
        hidden_at = time.monotonic()
        if not close_window(TITLE) or not wait_until(lambda: not window_viewable(TITLE), 20):
            print("the window did not hide", file=sys.stderr)
            return results
        time.sleep(options.settle)
        results["hidden"] = measure(options.program, options.seconds)
        deadline = release_after + 120 - (time.monotonic() - hidden_at)
        if wait_until(lambda: web_process_gone(options.program), max(deadline, 1), 0.5):
            time.sleep(options.settle)
            results["released"] = measure(options.program, options.seconds)
            results["shown_again"] = run.show_again()
        else:
            print("the web view was not let go while hidden", file=sys.stderr)
    finally:
        run.close()
    return results


def row(label, figures):
    if figures is None:
        return f"| {label} | not measured | | |"
    return (f"| {label} | {figures['cpu']:.2f} % ({parts(figures, 'cpu_parts', ' %')}) | "
            f"{figures['pss']:.0f} MB ({parts(figures, 'pss_parts', '')}) | "
            + (f"{figures['held']:.0f} MB |" if figures["held"] else "n/a |"))


def ratio(a, b, key):
    if a is None or b is None or not a[key] or not b[key]:
        return "n/a"
    return f"{a[key] / b[key]:.2f} ×"


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--floor", default=os.path.join(here, "floor_page"))
    parser.add_argument("--settle", type=float, default=12)
    parser.add_argument("--seconds", type=float, default=30)
    options = parser.parse_args()
    options.program = os.path.abspath(options.program)

    floors = {}
    for label, args in (("about:blank", ["blank"]), ("one text", ["text"]),
                        ("1 tile", ["tiles", "1"]), ("10 tiles", ["tiles", "10"]),
                        ("100 tiles", ["tiles", "100"])):
        print(f"measuring the floor: {label}", flush=True)
        floors[label] = measure_floor(options.floor, args, options)
    shown = {}
    for timers in (0, 1, 100):
        print(f"measuring the program shown with {timers} running timers", flush=True)
        shown[timers] = measure_program(options, timers)
    print("measuring the program with 10 running timers: shown, hidden, let go", flush=True)
    states = measure_program_states(options, 10)
    shown[10] = states.get("shown")
    print("measuring the program shown with 10 running timers, the pointer left on a tile",
          flush=True)
    pointed = measure_program(options, 10, pointer_on_window=True)

    print()
    print(f"settle {options.settle:.0f} s, window {options.seconds:.0f} s; CPU in % of one core, "
          "PSS in MB, the sum over all processes; held: the memory the processes have resident "
          "together, each page counted once, which unlike PSS does not drop while another "
          "program on the machine maps the same libraries (needs root)")
    print()
    print("| state | CPU | PSS | held |")
    print("|---|---|---|---|")
    for label, figures in floors.items():
        print(row(f"floor: {label}", figures))
    for timers in (0, 1, 10, 100):
        print(row(f"shown, {timers} running timers", shown[timers]))
    print(row("shown, 10 running timers, the pointer resting on a tile from the start", pointed))
    print(row("hidden, 10 running timers", states.get("hidden")))
    print(row("hidden and let go, 10 running timers", states.get("released")))
    print()
    print("| goal | figure |")
    print("|---|---|")
    print(f"| shown, 10 timers, CPU ÷ 10-tile floor (at most 1.5 ×) | "
          f"{ratio(shown[10], floors['10 tiles'], 'cpu')} |")
    print(f"| shown, 100 timers, CPU ÷ 100-tile floor (at most 2 ×) | "
          f"{ratio(shown[100], floors['100 tiles'], 'cpu')} |")
    print(f"| shown, 1 timer, CPU ÷ one-text floor | {ratio(shown[1], floors['one text'], 'cpu')} |")
    print(f"| shown, no timer, CPU ÷ about:blank floor | "
          f"{ratio(shown[0], floors['about:blank'], 'cpu')} |")
    hidden = states.get("hidden")
    print("| hidden, 10 timers, CPU (at most 0.15 %) | "
          + (f"{hidden['cpu']:.2f} %" if hidden else "n/a") + " |")
    print(f"| let go, PSS ÷ about:blank floor (at most 0.3 ×) | "
          f"{ratio(states.get('released'), floors['about:blank'], 'pss')} |")
    again = states.get("shown_again")
    print("| let go, then a second start: seconds to the window on the screen (the page loaded) | "
          + (f"{again:.2f} s" if again is not None else "n/a") + " |")
    print(f"| let go, held ÷ about:blank floor's held (at most 0.3 ×) | "
          f"{ratio(states.get('released'), floors['about:blank'], 'held')} |")
    print(f"| shown, 10 timers, held ÷ 10-tile floor's held (at most 1.1 ×) | "
          f"{ratio(shown[10], floors['10 tiles'], 'held')} |")
    print(f"| shown, 10 timers, PSS ÷ 10-tile floor (at most 1.1 ×) | "
          f"{ratio(shown[10], floors['10 tiles'], 'pss')} |")
    return 0


if __name__ == "__main__":
    try:
        main()
    except Exception as error:  # a report, never a failure
        print(f"the benchmark stopped early: {error!r}", file=sys.stderr)
    sys.exit(0)
