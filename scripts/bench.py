#!/usr/bin/python3
"""Measures the configurator as a user feels it; called by scripts/bench.

Prints one Markdown table: each row the median over several runs with the
spread (lowest to highest), what it is compared with (the fixed pauses the
protocol must contain, or a peer program measured in the same run), the
ratio and the target. Needs an X display (scripts/bench starts Xvfb).
"""

import argparse
import json
import os
import queue
import re
import select
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

# Fixed pauses of the protocol, in ms: arrival 500, port choice 100,
# identification 800 + 150, list read 50.
PAUSE_IDENTIFY = 800 + 150
PAUSE_LIST = PAUSE_IDENTIFY + 50
PAUSE_PLUG = 500 + 100 + PAUSE_LIST
# A receiver of a series, from its arrival to its record: arrival, port
# choice, identification, the list read and kept, the checked write's own
# read (50), the read-back after its 300 ms settling pause (300 + 50); the
# date is sent without a pause.
PAUSE_SERIES = PAUSE_PLUG + 50 + 300 + 50

TICK_NS = 1e9 / os.sysconf("SC_CLK_TCK")


def say(text):
    print(text, file=sys.stderr, flush=True)


def now_ms():
    return time.clock_gettime(time.CLOCK_MONOTONIC) * 1e3


class Row:
    def __init__(self, name, unit, samples, against=None, against_text="", target="",
                 note="", mean=False):
        self.name, self.unit, self.samples = name, unit, samples
        self.against, self.against_text = against, against_text
        self.target, self.note = target, note
        # Rates over equal slices of one window: their mean is the whole
        # window's rate, and a single busy slice is not hidden.
        self.mean = mean

    def cells(self):
        if not self.samples:
            return [self.name, self.note or "not measured", "", "", "", self.target]
        med = statistics.fmean(self.samples) if self.mean else statistics.median(self.samples)
        spread = f"{fmt(min(self.samples))}–{fmt(max(self.samples))}"
        ratio = ""
        if self.against:
            ratio = f"{med / self.against:.3f}"
        value = f"{fmt(med)} {self.unit}"
        if self.note:
            value += f" ({self.note})"
        return [self.name, value, f"{spread} ({len(self.samples)})", self.against_text, ratio,
                self.target]


def fmt(v):
    if v >= 100:
        return f"{v:.0f}"
    if v >= 10:
        return f"{v:.1f}"
    if v >= 0.1:
        return f"{v:.2f}"
    return f"{v:.3f}"


def table(rows):
    head = ["Measure", "Median", "Spread (runs)", "Compared with", "Ratio", "Target"]
    lines = ["| " + " | ".join(head) + " |", "|" + "---|" * len(head)]
    for r in rows:
        lines.append("| " + " | ".join(r.cells()) + " |")
    return "\n".join(lines)


# --- processes ---------------------------------------------------------------

class Lines:
    """Reads a pipe in a thread; every line with the monotonic time it came."""

    def __init__(self, pipe):
        self.q = queue.Queue()
        self.all = []
        threading.Thread(target=self._run, args=(pipe,), daemon=True).start()

    def _run(self, pipe):
        for raw in iter(pipe.readline, b""):
            line = raw.decode("utf-8", "replace").rstrip("\n")
            self.q.put((now_ms(), line))

    def wait_for(self, pattern, timeout):
        """The first line matching pattern (a regex) within timeout seconds."""
        end = time.monotonic() + timeout
        rx = re.compile(pattern)
        while True:
            left = end - time.monotonic()
            if left <= 0:
                raise TimeoutError(f"no line matching {pattern!r} within {timeout} s; "
                                   f"last lines: {self.all[-8:]}")
            try:
                t, line = self.q.get(timeout=left)
            except queue.Empty:
                continue
            self.all.append(line)
            m = rx.search(line)
            if m:
                return t, m


def descendants(pid):
    out = []
    try:
        with open(f"/proc/{pid}/task/{pid}/children") as f:
            kids = [int(x) for x in f.read().split()]
    except OSError:
        return out
    for k in kids:
        out.append(k)
        out.extend(descendants(k))
    return out


def find_process(root, comm, timeout=10):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        for p in [root] + descendants(root):
            try:
                with open(f"/proc/{p}/comm") as f:
                    if f.read().strip() == comm[:15]:
                        return p
            except OSError:
                pass
        time.sleep(0.05)
    raise TimeoutError(f"no process {comm} under {root}")


def thread_counters(pid):
    """{thread id: (run time in ns, context switches)} of the process's threads."""
    out = {}
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/schedstat") as f:
                run_ns = int(f.read().split()[0])
            switches = 0
            with open(f"/proc/{pid}/task/{tid}/status") as f:
                for line in f:
                    if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")):
                        switches += int(line.split()[1])
            out[tid] = (run_ns, switches)
        except OSError:
            pass  # a thread that ended meanwhile
    return out


def counter_delta(before, after):
    """Run time and switches between two samples; a thread that started
    meanwhile counts whole, one that ended counts no more."""
    run, sw = 0, 0
    for tid, (r, s) in after.items():
        r0, s0 = before.get(tid, (0, 0))
        run += r - r0
        sw += s - s0
    return run, sw


def rss_mb(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    return 0.0


def stop(proc, timeout=10):
    if proc.poll() is None:
        proc.send_signal(signal.SIGTERM)
        try:
            proc.wait(timeout)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


class Bench:
    def __init__(self, args):
        self.args = args
        self.bin = os.path.abspath(os.path.join(args.build, "bin"))
        self.tmp = tempfile.mkdtemp(prefix="qvbench.")
        home = os.path.join(self.tmp, "home")
        os.makedirs(home)
        # The user's settings and lists stay untouched; the single-instance
        # socket goes here too.
        self.env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"),
                        XDG_DATA_HOME=os.path.join(home, ".local/share"),
                        XDG_CACHE_HOME=os.path.join(home, ".cache"), TMPDIR=self.tmp,
                        QT_LOGGING_RULES="qv.timing.debug=true", QT_ACCESSIBILITY="0",
                        NO_AT_BRIDGE="1")
        self.env.pop("QT_QPA_PLATFORM", None)
        self.list255 = os.path.join(self.tmp, "list255.json")
        with open(self.list255, "w", encoding="utf-8") as f:
            json.dump([{"Name": f"Zimmer {i + 1} Küche"[:15],
                        "ID": f"{i:010X}:{i:04X}:{255 - i:04X}:{i & 0xFF:02X}"}
                       for i in range(255)], f)

    def cleanup(self):
        shutil.rmtree(self.tmp, ignore_errors=True)

    def exe(self, name):
        return os.path.join(self.bin, name)

    # --- plug to page ---------------------------------------------------------

    def start_plugged(self, plug_args, base):
        """The configurator inside a umockdev testbed run by the simulator."""
        control = os.path.join(self.tmp, f"plug{base}.sock")
        cmd = [self.exe("qvmobil-sim")] + plug_args + [
            "--control", control, "--tty-base", str(base), "--", self.exe("qvmobil-configurator")]
        proc = subprocess.Popen(cmd, env=self.env, stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        return proc, Lines(proc.stderr), control

    @staticmethod
    def control(path, line, timeout=10):
        end = time.monotonic() + timeout
        while True:
            try:
                s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                s.connect(path)
                break
            except OSError:
                s.close()
                if time.monotonic() > end:
                    raise
                time.sleep(0.05)
        with s:
            s.sendall((line + "\n").encode())
            s.settimeout(timeout)
            answer = b""
            while not re.search(rb"^(OK|ERROR)[^\n]*\n", answer, re.M):
                chunk = s.recv(4096)
                if not chunk:
                    break
                answer += chunk
        text = answer.decode()
        if "ERROR" in text:
            raise RuntimeError(f"{line}: {text.strip()}")
        return text

    def plug_to_page(self, runs):
        base = self.args.tty_base
        proc, lines, control = self.start_plugged(["--plug", "none"], base)
        samples = []
        try:
            # Past the start-up search (3.5 s), so the plug meets an idle program.
            time.sleep(4.5)
            for i in range(runs):
                self.control(control, f"plug qb5 --list {self.list255}")
                _, m0 = lines.wait_for(r"qv\.timing: usb-add ([\d.]+)$", 10)
                _, m1 = lines.wait_for(r"qv\.timing: grid-filled (\d+) ([\d.]+)", 15)
                if m1.group(1) != "255":
                    raise RuntimeError(f"the grid got {m1.group(1)} rows, not 255")
                samples.append(float(m1.group(2)) - float(m0.group(1)))
                self.control(control, "unplug qb5")
                # The removal pause (800 ms) and the search that follows it.
                lines.wait_for(r"qv\.timing: usb-remove handled", 15)
                time.sleep(0.5)
        finally:
            stop(proc)
        return Row("Plug to page (QB5, 255 transmitters)", "ms", samples, PAUSE_PLUG,
                   f"fixed pauses {PAUSE_PLUG} ms", "≤ 1.05")

    # --- command-line tool ------------------------------------------------------

    def cli(self, runs):
        sim = subprocess.Popen([self.exe("qvmobil-sim"), "--model", "qb5", "--list", self.list255],
                               env=self.env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        rows = []
        try:
            port = sim.stdout.readline().decode().split()[1]
            for label, argv, pause in (
                    ("qvmobil-cli identify", ["identify"], PAUSE_IDENTIFY),
                    ("qvmobil-cli list read (255)", ["list", "read", "-o",
                                                     os.path.join(self.tmp, "read.json")],
                     PAUSE_LIST)):
                wall, cpu = [], []
                for _ in range(runs):
                    t0 = now_ms()
                    p = subprocess.Popen([self.exe("qvmobil-cli"), "--port", port] + argv,
                                         env=self.env, stdout=subprocess.DEVNULL)
                    _, status, usage = os.wait4(p.pid, 0)
                    t1 = now_ms()
                    p.returncode = os.waitstatus_to_exitcode(status)
                    if p.returncode != 0:
                        raise RuntimeError(f"{label} failed with status {p.returncode}")
                    wall.append(t1 - t0)
                    cpu.append(100 * (usage.ru_utime + usage.ru_stime) * 1e3 / (t1 - t0))
                rows.append(Row(label, "ms", wall, pause, f"fixed pauses {pause} ms", "≤ 1.05"))
                rows.append(Row(f"{label}: processor / wall", "%", cpu, None, "", "< 5 %"))
        finally:
            stop(sim)
        return rows

    # --- series ----------------------------------------------------------------------

    def series(self, runs):
        """Receivers one after another under qvmobil-cli series: from each USB add
        event to its record (list of 255 written, read back, date set)."""
        base = self.args.tty_base + 20
        control = os.path.join(self.tmp, f"series{base}.sock")
        list_file = self.list_file_255()
        cmd = [self.exe("qvmobil-sim"), "--plug", "none", "--control", control,
               "--tty-base", str(base), "--", self.exe("qvmobil-cli"), "series", "--list",
               list_file, "--time", "--count", str(runs)]
        proc = subprocess.Popen(cmd, env=self.env, stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        lines = Lines(proc.stderr)
        samples = []
        try:
            lines.wait_for(r"Plug in the next receiver", 20)
            # Each starts with one transmitter of its own; unplugged 500 ms
            # after the tool has done with it, the next plugged 300 ms later.
            self.control(control, "series qb5 %d --hold 500" % runs)
            for i in range(runs):
                _, m0 = lines.wait_for(r"qv\.timing: usb-add ([\d.]+)$", 30)
                _, m1 = lines.wait_for(r"qv\.timing: series-receiver (\d+) ([\d.]+)", 30)
                samples.append(float(m1.group(2)) - float(m0.group(1)))
            proc.wait(timeout=30)
            if proc.returncode != 0:
                raise RuntimeError(f"the series ended with status {proc.returncode}")
        finally:
            stop(proc)
        return Row("Series: one receiver (255, read back, date)", "ms", samples, PAUSE_SERIES,
                   f"fixed pauses {PAUSE_SERIES} ms", "≤ 1.05")

    def list_file_255(self):
        """The 255 transmitters as the configurator's own list file, which the
        tool takes."""
        list_file = os.path.join(self.tmp, "list255file.json")
        with open(list_file, "w", encoding="utf-8") as f:
            with open(self.list255, encoding="utf-8") as src:
                json.dump({"Info": "", "DateTime": "", "Transmitters": json.load(src)}, f)
        return list_file

    # --- series on a hub -------------------------------------------------------------

    HUB_SIZES = (1, 4, 8)

    def hub_once(self, k, base, list_file):
        """One run: k receivers plugged at once on a hub while qvmobil-cli series
        waits for k. Returns ms from the first USB add event to the last record
        and the tool's processor time over that window in % of a core per
        receiver. Raises TimeoutError when the records do not all come within
        the run's deadline."""
        control = os.path.join(self.tmp, f"hub{base}.sock")
        cmd = [self.exe("qvmobil-sim"), "--plug", "none", "--control", control,
               "--tty-base", str(base), "--", self.exe("qvmobil-cli"), "series", "--list",
               list_file, "--time", "--count", str(k)]
        proc = subprocess.Popen(cmd, env=self.env, stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        lines = Lines(proc.stderr)
        # The tool's counters, sampled now and then: it ends right after its
        # last record, so the last sample stands in when it is gone.
        latest = {}
        sampling = threading.Event()

        def sample(pid):
            while not sampling.is_set():
                try:
                    latest["counters"] = thread_counters(pid)
                except OSError:
                    return
                sampling.wait(0.05)

        deadline_s = 20 + 5 * k
        try:
            lines.wait_for(r"Plug in the next receiver", 20)
            cli = find_process(proc.pid, "qvmobil-cli")
            threading.Thread(target=sample, args=(cli,), daemon=True).start()
            self.control(control, f"series qb5 {k} --hub {k}")
            end = time.monotonic() + deadline_s
            _, m0 = lines.wait_for(r"qv\.timing: usb-add ([\d.]+)$", deadline_s)
            c0 = thread_counters(cli)
            done, m1 = 0, None
            while done < k:
                try:
                    _, m1 = lines.wait_for(r"qv\.timing: series-receiver (\d+) ([\d.]+)",
                                           max(0.0, end - time.monotonic()))
                except TimeoutError:
                    raise TimeoutError(f"did not finish: {done} of {k} records within "
                                       f"{deadline_s} s") from None
                done += 1
            try:
                c1 = thread_counters(cli)
            except OSError:
                c1 = latest["counters"]
            wall = float(m1.group(2)) - float(m0.group(1))
            run_ns, _ = counter_delta(c0, c1)
            cpu = 100 * run_ns / 1e6 / wall / k
            proc.wait(timeout=30)
            if proc.returncode != 0:
                raise RuntimeError(f"the series ended with status {proc.returncode}")
            return wall, cpu
        finally:
            sampling.set()
            stop(proc)

    def series_hub(self, runs):
        """K receivers plugged at once on one hub (K = 1, 4, 8), 255 transmitters
        each, read back, date: from the first USB add event to the last record,
        against the time of one; and the processor per receiver. A run that does
        not finish by its deadline is reported, not waited for."""
        base = self.args.tty_base + 60
        list_file = self.list_file_255()
        rows, one = [], None
        for k in self.HUB_SIZES:
            walls, cpus, note = [], [], ""
            for _ in range(runs):
                try:
                    wall, cpu = self.hub_once(k, base, list_file)
                except (TimeoutError, RuntimeError) as e:
                    note = str(e)
                    say(f"series-hub {k}: {note}")
                    break  # the next runs would not finish either
                walls.append(wall)
                cpus.append(cpu)
            if note:
                walls, cpus = [], []
            name = f"Series on a hub: {k} at once (255, read back, date)"
            if k == 1:
                rows.append(Row(name, "ms", walls, PAUSE_SERIES,
                                f"fixed pauses {PAUSE_SERIES} ms", "≤ 1.05", note=note))
                one = statistics.median(walls) if walls else None
            else:
                rows.append(Row(name, "ms", walls, one,
                                "1 at once" + (f" {fmt(one)} ms" if one else " (not measured)"),
                                "≤ 1.2", note=note))
            rows.append(Row(f"Series on a hub: {k} at once: processor per receiver", "%", cpus,
                            None, "", "< 10 %", note=note))
        return rows

    # --- start-up and memory ------------------------------------------------------

    def start_once(self, argv, title):
        """ms from the start of the process to its main window on the screen, and
        its resident memory a while later."""
        xev = subprocess.Popen(["stdbuf", "-oL", "xev", "-root", "-event", "substructure"],
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=self.env)
        lines = Lines(xev.stdout)
        time.sleep(0.3)  # xev is listening
        t0 = now_ms()
        proc = subprocess.Popen(argv, env=self.env, stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            rx = re.compile(title)
            while True:
                t, m = lines.wait_for(r"MapNotify event.*|window (0x[0-9a-f]+)", 20)
                if not m.group(0).startswith("MapNotify"):
                    continue
                _, w = lines.wait_for(r"window (0x[0-9a-f]+)", 5)
                name = subprocess.run(["xprop", "-id", w.group(1), "WM_NAME"],
                                      capture_output=True, text=True).stdout
                if rx.search(name):
                    shown = t - t0
                    break
            time.sleep(max(0.0, 3.0 - (now_ms() - t0) / 1e3))
            rss = rss_mb(proc.pid)
        finally:
            stop(proc)
            stop(xev)
        return shown, rss

    def startup(self, runs):
        ours = ([self.exe("qvmobil-configurator")], r'"Quorvan Mobil Configurator \(')
        peer = (["cutecom"], r'"CuteCom')
        have_peer = shutil.which("cutecom") is not None
        times = {"ours": [], "peer": []}
        mem = {"ours": [], "peer": []}
        # One start of each first, so both meet warm caches; then in turns.
        self.start_once(*ours)
        if have_peer:
            self.start_once(*peer)
        for _ in range(runs):
            for key, (argv, title) in (("ours", ours), ("peer", peer)):
                if key == "peer" and not have_peer:
                    continue
                t, r = self.start_once(argv, title)
                times[key].append(t)
                mem[key].append(r)
        pt = statistics.median(times["peer"]) if times["peer"] else None
        pm = statistics.median(mem["peer"]) if mem["peer"] else None
        return [
            Row("Start-up to the main window", "ms", times["ours"], pt,
                f"CuteCom {fmt(pt)} ms" if pt else "CuteCom not installed", "< CuteCom"),
            Row("Resident memory 3 s after start", "MB", mem["ours"], pm,
                f"CuteCom {fmt(pm)} MB" if pm else "CuteCom not installed", "< CuteCom"),
        ]

    # --- idle -----------------------------------------------------------------------

    def sample_idle(self, pid, seconds, slices):
        """Processor share (% of a core) and wake-ups a second, per slice."""
        cpu, wakeups = [], []
        step = seconds / slices
        c0 = thread_counters(pid)
        t0 = now_ms()
        for _ in range(slices):
            time.sleep(step)
            c1 = thread_counters(pid)
            t1 = now_ms()
            run, sw = counter_delta(c0, c1)
            cpu.append(100 * run / 1e6 / (t1 - t0))
            wakeups.append(sw * 1e3 / (t1 - t0))
            c0, t0 = c1, t1
        return cpu, wakeups

    def idle(self, seconds):
        slices = 6
        rows = []
        # No device.
        proc = subprocess.Popen([self.exe("qvmobil-configurator")], env=self.env,
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
        try:
            time.sleep(7)  # past the splash (4 s) and the start-up search (3.5 s)
            cpu, wake = self.sample_idle(proc.pid, seconds, slices)
        finally:
            stop(proc)
        rows.append(Row(f"Idle, no device: processor ({seconds} s)", "% of a core", cpu,
                        None, "", "< 0.05 %", mean=True))
        rows.append(Row(f"Idle, no device: wake-ups ({seconds} s)", "/s", wake, None, "", "≤ 1",
                        mean=True))
        # A receiver with 255 transmitters, its page shown, nothing happening.
        proc, lines, _ = self.start_plugged(["--plug", "qb5", "--list", self.list255],
                                            self.args.tty_base)
        try:
            lines.wait_for(r"qv\.timing: grid-filled 255", 20)
            pid = find_process(proc.pid, "qvmobil-configurator")
            time.sleep(5)  # past the splash
            cpu, wake = self.sample_idle(pid, seconds, slices)
        finally:
            stop(proc)
        rows.append(Row(f"Idle, receiver shown: processor ({seconds} s)", "% of a core", cpu,
                        None, "", "< 0.05 %", mean=True))
        rows.append(Row(f"Idle, receiver shown: wake-ups ({seconds} s)", "/s", wake, None, "",
                        "≤ 1", mean=True))
        return rows

    # --- grid fill and list file ------------------------------------------------------

    def fill(self, runs):
        exe = self.exe("qvbench-fill")
        rows = []
        env = dict(self.env, QT_QPA_PLATFORM="offscreen")
        for fn, label in (("receiverGrid", "Receiver grid: fill 255 entries"),
                          ("receiverGridPainted", "Receiver grid: fill 255 entries and paint")):
            samples = []
            for _ in range(runs):
                out = subprocess.run([exe, fn, "-minimumtotal", "200"], env=env,
                                     capture_output=True, text=True, check=True).stdout
                m = re.search(r"([\d.]+) msecs per iteration", out)
                samples.append(float(m.group(1)))
            rows.append(Row(label, "ms", samples, None, "", "< 50 ms"))
        if shutil.which("valgrind") and not self.args.quick:
            out = subprocess.run([exe, "receiverGrid", "-callgrind"], env=env,
                                 capture_output=True, text=True).stdout
            m = re.search(r"([\d,]+) instruction reads per iteration", out)
            if m:
                rows.append(Row("Receiver grid: fill 255 entries, instructions (callgrind)",
                                "M", [int(m.group(1).replace(",", "")) / 1e6], None, "",
                                "the same under any load"))
        exe = self.exe("qvbench-listfile")
        for fn, label in (("editorGrid", "List editor grid: fill 255 entries"),
                          ("saveTenThousand", "List file: save 10,000 entries"),
                          ("loadTenThousand", "List file: load 10,000 entries")):
            samples = []
            for _ in range(runs):
                out = subprocess.run([exe, fn, "-minimumtotal", "200"], env=env,
                                     capture_output=True, text=True).stdout
                m = re.search(r"([\d.]+) msecs per iteration", out)
                if not m:
                    raise RuntimeError(f"{exe} {fn} failed:\n{out}")
                samples.append(float(m.group(1)))
            rows.append(Row(label, "ms", samples, None, "", "< 50 ms"))
        return rows


def load_text():
    with open("/proc/loadavg") as f:
        load = f.read().split()[:3]
    return f"load average {' '.join(load)} on {os.cpu_count()} cores"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build")
    ap.add_argument("--quick", action="store_true")
    ap.add_argument("--note", default="", help="how the run was prioritised")
    ap.add_argument("--runs", type=int)
    ap.add_argument("--only", default="plug,cli,series,series-hub,startup,idle,fill")
    ap.add_argument("--tty-base", type=int,
                    default=int(os.environ.get("QV_BENCH_TTY_BASE", "300")))
    args = ap.parse_args()
    runs = args.runs or (3 if args.quick else 7)
    idle_s = 10 if args.quick else 30
    only = set(args.only.split(","))
    b = Bench(args)
    rows = []
    say(f"before: {load_text()}")
    try:
        if "plug" in only:
            say("plug to page ...")
            rows.append(b.plug_to_page(runs))
        if "cli" in only:
            say("command-line tool ...")
            rows += b.cli(runs)
        if "series" in only:
            say("series ...")
            rows.append(b.series(runs))
        if "series-hub" in only:
            say("series on a hub ...")
            rows += b.series_hub(runs)
        if "startup" in only:
            say("start-up and memory ...")
            rows += b.startup(runs)
        if "idle" in only:
            say(f"idle, {idle_s} s twice ...")
            rows += b.idle(idle_s)
        if "fill" in only:
            say("grid fill ...")
            rows += b.fill(runs)
    finally:
        b.cleanup()
    say(f"after: {load_text()}")
    print(table(rows))
    print()
    print(f"Median and spread (lowest–highest) over {runs} runs; the idle rows show the mean "
          f"over {idle_s} s and the spread over its 6 slices. At the end: {load_text()}"
          + (f"; run at {args.note}." if args.note else "."))


if __name__ == "__main__":
    main()
