#!/usr/bin/env python3
"""What the account-page scripts cost the engine without the program around
them: MiniBrowser loads the fake messaging page of the tests from a loopback
HTTP server, with the given files of page-scripts/ (or other paths) joined into one script at
the start of its head (written in ASCII, as the program hands them over, and
after a line that names the page's own origin as the messaging service's, so
that the scripts run there). There is no native side: calls to it fail. The
anonymous PSS of the web process is read once the page has loaded and
|settle| seconds have passed, for every set in turn, |runs| times, and the
median printed beside the bare page's.

    page_scripts_floor.py [--runs N] [--settle S] NAME=FILE,FILE,... ...

Run it inside a desktop session (scripts/with-session.sh). NAME=none (no
files) is the bare page; "start" stands for the scripts the program joins at
document start (read from src/windows/account_views.h).
"""

import argparse
import http.server
import os
import re
import shutil
import signal
import statistics
import subprocess
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PAGE_DIR = os.path.join(ROOT, "tests", "fixtures", "messaging-page")
MINIBROWSER = "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser"


def document_start_scripts():
    with open(os.path.join(ROOT, "src", "windows", "account_views.h"), encoding="utf-8") as f:
        text = f.read()
    block = re.search(r"kAccountPageScripts = \{(.*?)\};", text, re.S).group(1)
    return re.findall(r'"([^"]+\.js)"', block)


def ascii_script(text):
    out = []
    for ch in text:
        cp = ord(ch)
        if cp < 0x80:
            out.append(ch)
        elif cp <= 0xFFFF:
            out.append("\\u%04x" % cp)
        else:
            v = cp - 0x10000
            out.append("\\u%04x\\u%04x" % (0xD800 + (v >> 10), 0xDC00 + (v & 0x3FF)))
    return "".join(out)


def page_with(files, folder):
    shutil.copytree(PAGE_DIR, folder)
    parts = ["window.__ombrelinMessagingHosts={webOrigin:location.origin};"]
    for name in files:
        with open(os.path.join(ROOT, "page-scripts", name), encoding="utf-8") as f:  # a path: as it is
            parts.append(f.read())
    with open(os.path.join(folder, "joined.js"), "w", encoding="ascii") as f:
        f.write(ascii_script("\n".join(parts)))
    index = os.path.join(folder, "index.html")
    with open(index, encoding="utf-8") as f:
        html = f.read()
    loaded = "<script>addEventListener('load', () => fetch('/loaded'));</script>"
    head = '<head>\n<script src="joined.js"></script>' if files else "<head>"
    with open(index, "w", encoding="utf-8") as f:
        f.write(html.replace("<head>", head, 1).replace("</body>", loaded + "</body>", 1))


class Server:
    def __init__(self, folder):
        self.loaded = threading.Event()
        outer = self

        class Handler(http.server.SimpleHTTPRequestHandler):
            def __init__(self, *a, **kw):
                super().__init__(*a, directory=folder, **kw)

            def do_GET(self):
                if self.path == "/loaded":
                    outer.loaded.set()
                    self.send_response(204)
                    self.end_headers()
                    return
                super().do_GET()

            def log_message(self, *a):
                pass

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.port = self.httpd.server_address[1]
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()


def children(pid):
    out = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                fields = f.read().rsplit(")", 1)[1].split()
            if int(fields[1]) == pid:
                out.append(int(entry))
        except OSError:
            continue
    return out


def tree(pid):
    out = [pid]
    for child in children(pid):
        out += tree(child)
    return out


def anon_pss_kb(pid):
    try:
        with open("/proc/%d/smaps_rollup" % pid) as f:
            for line in f:
                if line.startswith("Pss_Anon:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def comm(pid):
    try:
        with open("/proc/%d/comm" % pid) as f:
            return f.read().strip()
    except OSError:
        return ""


def measure(folder, settle, home):
    server = Server(folder)
    env = dict(os.environ, HOME=home, XDG_DATA_HOME=os.path.join(home, "data"),
               XDG_CACHE_HOME=os.path.join(home, "cache"))
    proc = subprocess.Popen([MINIBROWSER, "http://127.0.0.1:%d/" % server.port], env=env,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        if not server.loaded.wait(60):
            return None
        time.sleep(settle)
        web = [p for p in tree(proc.pid) if comm(p).startswith("WebKitWebProc")]
        return sum(anon_pss_kb(p) for p in web) / 1024.0
    finally:
        proc.send_signal(signal.SIGTERM)
        try:
            proc.wait(10)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
        server.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--settle", type=float, default=8.0)
    parser.add_argument("sets", nargs="+")
    args = parser.parse_args()
    sets = []
    for item in args.sets:
        name, _, files = item.partition("=")
        names = []
        for f in filter(None, files.split(",")):
            names += document_start_scripts() if f == "start" else [f]
        sets.append((name, [] if files == "none" else names))
    with tempfile.TemporaryDirectory(prefix="vb-floor.") as tmp:
        folders = []
        for i, (_, files) in enumerate(sets):
            folder = os.path.join(tmp, "page%d" % i)
            page_with(files, folder)
            folders.append(folder)
        figures = [[] for _ in sets]
        for run in range(args.runs):
            for i, folder in enumerate(folders):
                home = os.path.join(tmp, "home%d-%d" % (run, i))
                os.makedirs(home)
                mb = measure(folder, args.settle, home)
                if mb is not None:
                    figures[i].append(mb)
        base = statistics.median(figures[0]) if figures[0] else None
        for (name, files), got in zip(sets, figures):
            if not got:
                print("%-24s no load" % name)
                continue
            med = statistics.median(got)
            over = "" if base is None or got is figures[0] else "  %+.1f MB" % (med - base)
            print("%-24s %6.1f MB  (%s)%s  [%d files]" % (name, med, ", ".join("%.1f" % g for g in got), over,
                                                          len(files)))


if __name__ == "__main__":
    main()
