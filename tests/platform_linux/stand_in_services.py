#!/usr/bin/python3
"""Stand-ins for the system services the program talks to over D-Bus, for tests.

    stand_in_services.py start FOLDER   two private buses, one taking the system bus's part, with
                                        python3-dbusmock's logind on the one and its notification
                                        daemon on the other; returns once both answer
    stand_in_services.py stop FOLDER    ends what start started

The buses listen on FOLDER/system_bus and FOLDER/session_bus. Nothing here reaches the real system
bus: every process started gets exactly the private addresses.
"""

import os
import signal
import subprocess
import sys
import time

import dbus

DEADLINE_SECONDS = 60
MOCKS = [
    # (template, bus, name it takes)
    ("logind", "system", "org.freedesktop.login1"),
    ("notification_daemon", "session", "org.freedesktop.Notifications"),
]


def address(folder, bus):
    return "unix:path=" + os.path.join(folder, bus + "_bus")


def wait_for(what, condition):
    deadline = time.monotonic() + DEADLINE_SECONDS
    while not condition():
        if time.monotonic() > deadline:
            sys.exit(f"never saw {what} within {DEADLINE_SECONDS} s")
        time.sleep(0.05)


def name_owned(bus_address, name):
    try:
        connection = dbus.bus.BusConnection(bus_address)
        try:
            return connection.name_has_owner(name)
        finally:
            connection.close()
    except dbus.exceptions.DBusException:
        return False


def ours(folder, pid):
    """Whether the process is one this script started for this folder (a pid may be reused)."""
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as cmdline:
            return os.path.abspath(folder).encode() in cmdline.read()
    except OSError:
        return False


def stop(folder):
    pid_file = os.path.join(folder, "pids")
    if not os.path.exists(pid_file):
        return
    with open(pid_file) as pids:
        started = [int(line) for line in pids if line.strip()]
    # The mocks first, then the buses they are on.
    for pid in reversed(started):
        if ours(folder, pid):
            os.kill(pid, signal.SIGTERM)
    deadline = time.monotonic() + DEADLINE_SECONDS
    for pid in started:
        while ours(folder, pid) and time.monotonic() < deadline:
            time.sleep(0.05)
        if ours(folder, pid):
            os.kill(pid, signal.SIGKILL)
    os.remove(pid_file)


def start(folder):
    folder = os.path.abspath(folder)
    os.makedirs(folder, exist_ok=True)
    stop(folder)  # what an interrupted run may have left
    environment = dict(os.environ)
    for bus in ("system", "session"):
        socket = os.path.join(folder, bus + "_bus")
        if os.path.exists(socket):
            os.remove(socket)
        environment[f"DBUS_{bus.upper()}_BUS_ADDRESS"] = address(folder, bus)
    pids = []

    def launch(argv, log_name):
        log = open(os.path.join(folder, log_name), "wb")
        process = subprocess.Popen(argv, env=environment, stdin=subprocess.DEVNULL, stdout=log,
                                   stderr=subprocess.STDOUT, start_new_session=True)
        pids.append(process.pid)
        with open(os.path.join(folder, "pids"), "a") as pid_file:
            pid_file.write(f"{process.pid}\n")

    for bus in ("system", "session"):
        # A session bus's configuration: anyone of ours may own any name, no activation.
        launch(["dbus-daemon", "--session", "--nofork", "--nopidfile",
                "--address=" + address(folder, bus)], bus + "_bus.log")
    for bus in ("system", "session"):
        wait_for(f"the private {bus} bus answering",
                 lambda: name_owned(address(folder, bus), "org.freedesktop.DBus"))
    for template, bus, name in MOCKS:
        argv = [sys.executable, "-m", "dbusmock", "--template", template]
        if bus == "system":
            argv.append("--system")
        # The call log is kept in the folder, which also marks the process as ours for stop.
        launch(argv + ["--logfile", os.path.join(folder, template + ".calls")], template + ".log")
    for template, bus, name in MOCKS:
        wait_for(f"{name} owned on the private {bus} bus",
                 lambda: name_owned(address(folder, bus), name))


def main():
    if len(sys.argv) != 3 or sys.argv[1] not in ("start", "stop"):
        sys.exit(__doc__)
    (start if sys.argv[1] == "start" else stop)(sys.argv[2])


if __name__ == "__main__":
    main()
