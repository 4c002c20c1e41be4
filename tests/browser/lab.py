"""The browser suite's lab: a real Moorlet, an HTTPS test site and a headless
Chromium, all inside network, mount and PID namespaces of the suite's own.

The suite's entry point re-runs itself under unshare(1) (see
run_in_namespaces); everything below then runs inside, where the only
network is loopback: Moorlet on localhost, the test site at the public test
address SITE_ADDRESS (added to lo, so that Moorlet's fetcher, which refuses
loopback and private addresses, may fetch it), and Chromium with its name
resolution mapped to nothing but localhost. Nothing the lab starts can reach
the machine's interfaces. The PID namespace ends every process the lab
started when the suite ends, however it ends; the network and mount
namespaces die with it, and so does /tmp, a tmpfs of the namespace's own
that holds the lab's files (a checkout under /tmp stays in sight: see
private_tmp).

Certificates: a throwaway CA signs the test site's certificate. Moorlet's
fetcher checks certificates against the system bundle, so the CA is bind
mounted over that file inside the private mount namespace. Chromium reads
NSS instead; it ignores certificate errors for the site's key only
(--ignore-certificate-errors-spki-list).
"""

import base64
import ctypes
import hashlib
import html
import http.server
import importlib.util
import os
import re
import shutil
import signal
import ssl
import subprocess
import sys
import tempfile
import threading
import time

SITE_ADDRESS = "203.0.113.5"
SITE = "https://" + SITE_ADDRESS
INSIDE_MARKER = "MOORLET_BROWSER_NAMESPACES"
SKIP = 77  # ctest's SKIP_RETURN_CODE for this suite
PR_SET_PDEATHSIG = 1  # prctl(2)
MS_BIND, MS_REC = 0x1000, 0x4000  # mount(2)

# The checkout this file belongs to (tests/browser/lab.py).
CHECKOUT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

CHROMIUM = "/usr/lib/chromium/chromium"  # the browser itself, not Debian's wrapper script
CHROMEDRIVER = "/usr/bin/chromedriver"
CA_BUNDLE = "/etc/ssl/certs/ca-certificates.crt"

# Moorlet's fetcher says who it is; the test site's "members" pages refuse it
# as sites that block automated access do.
MOORLET_AGENT = "Moorlet/"

PAGE_LOAD_SECONDS = 30


def why_not_runnable():
    """None when a browser can run here, else the reason it cannot."""
    if os.geteuid() != 0:
        return "needs root to make network, mount and PID namespaces"
    for path, package in ((CHROMIUM, "chromium"), (CHROMEDRIVER, "chromium-driver")):
        if not os.access(path, os.X_OK):
            return f"{path} not found (Debian package {package}; scripts/setup.sh installs it)"
    if importlib.util.find_spec("selenium") is None:
        return f"{sys.executable} cannot import selenium (Debian package python3-selenium)"
    for tool in ("unshare", "ip", "openssl", "mount"):
        if shutil.which(tool) is None:
            return f"{tool} not found"
    probe = subprocess.run(["unshare", "--net", "--mount", "--pid", "--fork", "true"],
                           capture_output=True, text=True)
    if probe.returncode != 0:
        return "cannot make namespaces here: " + probe.stderr.strip()
    return None


def run_in_namespaces(script, args):
    """Runs `script` again inside fresh network, mount and PID namespaces and
    returns its exit status. If this process ends first (ctest's time-out,
    a signal), unshare gets SIGKILL, and its --kill-child ends the inner run
    and with it every process in the PID namespace."""
    env = {k: v for k, v in os.environ.items() if not k.lower().endswith("_proxy")}
    env[INSIDE_MARKER] = "1"
    command = ["unshare", "--net", "--mount", "--pid", "--fork", "--kill-child", "--mount-proc",
               sys.executable, script] + list(args)
    libc = ctypes.CDLL(None, use_errno=True)

    def die_with_this_process():
        libc.prctl(PR_SET_PDEATHSIG, signal.SIGKILL)

    end_on_signals()
    return subprocess.call(command, env=env, preexec_fn=die_with_this_process)


def inside_namespaces():
    return os.environ.get(INSIDE_MARKER) == "1"


def run(command, **kwargs):
    return subprocess.run(command, check=True, capture_output=True, text=True, **kwargs)


def wait_until(test, seconds, what):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        value = test()
        if value:
            return value
        time.sleep(0.05)
    raise TimeoutError(f"timed out after {seconds} s waiting for {what}")


class Certificates:
    """A throwaway CA and the test site's certificate, signed by it, for the
    site's address."""

    def __init__(self, directory):
        self.ca = os.path.join(directory, "ca.pem")
        self.cert = os.path.join(directory, "site.pem")
        self.key = os.path.join(directory, "site-key.pem")
        ca_key = os.path.join(directory, "ca-key.pem")
        request = os.path.join(directory, "site.csr")
        extensions = os.path.join(directory, "site.ext")
        run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", ca_key,
             "-out", self.ca, "-days", "2", "-subj", "/CN=Moorlet browser test CA"])
        run(["openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", self.key,
             "-out", request, "-subj", "/CN=" + SITE_ADDRESS])
        with open(extensions, "w") as f:
            f.write(f"subjectAltName=IP:{SITE_ADDRESS}\nbasicConstraints=CA:FALSE\n"
                    "extendedKeyUsage=serverAuth\n")
        run(["openssl", "x509", "-req", "-in", request, "-CA", self.ca, "-CAkey", ca_key,
             "-CAcreateserial", "-out", self.cert, "-days", "2", "-extfile", extensions])
        # The base64 SHA-256 of the site key's SubjectPublicKeyInfo, as
        # --ignore-certificate-errors-spki-list takes it.
        public_key = run(["openssl", "x509", "-in", self.cert, "-noout", "-pubkey"]).stdout
        der = subprocess.run(["openssl", "pkey", "-pubin", "-outform", "der"], input=public_key.encode(),
                             check=True, capture_output=True).stdout
        self.spki_hash = base64.b64encode(hashlib.sha256(der).digest()).decode()


class TestSite:
    """An HTTPS site at SITE_ADDRESS:443 serving the pages in `pages`, a map
    from path to (title, body HTML). A body may hold {bookmarklet}, replaced
    by a link whose address is `bookmarklet` (set by the tests). A query
    string does not change the page served, as on most sites. Paths under
    /members/ answer 403 to Moorlet's fetcher and serve browsers as usual;
    a path taken out of `pages` answers 404 from then on. `raw` maps a path
    to (content type, text) served as it is: a feed, say."""

    def __init__(self, certificates, pages):
        self.pages = pages
        self.raw = {}
        self.bookmarklet = "#"
        self.requests = []  # (path, user agent), in order
        site = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                agent = self.headers.get("User-Agent", "")
                site.requests.append((self.path, agent))
                page = site.pages.get(self.path.split("?", 1)[0])
                raw = site.raw.get(self.path.split("?", 1)[0])
                if raw is not None:
                    self.reply(200, raw[1], raw[0])
                elif page is None:
                    self.reply(404, "<p>no such page</p>")
                elif self.path.startswith("/members/") and agent.startswith(MOORLET_AGENT):
                    self.reply(403, "<h1>Access denied</h1>")
                elif isinstance(page, bytes):
                    self.reply(200, page, "application/pdf")
                else:
                    self.reply(200, site.render(*page))

            def reply(self, status, body, content_type="text/html; charset=utf-8"):
                data = body if isinstance(body, bytes) else body.encode()
                self.send_response(status)
                self.send_header("Content-Type", content_type)
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.write(data)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer((SITE_ADDRESS, 443), Handler)
        self.server.daemon_threads = True
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(certificates.cert, certificates.key)
        self.server.socket = context.wrap_socket(self.server.socket, server_side=True)
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def render(self, title, body):
        link = f'<a id="save" href="{html.escape(self.bookmarklet, quote=True)}">save to moorlet</a>'
        # An icon of its own, so a visit asks the site for nothing else.
        return ("<!doctype html><html><head><meta charset=\"utf-8\"><title>" + html.escape(title) +
                "</title><link rel=\"icon\" href=\"data:,\"></head><body>" +
                body.replace("{bookmarklet}", link) + "</body></html>")

    def stop(self):
        self.server.shutdown()
        self.server.server_close()


def small_pdf(title, pages):
    """A PDF with the Title field `title` and `pages`, each a list of lines
    of Helvetica text, written out with its cross-reference table."""
    objects = [b"", b"", b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"]
    kids = []
    for lines in pages:
        content = "".join(f"BT /F1 12 Tf 72 {750 - 16 * i} Td ({line}) Tj ET\n" for i, line in enumerate(lines))
        objects.append(f"<< /Length {len(content)} >>\nstream\n{content}\nendstream".encode())
        objects.append(f"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R "
                       f">> >> /Contents {len(objects)} 0 R >>".encode())
        kids.append(f"{len(objects)} 0 R")
    objects[0] = b"<< /Type /Catalog /Pages 2 0 R >>"
    objects[1] = f"<< /Type /Pages /Kids [{' '.join(kids)}] /Count {len(kids)} >>".encode()
    objects.append(f"<< /Title ({title}) >>".encode())
    out = b"%PDF-1.4\n"
    offsets = []
    for number, body in enumerate(objects, 1):
        offsets.append(len(out))
        out += f"{number} 0 obj\n".encode() + body + b"\nendobj\n"
    xref = len(out)
    out += f"xref\n0 {len(objects) + 1}\n0000000000 65535 f \n".encode()
    out += b"".join(f"{offset:010d} 00000 n \n".encode() for offset in offsets)
    out += (f"trailer\n<< /Size {len(objects) + 1} /Root 1 0 R /Info {len(objects)} 0 R >>\n"
            f"startxref\n{xref}\n%%EOF\n").encode()
    return out


class Moorlet:
    """The built program with a HOME and mesh configuration directory of its
    own under `directory`, so the real ~/.moorlet is never touched."""

    def __init__(self, binary, directory):
        self.home = os.path.join(directory, "home")
        os.makedirs(self.home)
        self.out_path = os.path.join(directory, "moorlet-out.txt")
        env = {"HOME": self.home, "RNS_CONFIG_DIR": os.path.join(directory, "rns"),
               "PATH": "/usr/bin:/bin"}
        with open(self.out_path, "w") as out:
            self.process = subprocess.Popen([binary, "--port", "8080"], cwd=self.home, env=env,
                                            stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT)
        banner = wait_until(lambda: re.search(r"Open http://localhost:(\d+) in your browser", self.output())
                            or self.process.poll() is not None, 30, "Moorlet's banner")
        if self.process.poll() is not None:
            raise RuntimeError("moorlet stopped at start:\n" + self.output())
        self.port = int(banner.group(1))
        self.base = f"http://localhost:{self.port}"

    def output(self):
        with open(self.out_path, errors="replace") as f:
            return f.read()

    def stop(self):
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait()


def start_browser(directory, certificates, downloads):
    """Headless Chromium under ChromeDriver, with everything that talks to
    the network by itself switched off. Downloads land in `downloads`
    without a question."""
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service

    options = webdriver.ChromeOptions()
    options.binary_location = CHROMIUM
    for argument in (
            "--headless=new",
            "--no-sandbox",  # the suite runs as root, where the sandbox cannot start
            "--disable-gpu",
            "--disable-dev-shm-usage",
            "--user-data-dir=" + os.path.join(directory, "chromium-profile"),
            "--window-size=1280,900",
            "--no-first-run",
            "--no-default-browser-check",
            "--disable-background-networking",
            "--disable-component-update",
            "--disable-sync",
            "--disable-default-apps",
            "--disable-extensions",
            "--disable-client-side-phishing-detection",
            "--disable-domain-reliability",
            "--disable-breakpad",
            "--no-pings",
            "--no-proxy-server",
            "--metrics-recording-only",
            "--password-store=basic",
            "--disable-features=Translate,OptimizationHints,MediaRouter,AutofillServerCommunication,"
            "CertificateTransparencyComponentUpdater",
            # Names resolve to nothing but localhost. The rules apply to
            # address literals too, so the test site is let through by name.
            "--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE localhost, EXCLUDE " + SITE_ADDRESS,
            "--ignore-certificate-errors-spki-list=" + certificates.spki_hash,
    ):
        options.add_argument(argument)
    # ChromeDriver turns the popup blocker off by default; the bookmarklet
    # must work with it on, as in everyday use.
    options.add_experimental_option("excludeSwitches", ["disable-popup-blocking"])
    options.add_experimental_option("prefs", {"download.default_directory": downloads,
                                              "download.prompt_for_download": False})
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    service = Service(executable_path=CHROMEDRIVER,
                      log_path=os.path.join(directory, "chromedriver.log"))
    driver = webdriver.Chrome(service=service, options=options)
    driver.set_page_load_timeout(PAGE_LOAD_SECONDS)
    driver.set_script_timeout(PAGE_LOAD_SECONDS)
    return driver


class Lab:
    """Everything the tests drive, started in order and stopped in reverse,
    also when a start fails. Call only inside the namespaces."""

    def __init__(self, moorlet_binary, pages):
        # A /tmp of the namespace's own: whatever the lab leaves there (even
        # when killed) goes with the mount namespace. What the lab still needs
        # from the real /tmp (a checkout or build made there) is bound back.
        private_tmp([moorlet_binary, CHECKOUT])
        self.directory = tempfile.mkdtemp(prefix="moorlet-browser-")
        self.moorlet = self.site = self.driver = None
        try:
            run(["ip", "link", "set", "lo", "up"])
            run(["ip", "addr", "add", SITE_ADDRESS + "/32", "dev", "lo"])
            self.certificates = Certificates(self.directory)
            run(["mount", "--bind", self.certificates.ca, CA_BUNDLE])
            self.site = TestSite(self.certificates, pages)
            self.moorlet = Moorlet(moorlet_binary, self.directory)
            self.downloads = os.path.join(self.directory, "downloads")
            os.makedirs(self.downloads)
            self.driver = start_browser(self.directory, self.certificates, self.downloads)
        except BaseException:
            self.close()
            raise

    def close(self):
        for stop in (lambda: self.driver and self.driver.quit(),
                     lambda: self.moorlet and self.moorlet.stop(),
                     lambda: self.site and self.site.stop()):
            try:
                stop()
            except Exception as error:  # keep stopping the rest
                print("lab: stopping failed:", error, file=sys.stderr)
        shutil.rmtree(self.directory, ignore_errors=True)


def private_tmp(needed):
    """Mounts a tmpfs of this mount namespace's own over /tmp, then binds
    back, at their own places, the top folders under /tmp that hold the
    `needed` paths, which the tmpfs would hide otherwise. Each is opened
    before the mount, so the bind reaches the original through its open
    descriptor (the kernel follows /proc/self/fd/N to the folder it names)."""
    kept = {}
    for path in needed:
        parts = os.path.realpath(path).split(os.sep)
        if len(parts) > 2 and parts[1] == "tmp":
            top = os.sep.join(parts[:3])
            if top not in kept:
                kept[top] = os.open(top, os.O_PATH | os.O_DIRECTORY)
    run(["mount", "-t", "tmpfs", "-o", "mode=1777", "tmpfs", "/tmp"])
    libc = ctypes.CDLL(None, use_errno=True)
    try:
        for top, descriptor in kept.items():
            os.mkdir(top)
            source = f"/proc/self/fd/{descriptor}".encode()
            if libc.mount(source, top.encode(), None, MS_BIND | MS_REC, None) != 0:
                error = ctypes.get_errno()
                raise OSError(error, f"cannot bind {top} back over the private /tmp: {os.strerror(error)}")
    finally:
        for descriptor in kept.values():
            os.close(descriptor)


def end_on_signals():
    """Turns SIGTERM and SIGINT into an ordinary exit, so clean-up runs (as
    PID 1 of its namespace the inner run would ignore SIGTERM otherwise)."""
    def stop(signum, frame):
        raise SystemExit(128 + signum)
    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)
