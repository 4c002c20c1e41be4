#!/usr/bin/python3
"""Moorlet in a real browser: headless Chromium, driven through WebDriver,
against the built program and an HTTPS test site (see lab.py).

Run: browser_test.py --moorlet build/src/app/moorlet [unittest arguments]
(ctest runs it as the test "browser_tests"). Needs root; exits 77, which
ctest reports as skipped, when no browser can run here.

One Moorlet and one browser serve every test. Each test adds the pages it
needs under names no other test uses, so the tests do not depend on their
order; the library and search pages list what earlier tests saved too.
Every test ends by reading the browser's console: an error there fails it.
"""

import argparse
import os
import re
import sys
import time
import unittest
import urllib.parse
import xml.etree.ElementTree as ElementTree

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import lab  # noqa: E402

try:
    from selenium.common.exceptions import NoAlertPresentException, WebDriverException
    from selenium.webdriver.common.action_chains import ActionChains
    from selenium.webdriver.common.by import By
    from selenium.webdriver.common.keys import Keys
    from selenium.webdriver.support.ui import WebDriverWait
except ImportError:
    pass  # lab.why_not_runnable() reports it and the suite skips

HEATHER_NOTES = 12  # more than one search page of results (ten)

# axe-core, put there by scripts/fetch_axe_core.sh; without it the pages are
# not checked for accessibility (the rest of the suite runs).
AXE_SCRIPT = os.path.join(lab.CHECKOUT, "third_party", "axe-core", "axe.min.js")
# Findings of these impacts fail the suite; "moderate" and "minor" ones are
# advice.
FAILING_IMPACTS = {"serious", "critical"}
COLOUR_SCHEMES = ("light", "dark")

# An address of another site that nothing in the lab answers for: only
# SITE_ADDRESS is routed, so a connection there fails at once, and a bookmark
# of it is saved without its text.
NO_ROUTE = "https://203.0.113.9"


def bookmarks_file(body):
    """A bookmarks file as browsers export it, around the <DT> lines `body`."""
    return ("<!DOCTYPE NETSCAPE-Bookmark-file-1>\n"
            '<META HTTP-EQUIV="Content-Type" CONTENT="text/html; charset=UTF-8">\n'
            "<TITLE>Bookmarks</TITLE>\n<H1>Bookmarks</H1>\n<DL><p>\n" + body + "</DL><p>\n")


def site_pages():
    pages = {
        "/walks.html": ("Moorland walks", "<h1>Moorland walks</h1><p>Paths over the tops.</p>{bookmarklet}"),
        "/tarns.html": ("Upland tarns", "<h1>Upland tarns</h1><p>Small lakes in hollows.</p>{bookmarklet}"),
        "/members/club.html": ("Walkers' club", "<h1>Walkers' club</h1><p>Members only.</p>{bookmarklet}"),
        "/members/journal.html": ("Club journal", "<h1>Club journal</h1><p>For members.</p>"),
        "/peat.html": ("Peat bogs and their keepers", "<h1>Peat bogs</h1><p>Sphagnum and water.</p>"),
        "/heather/guide.html": ("Heather field guide", "<h1>Heather field guide</h1>"),
    }
    for n in range(1, HEATHER_NOTES + 1):
        pages[f"/heather/note{n}.html"] = (
            f"Heather note {n}",
            f"<h1>Heather note {n}</h1><p>Ling and bell heather in bloom, day {n}.</p>"
            '<p><a href="/heather/guide.html">Heather field guide</a></p>')
    for name in ("Crustose", "Foliose", "Fruticose"):
        pages[f"/lichen/{name.lower()}.html"] = (f"{name} lichen", f"<h1>{name} lichen</h1><p>On stone.</p>")
    pages.update({
        "/fells/bracken.html": ("Bracken on the fells", "<h1>Bracken</h1><p>Fronds turn copper.</p>"),
        "/curlew/calls.html": ("Curlew calls", "<p>The curlew calls over the moss while sheep graze.</p>"),
        "/curlew/dawn.html": ("Curlew at dawn", "<p>A curlew probes the wet moss at dawn.</p>"),
        "/moss/hummock.html": ("Moss hummock", "<p>A dome of moss.</p>"),
        "/moss/lawn.html": ("Moss lawn", "<p>A flat carpet of moss.</p>"),
        "/cotton.html": ("Cotton grass", "<p>White tufts over the bog.</p>"),
        "/bilberry.html": ("Bilberry", "<h1>Bilberry</h1><p>Dark berries in the woods.</p>"),
        "/crowberry/tops.html": ("Crowberry on the tops", "<p>Crowberry mats the high ground.</p>"),
        "/crowberry/winter.html": ("Crowberry in winter", "<p>Crowberry keeps its leaves in winter.</p>"),
        "/cloudberry.html": ("Cloudberry", "<p>Cloudberry ripens orange in the bogs.</p>"),
        "/ja/weather.html": ("東京の天気", "<h1>東京の天気</h1><p>明日の東京は晴れのち曇り、夕方から雨が降ります。</p>"),
        "/guides/mire.pdf": lab.small_pdf("Mire survey handbook", [
            ["Mire survey handbook", "How to walk a blanket bog safely."],
            ["Sundew grows where the peat stays wet."]]),
        # A blog with a feed (its feed is served raw: see Feeds).
        "/beck/index.html": ("Beck diary", '<link rel="alternate" type="application/rss+xml" title="Beck diary" '
                                           'href="/beck/feed.xml"><p>Notes from the beck.</p>'),
        "/beck/otters.html": ("Otters in the beck", "<p>An otter fishes the beck at dusk.</p>"),
        "/beck/dipper.html": ("Dipper nest", "<p>A dipper nests under the otter bridge.</p>"),
    })
    return pages


LAB = None
AXE = None  # the text of AXE_SCRIPT, when it is there
AUDITED = set()  # the kinds of page (page_kind) axe has checked


def setUpModule():
    global LAB, AXE
    if os.path.exists(AXE_SCRIPT):
        with open(AXE_SCRIPT) as f:
            AXE = f.read()
    else:
        print(f"\nNOTE: {AXE_SCRIPT} not found (scripts/fetch_axe_core.sh fetches it): "
              "pages are not checked for accessibility", file=sys.stderr)
    LAB = lab.Lab(ARGS.moorlet, site_pages())


def page_kind(url):
    """What makes pages alike for the accessibility check: the first part of
    the path, whether more follows (an id, a tag), and the names of the
    query's fields. /jobs/3 and /jobs/7 are one kind; / and /?q=x are two."""
    parts = urllib.parse.urlsplit(url)
    segments = parts.path.split("/")
    kind = "/" + segments[1] + ("/..." if len(segments) > 2 else "")
    fields = sorted(urllib.parse.parse_qs(parts.query, keep_blank_values=True))
    return kind + ("?" + "&".join(fields) if fields else "")


COLOUR_SCHEME = [None]  # what set_colour_scheme set last


def set_colour_scheme(driver, scheme):
    """Makes the pages' prefers-color-scheme `scheme`, from now on, or the
    browser's own when None."""
    features = [{"name": "prefers-color-scheme", "value": scheme}] if scheme else []
    driver.execute_cdp_cmd("Emulation.setEmulatedMedia", {"media": "", "features": features})
    COLOUR_SCHEME[0] = scheme


def axe_findings(driver):
    """axe-core's findings of FAILING_IMPACTS on the page on show, in each
    of COLOUR_SCHEMES, as lines naming the scheme, the rule, the impact and
    the elements."""
    if not driver.execute_script("return typeof window.axe === 'object'"):
        driver.execute_script(AXE)
    findings = []
    before = COLOUR_SCHEME[0]
    try:
        for scheme in COLOUR_SCHEMES:
            set_colour_scheme(driver, scheme)
            violations = driver.execute_async_script(
                "const done = arguments[arguments.length - 1];"
                "axe.run(document, {resultTypes: ['violations']}).then("
                "  r => done(r.violations.map(v => [v.id, v.impact, v.help,"
                "                                   v.nodes.map(n => n.target.join(' '))])),"
                "  e => done([['axe failed', 'critical', String(e), []]]));")
            findings += [f"{scheme}: {rule} ({impact}): {help} at {', '.join(nodes)}"
                         for rule, impact, help, nodes in violations if impact in FAILING_IMPACTS]
    finally:
        set_colour_scheme(driver, before)
    return findings


def tearDownModule():
    if LAB is not None:
        # For a failure's report (ctest shows the output only then).
        tail = LAB.moorlet.output().splitlines()[-30:]
        print("\nMoorlet's output, last lines:\n  " + "\n  ".join(tail), file=sys.stderr)
        LAB.close()


class BrowserCase(unittest.TestCase):
    def setUp(self):
        self.driver = LAB.driver
        self.moorlet = LAB.moorlet
        self.home_window = self.driver.current_window_handle
        self.console_errors()  # start from an empty log

    def tearDown(self):
        # Back to the one window every test starts from, with no dialog open.
        try:
            self.driver.switch_to.alert.dismiss()
        except NoAlertPresentException:
            pass
        for handle in self.driver.window_handles:
            if handle != self.home_window:
                self.driver.switch_to.window(handle)
                self.driver.close()
        self.driver.switch_to.window(self.home_window)
        errors = self.console_errors()
        self.assertEqual(errors, [], "console errors")

    def console_errors(self):
        return [entry["message"] for entry in self.driver.get_log("browser") if entry["level"] == "SEVERE"]

    # Finding and waiting.

    def by_css(self, selector):
        return self.driver.find_element(By.CSS_SELECTOR, selector)

    def all_css(self, selector):
        return self.driver.find_elements(By.CSS_SELECTOR, selector)

    def link(self, text):
        return self.driver.find_element(By.LINK_TEXT, text)

    def wait(self, test, seconds=15, what="the page", ignored=()):
        return WebDriverWait(self.driver, seconds, poll_frequency=0.05,
                             ignored_exceptions=ignored).until(lambda d: test(), what)

    def body_text(self):
        return self.by_css("body").text

    def open(self, path):
        self.driver.get(self.moorlet.base + path)
        self.audit()

    def audit(self):
        """Checks the page on show with axe-core, light and dark, the first
        time the suite shows a page of its kind (page_kind), and fails on any
        serious or critical finding. Leaves alone the test site's pages,
        what is not HTML, and a page that reloads itself (a running job's):
        its final state is checked instead."""
        url = self.driver.current_url
        if AXE is None or not url.startswith(self.moorlet.base + "/") or page_kind(url) in AUDITED:
            return
        if self.driver.execute_script(
                "return document.contentType !== 'text/html' ||"
                "       document.querySelector('meta[http-equiv=refresh]') !== null"):
            return
        AUDITED.add(page_kind(url))
        self.assertEqual(axe_findings(self.driver), [], "accessibility of " + url)

    def submit_and_wait(self, element):
        """Clicks `element` (a submit button or link) and waits until the next
        page has replaced this one and finished loading."""
        self.driver.execute_script("window.leavingThisPage = true")
        element.click()
        self.wait_for_next_page()

    def wait_for_next_page(self):
        # While the old page goes, the driver may briefly answer with errors.
        self.wait(lambda: self.driver.execute_script(
            "return !window.leavingThisPage && document.readyState === 'complete'"),
            what="the next page", ignored=(WebDriverException,))
        self.audit()

    def search(self, query):
        """The results of searching for `query` from the search page."""
        self.open("/")
        self.by_css("input[name=q]").send_keys(query)
        self.submit_and_wait(self.by_css("form[action='/'] button[type=submit]"))
        return self.all_css("div.result")

    def titles(self, results):
        """The titles of `results`, sorted."""
        return sorted(result.find_element(By.TAG_NAME, "a").text for result in results)

    def add_url(self, url, note="", tags=""):
        """Adds `url` through the add form; the page's text afterwards."""
        self.open("/add")
        self.by_css("input[name=url]").send_keys(url)
        if note:
            self.by_css("input[name=note]").send_keys(note)
        if tags:
            self.by_css("input[name=tags]").send_keys(tags)
        self.submit_and_wait(self.by_css("form[action='/add'] button[type=submit]"))
        return self.body_text()

    def library_rows(self, title):
        """The library list items whose label reads `title`."""
        return [item for item in self.all_css("form[action='/pages/bulk'] li")
                if item.find_element(By.CSS_SELECTOR, "label").text.strip() == title]

    def library_row(self, title):
        """The library list item whose label reads `title`, or None."""
        rows = self.library_rows(title)
        return rows[0] if rows else None

    def import_bookmarks(self, path=None, text=None):
        """Starts a bookmarks import from /import, uploading the file at
        `path` or pasting `text`; waits for the job's page."""
        self.open("/import")
        form = self.by_css("form[action='/import/bookmarks']")
        if path:
            form.find_element(By.CSS_SELECTOR, "input[type=file][name=bookmarks_file]").send_keys(path)
        if text:
            form.find_element(By.CSS_SELECTOR, "textarea[name=bookmarks_text]").send_keys(text)
        self.submit_and_wait(form.find_element(By.CSS_SELECTOR, "button[type=submit]"))
        self.assertRegex(self.driver.current_url, r"/jobs/\d+$")

    def wait_for_job_end(self):
        """On a job's page, which reloads itself while the job runs: waits
        until it says the job is done, and returns its counts by label."""
        page = self.driver.current_url
        self.wait(lambda: "Done." in [p.text for p in self.all_css("p")], 30, "the job to end",
                  ignored=(WebDriverException,))
        self.assertEqual(self.driver.current_url, page)
        self.audit()
        counts = {}
        for item in self.all_css("ul li"):
            found = re.fullmatch(r"(.+): (\d+)", item.text.strip())
            if found:
                counts[found.group(1)] = int(found.group(2))
        return counts

    def bookmarklet(self):
        self.open("/style")
        return self.driver.find_element(By.PARTIAL_LINK_TEXT, "+ save to").get_attribute("href")

    def save_template(self, text):
        """Saves `text` as the custom template on the settings page."""
        self.open("/style")
        template = self.by_css("textarea[name=template]")
        template.clear()
        template.send_keys(text)
        self.submit_and_wait(self.by_css("form[action='/style'] button[type=submit]"))

    def reset_settings(self):
        """Back to the built-in layout and the usual name, which later tests
        expect."""
        self.open("/style")
        self.submit_and_wait(self.by_css("form[action='/style/reset'] button"))
        name = self.by_css("input[name=site_name]")
        name.clear()
        self.submit_and_wait(self.by_css("form[action='/style'] button[type=submit]"))

    def press(self, keys, before=None):
        """Presses `keys` as a person would, on whatever has the focus; with
        `before` (a key such as Keys.ALT) held down meanwhile."""
        actions = ActionChains(self.driver)
        if before:
            actions.key_down(before)
        actions.send_keys(keys)
        if before:
            actions.key_up(before)
        actions.perform()

    def focused(self):
        return self.driver.switch_to.active_element


class Bookmarklet(BrowserCase):
    def setUp(self):
        super().setUp()
        LAB.site.bookmarklet = self.bookmarklet()

    def new_window(self, before):
        return self.wait(lambda: [h for h in self.driver.window_handles if h not in before] or None,
                         what="the bookmarklet's window")[0]

    def test_window_saves_the_page_and_closes_itself(self):
        href = LAB.site.bookmarklet
        self.assertIn(f"http://localhost:{self.moorlet.port}/bookmark?", href)
        self.assertNotIn("fetch(", href)
        self.driver.get(lab.SITE + "/walks.html")
        before = set(self.driver.window_handles)
        self.by_css("#save").click()  # a real click: the popup blocker lets its window through
        window = self.new_window(before)
        self.driver.switch_to.window(window)
        answer = self.wait(lambda: self.all_css("#bookmark-answer"), what="the answer")[0]
        self.assertEqual(answer.text, "ok: Moorland walks")
        self.assertTrue(self.driver.current_url.startswith(self.moorlet.base + "/bookmark?"))
        self.driver.switch_to.window(self.home_window)
        self.wait(lambda: window not in self.driver.window_handles, 10, "the window to close itself")
        self.assertEqual(self.driver.current_url, lab.SITE + "/walks.html")  # the reading tab stayed

        self.open("/pages")
        self.assertIsNotNone(self.library_row("Moorland walks"))
        # The request line is logged with the token hidden.
        token = href.split("&token=")[1].split("&")[0]
        log = self.moorlet.output()
        self.assertIn("GET /bookmark?url=https%3A%2F%2F203.0.113.5%2Fwalks.html&token=", log)
        self.assertNotIn(token, log)

    def test_error_stays_open(self):
        self.driver.get(lab.SITE + "/members/club.html")
        before = set(self.driver.window_handles)
        self.by_css("#save").click()
        window = self.new_window(before)
        self.driver.switch_to.window(window)
        answer = self.wait(lambda: self.all_css("#bookmark-answer"), what="the answer")[0]
        self.assertEqual(answer.text, "error: Site blocks automated access: 403")
        time.sleep(3)  # longer than a success stays
        self.assertIn(window, self.driver.window_handles)

    def test_without_a_window_the_tab_goes_there(self):
        self.driver.get(lab.SITE + "/tarns.html")
        # A click from a script carries no user gesture, so the popup blocker
        # refuses the window, as it may for a real click in some set-ups.
        self.driver.execute_script("document.getElementById('save').click()")
        self.wait(lambda: self.driver.current_url.startswith(self.moorlet.base + "/bookmark?"),
                  what="the tab to reach the endpoint")
        answer = self.wait(lambda: self.all_css("#bookmark-answer"), what="the answer")[0]
        self.assertEqual(answer.text, "ok: Upland tarns")
        self.assertEqual(self.driver.window_handles, [self.home_window])
        time.sleep(3)  # the tab is the person's own: it does not close
        self.assertEqual(self.driver.window_handles, [self.home_window])
        self.open("/pages")
        self.assertIsNotNone(self.library_row("Upland tarns"))


class AddForm(BrowserCase):
    def test_add_a_page_from_the_site(self):
        text = self.add_url(lab.SITE + "/peat.html", note="wet ground", tags="bog, Water")
        self.assertIn("Indexed: https://203.0.113.5/peat.html", text)
        self.open("/pages")
        row = self.library_row("Peat bogs and their keepers")
        self.assertIsNotNone(row)
        self.assertIn("wet ground", row.text)
        self.assertIn("[bog] [water]", row.text)

    def test_save_a_pdf_and_read_its_cached_copy(self):
        text = self.add_url(lab.SITE + "/guides/mire.pdf")
        self.assertIn("Indexed: https://203.0.113.5/guides/mire.pdf", text)
        self.open("/?q=sundew")
        result = self.all_css("div.result")[0]
        self.assertIn("Mire survey handbook PDF", result.text)
        self.assertIn("page 2:", result.text)
        self.submit_and_wait(result.find_element(By.LINK_TEXT, "cached"))
        markers = [marker.text for marker in self.all_css("div.cached p.page-marker")]
        self.assertEqual(markers, ["page 1", "page 2"])
        self.assertIn("Sundew grows where the peat stays wet.", self.by_css("div.cached").text)
        self.assertEqual(self.link("the document itself").get_attribute("href"), lab.SITE + "/guides/mire.pdf")

    def test_blocked_site_offers_manual_entry(self):
        self.add_url(lab.SITE + "/members/journal.html", note="club", tags="walking")
        self.assertEqual(self.by_css("h1").text, "add url (manual entry)")
        self.assertIn("https://203.0.113.5/members/journal.html blocks automated access", self.body_text())
        self.by_css("input[name=manual_title]").send_keys("The club journal")
        self.by_css("textarea[name=manual_description]").send_keys("Walk reports from the club.")
        self.submit_and_wait(self.by_css("form[action='/add/manual'] button[type=submit]"))
        self.assertIn("Added manually: The club journal", self.body_text())
        self.assertEqual(self.link("The club journal").get_attribute("href"),
                         lab.SITE + "/members/journal.html")


class BookmarkFile(BrowserCase):
    def test_upload_job_page_library_and_export(self):
        path = os.path.join(LAB.directory, "bookmarks.html")
        with open(path, "w") as f:
            f.write(bookmarks_file(
                '<DT><H3 PERSONAL_TOOLBAR_FOLDER="true">Bookmarks bar</H3>\n<DL><p>\n'
                "<DT><H3>Fells</H3>\n<DL><p>\n"
                f'<DT><A HREF="{lab.SITE}/fells/bracken.html" ADD_DATE="1700000000" TAGS="fern,Autumn">'
                "Bracken on the fells</A>\n<DD>Fronds turn copper in October\n"
                f'<DT><A HREF="{NO_ROUTE}/fells/cairns.html" TAGS="stone">Cairns of the high fells</A>\n'
                "</DL><p>\n</DL><p>\n"
                '<DT><A HREF="javascript:void(0)">A bookmarklet</A>\n'))
        self.import_bookmarks(path=path)
        self.assertTrue(self.all_css("progress"))
        self.assertEqual(self.by_css("h1").text, "bookmark import")
        counts = self.wait_for_job_end()
        self.assertEqual(counts, {"saved": 1, "saved without text": 1, "already there": 0, "skipped": 1,
                                  "failed": 0})
        bar = self.by_css("progress")
        self.assertEqual((bar.get_attribute("value"), bar.get_attribute("max")), ("3", "3"))
        self.assertIn("3 of 3 done (100%)", self.body_text())
        # The summary lists what was not fetched, with the reason.
        listed = {row.find_elements(By.TAG_NAME, "td")[2].text: row.text
                  for row in self.all_css("table tr") if row.find_elements(By.TAG_NAME, "td")}
        self.assertIn("javascript:", listed["skipped"])
        self.assertIn(NO_ROUTE + "/fells/cairns.html", listed["saved without text"])

        self.open("/pages")
        bracken = self.library_row("Bracken on the fells").text
        self.assertIn("Fronds turn copper in October", bracken)
        self.assertIn("[autumn] [fells] [fern]", bracken)  # the folder's name too, not the bar's
        self.assertIn("[fells] [stone]", self.library_row("Cairns of the high fells").text)
        self.assertIsNone(self.library_row("A bookmarklet"))

        self.link("export as bookmarks file").click()
        exported = os.path.join(LAB.downloads, "moorlet-bookmarks.html")
        self.wait(lambda: os.path.exists(exported) and not any(
            name.endswith(".crdownload") for name in os.listdir(LAB.downloads)), what="the download")
        with open(exported) as f:
            text = f.read()
        self.assertTrue(text.startswith("<!DOCTYPE NETSCAPE-Bookmark-file-1>"))
        line = re.search(r'<DT><A HREF="https://203\.0\.113\.5/fells/bracken\.html"[^\n]*\n\s*<DD>[^\n]*', text)
        self.assertIsNotNone(line, "the bracken bookmark")
        self.assertIn(' TAGS="autumn,fells,fern">Bracken on the fells</A>', line.group(0))
        self.assertIn("<DD>Fronds turn copper in October", line.group(0))
        self.assertIn(f'<DT><A HREF="{NO_ROUTE}/fells/cairns.html"', text)


class Feeds(BrowserCase):
    def test_subscribe_to_a_site_and_find_its_items(self):
        LAB.site.raw["/beck/feed.xml"] = ("application/rss+xml", (
            '<?xml version="1.0"?><rss version="2.0"><channel><title>Beck diary</title>'
            f'<item><title>Otters</title><link>{lab.SITE}/beck/otters.html</link></item>'
            f'<item><title>Dipper</title><link>{lab.SITE}/beck/dipper.html</link></item>'
            "</channel></rss>"))
        self.open("/subscriptions")
        self.submit_and_wait(self.link("feeds"))
        self.by_css("input[name=address]").send_keys(lab.SITE + "/beck/index.html")
        self.by_css("form[action='/feeds/add'] input[name=tags]").send_keys("beck")
        self.submit_and_wait(self.by_css("form[action='/feeds/add'] button[type=submit]"))
        self.assertRegex(self.driver.current_url, r"/jobs/\d+$")
        self.assertEqual(self.by_css("h1").text, "feed check")
        counts = self.wait_for_job_end()
        self.assertEqual(counts, {"with new items": 1, "no new items": 0, "failed": 0})

        self.open("/?q=otter")
        titles = sorted(r.find_element(By.TAG_NAME, "a").text for r in self.all_css("div.result"))
        self.assertEqual(titles, ["Dipper nest", "Otters in the beck"])
        self.assertEqual(self.by_css("link[rel=alternate][type='application/atom+xml']").get_attribute("href"),
                         self.moorlet.base + "/feed.atom")

        self.open("/feeds")
        row = self.by_css("table tr:nth-child(2)").text
        self.assertIn("Beck diary", row)
        self.assertIn("2 new items saved", row)
        self.submit_and_wait(self.link("Beck diary"))
        self.assertIn("2 saved", self.body_text())


class Library(BrowserCase):
    def setUp(self):
        super().setUp()
        for name in ("crustose", "foliose", "fruticose"):
            self.assertIn("Indexed:", self.add_url(f"{lab.SITE}/lichen/{name}.html"))
        self.open("/pages")

    def box(self, title):
        return self.library_row(title).find_element(By.CSS_SELECTOR, "input[name=ids]")

    def test_select_all_bulk_retag_and_bulk_delete(self):
        select_all = self.by_css("#select-all")
        boxes = self.all_css("input[name=ids]")
        select_all.click()
        self.assertTrue(all(b.is_selected() for b in boxes))
        select_all.click()
        self.assertFalse(any(b.is_selected() for b in boxes))

        # Retag two pages: the tag field sits in the closed "bulk actions" block.
        self.box("Crustose lichen").click()
        self.box("Foliose lichen").click()
        self.by_css("details summary").click()
        self.by_css("input[name=bulk_tags]").send_keys("Lichen, stone")
        self.submit_and_wait(self.by_css("button[value=retag]"))
        for title in ("Crustose lichen", "Foliose lichen"):
            self.assertIn("[lichen] [stone]", self.library_row(title).text)
        self.assertNotIn("[lichen]", self.library_row("Fruticose lichen").text)

        # Bulk delete asks first; declining keeps the page.
        self.box("Foliose lichen").click()
        self.by_css("details summary").click()
        self.by_css("#bulk-delete").click()
        alert = self.wait(lambda: self._alert(), what="the confirmation")
        self.assertEqual(alert.text, "Delete 1 selected page?")
        alert.dismiss()
        self.assertIsNotNone(self.library_row("Foliose lichen"))
        self.driver.execute_script("window.leavingThisPage = true")
        self.by_css("#bulk-delete").click()
        alert = self.wait(lambda: self._alert(), what="the confirmation")
        alert.accept()
        self.wait_for_next_page()
        self.assertIsNone(self.library_row("Foliose lichen"))
        self.assertIsNotNone(self.library_row("Crustose lichen"))

    def test_edit_and_delete_with_confirmation(self):
        self.library_row("Fruticose lichen").find_element(By.LINK_TEXT, "edit").click()
        self.wait(lambda: self.all_css("input[name=title]"), what="the edit page")
        self.assertEqual(self.by_css("h1").text, "edit page")
        title = self.by_css("input[name=title]")
        title.clear()
        title.send_keys("Shrubby lichen")
        self.by_css("input[name=tags]").send_keys("branching")
        self.submit_and_wait(self.by_css("form[action^='/edit/'] button[type=submit]"))
        self.assertTrue(self.driver.current_url.endswith("/pages"))
        self.assertIn("[branching]", self.library_row("Shrubby lichen").text)

        self.library_row("Shrubby lichen").find_element(By.LINK_TEXT, "remove").click()
        self.wait(lambda: self.all_css("form[action^='/delete/']"), what="the confirmation page")
        self.assertEqual(self.by_css("h1").text, "confirm delete")
        self.assertIn("Remove Shrubby lichen", self.body_text())
        self.submit_and_wait(self.by_css("form[action^='/delete/'] button[type=submit]"))
        self.assertIsNone(self.library_row("Shrubby lichen"))

    def _alert(self):
        try:
            alert = self.driver.switch_to.alert
            alert.text
            return alert
        except NoAlertPresentException:
            return None



class Settings(BrowserCase):
    def tearDown(self):
        self.reset_settings()
        super().tearDown()

    def test_semantic_switch_enables_its_dependent_boxes(self):
        self.open("/style")
        semantic = self.by_css("input[name=semantic_search]")
        reranker = self.by_css("#reranker")
        compress = self.by_css("input[name=compress_embeddings]")
        extras = self.by_css("#ai-extras")
        self.assertFalse(semantic.is_selected())
        self.assertFalse(reranker.is_enabled())
        self.assertFalse(compress.is_enabled())
        self.assertEqual(extras.value_of_css_property("opacity"), "0.4")
        semantic.click()
        self.assertTrue(reranker.is_enabled())
        self.assertFalse(compress.is_enabled())  # only after saving once
        self.assertEqual(extras.value_of_css_property("opacity"), "1")
        semantic.click()
        self.assertFalse(reranker.is_enabled())
        self.assertEqual(extras.value_of_css_property("opacity"), "0.4")

    def test_save_and_template_editor(self):
        self.open("/style")
        name = self.by_css("input[name=site_name]")
        name.clear()
        name.send_keys("fenland")
        template = self.by_css("textarea[name=template]")
        template.clear()
        template.send_keys('<html><head><meta name="viewport" content="width=device-width"></head>'
                           '<body><main id="custom-frame">{{content}}</main></body></html>')
        self.submit_and_wait(self.by_css("form[action='/style'] button[type=submit]"))
        self.assertIn("Saved. Restart Moorlet for mesh network changes to take effect.", self.body_text())
        self.assertEqual(self.driver.find_element(By.CSS_SELECTOR, "p b a").text, "fenland")
        self.assertIn("+ save to fenland", self.body_text())

        # Other pages now use the template (and fetch the icon from /favicon.ico).
        self.open("/")
        self.assertTrue(self.all_css("#custom-frame form[action='/'] input[name=q]"))
        self.assertEqual(self.all_css("hr"), [])

        self.open("/style")
        self.submit_and_wait(self.by_css("form[action='/style/reset'] button"))
        self.assertIn("Template reset to default.", self.body_text())
        self.open("/")
        self.assertEqual(self.all_css("#custom-frame"), [])
        self.assertEqual(self.driver.find_element(By.CSS_SELECTOR, "p b a").text, "fenland")


class Search(BrowserCase):
    def setUp(self):
        super().setUp()
        for n in range(1, HEATHER_NOTES + 1):
            self.assertIn("Indexed:", self.add_url(f"{lab.SITE}/heather/note{n}.html"))

    def test_results_suggestions_and_pages(self):
        self.open("/")
        self.by_css("input[name=q]").send_keys("heather")
        self.submit_and_wait(self.by_css("form[action='/'] button[type=submit]"))
        self.assertEqual(len(self.all_css("div.result")), 10)
        self.assertIn("page 1 of 2", self.by_css("p.pagination").text)

        self.submit_and_wait(self.link("next »"))
        self.assertEqual(len(self.all_css("div.result")), HEATHER_NOTES - 10)
        self.assertIn("page 2 of 2", self.by_css("p.pagination").text)
        self.assertIn("q=heather", self.driver.current_url)
        self.submit_and_wait(self.link("« prev"))
        self.assertEqual(len(self.all_css("div.result")), 10)

        # The guide is linked from every note but not saved: one suggestion.
        suggestions = self.by_css("details.trusted")
        self.assertEqual(suggestions.find_element(By.CSS_SELECTOR, "summary").text,
                         "from your trusted sites (1)")
        suggestions.find_element(By.CSS_SELECTOR, "summary").click()
        self.submit_and_wait(self.link("Heather field guide"))
        self.assertEqual(self.driver.current_url, lab.SITE + "/heather/guide.html")
        self.assertEqual(self.driver.title, "Heather field guide")


class SearchOperators(BrowserCase):
    def setUp(self):
        super().setUp()
        # Two pages of the test site and one of a site that cannot be
        # reached, saved by its title alone: all three say "curlew".
        self.import_bookmarks(text=bookmarks_file(
            f'<DT><A HREF="{lab.SITE}/curlew/calls.html">Curlew calls</A>\n'
            f'<DT><A HREF="{lab.SITE}/curlew/dawn.html">Curlew at dawn</A>\n'
            f'<DT><A HREF="{NO_ROUTE}/curlew/song.html">Curlew song</A>\n'))
        counts = self.wait_for_job_end()
        self.assertEqual((counts["saved"], counts["saved without text"]), (2, 1))

    def test_operators_marks_cached_copy_and_opensearch(self):
        results = self.search("curlew site:203.0.113.5 -sheep")
        self.assertEqual(self.titles(results), ["Curlew at dawn"])
        marks = [mark.text.lower() for mark in results[0].find_elements(By.CSS_SELECTOR, ".snippet mark")]
        self.assertTrue(marks)
        self.assertEqual(set(marks), {"curlew"})
        self.assertIn("probes the wet moss", results[0].find_element(By.CSS_SELECTOR, ".snippet").text)

        # The cached copy comes from Moorlet alone, with the word marked.
        requests = len(LAB.site.requests)
        self.submit_and_wait(results[0].find_element(By.LINK_TEXT, "cached"))
        self.assertRegex(self.driver.current_url, r"/page/\d+\?q=")
        self.assertIn("Curlew at dawn", self.by_css("h1").text)
        marks = [mark.text.lower() for mark in self.all_css("div.cached mark")]
        self.assertTrue(marks)
        self.assertEqual(set(marks), {"curlew"})
        self.assertEqual(len(LAB.site.requests), requests)

        # What a browser reads to offer "add search engine", then its search
        # from the address bar.
        link = self.by_css("head link[rel=search]")
        self.assertEqual(link.get_attribute("type"), "application/opensearchdescription+xml")
        self.assertEqual(link.get_attribute("href"), self.moorlet.base + "/opensearch.xml")
        status, content_type, text = self.driver.execute_async_script(
            "const done = arguments[arguments.length - 1];"
            "fetch(arguments[0]).then(r => r.text().then(t => done([r.status, r.headers.get('Content-Type'), t])),"
            "                         e => done([0, '', String(e)]));", link.get_attribute("href"))
        self.assertEqual(status, 200, text)
        self.assertEqual(content_type.split(";")[0].strip(), "application/opensearchdescription+xml")
        description = ElementTree.fromstring(text)
        names = {"os": "http://a9.com/-/spec/opensearch/1.1/"}
        self.assertTrue(description.find("os:ShortName", names).text)
        template = description.find("os:Url[@type='text/html']", names).get("template")
        self.assertEqual(template, self.moorlet.base + "/?q={searchTerms}")
        # Without site: the page of the other site is found too.
        self.driver.get(template.replace("{searchTerms}", urllib.parse.quote("curlew -sheep")))
        self.assertEqual(self.titles(self.all_css("div.result")), ["Curlew at dawn", "Curlew song"])


class SearchLanguages(BrowserCase):
    def test_japanese_word_from_the_middle_of_a_sentence(self):
        self.assertIn("Indexed:", self.add_url(lab.SITE + "/ja/weather.html"))
        # The index of every script takes a new page in the background, a
        # moment after it is saved.
        self.wait(lambda: self.titles(self.search("晴れ")) == ["東京の天気"], what="the Japanese page")
        results = self.all_css("div.result")
        marks = [mark.text for mark in results[0].find_elements(By.CSS_SELECTOR, ".snippet mark")]
        self.assertEqual(marks, ["晴れ"])
        self.assertIn("東京は晴れのち曇り", results[0].find_element(By.CSS_SELECTOR, ".snippet").text)
        self.assertEqual(self.titles(self.search("曇り 雨")), ["東京の天気"])


class LinkHealth(BrowserCase):
    def test_check_links_marks_a_gone_page(self):
        for name in ("hummock", "lawn"):
            self.assertIn("Indexed:", self.add_url(f"{lab.SITE}/moss/{name}.html"))
        del LAB.site.pages["/moss/hummock.html"]  # the site drops it: 404 from now on
        self.open("/pages")
        self.submit_and_wait(self.by_css("form[action='/pages/check'] button[type=submit]"))
        self.assertRegex(self.driver.current_url, r"/jobs/\d+$")
        self.assertTrue(self.all_css("progress"))
        counts = self.wait_for_job_end()
        self.assertGreaterEqual(counts["gone"], 1)
        self.assertEqual(self.by_css("h1").text, "link check")
        listed = [[cell.text for cell in row.find_elements(By.TAG_NAME, "td")]
                  for row in self.all_css("table tr") if "/moss/hummock.html" in row.text]
        self.assertEqual([cells[2] for cells in listed], ["gone"])

        self.open("/pages")
        marker = self.library_row("Moss hummock").find_element(By.CSS_SELECTOR, "a.check")
        self.assertEqual(marker.text, "[gone]")
        self.assertEqual(self.library_row("Moss lawn").find_elements(By.CSS_SELECTOR, "a.check"), [])
        self.submit_and_wait(self.driver.find_element(By.PARTIAL_LINK_TEXT, "broken ("))
        self.assertTrue(self.by_css("h1").text.startswith("broken pages ("))
        self.assertIsNotNone(self.library_row("Moss hummock"))
        self.assertIsNone(self.library_row("Moss lawn"))

    def test_duplicates_merge_into_one_page(self):
        page = lab.SITE + "/cotton.html"
        self.assertIn("Indexed:", self.add_url(page, tags="wet"))
        # Saving drops the best-known tracking parameters (utm_source and
        # the like) at once; this one stays in the address.
        self.assertIn("Indexed:", self.add_url(page + "?utm_id=spring", tags="flower"))
        self.open("/pages")
        self.assertEqual(len(self.library_rows("Cotton grass")), 2)
        self.submit_and_wait(self.link("duplicates"))
        groups = [group for group in self.all_css("form[action='/duplicates/merge'] fieldset")
                  if "cotton.html" in group.text]
        self.assertEqual(len(groups), 1)
        items = groups[0].find_elements(By.TAG_NAME, "li")
        self.assertEqual(len(items), 2)
        keep = [item for item in items if "utm_id" not in item.text][0]
        keep.find_element(By.CSS_SELECTOR, "input[type=radio]").click()
        self.submit_and_wait(groups[0].find_element(By.CSS_SELECTOR, "button[type=submit]"))
        self.assertIn("Merged 2 pages into one.", self.body_text())
        self.assertNotIn("cotton.html", self.body_text())

        self.open("/pages")
        rows = self.library_rows("Cotton grass")
        self.assertEqual(len(rows), 1)
        self.assertIn("[flower] [wet]", rows[0].text)
        self.assertIn(f"({page})", rows[0].text)


class KeyboardSearch(BrowserCase):
    def setUp(self):
        super().setUp()
        for name in ("tops", "winter"):
            self.assertIn("Indexed:", self.add_url(f"{lab.SITE}/crowberry/{name}.html"))

    def selected(self):
        return [result.find_element(By.TAG_NAME, "a").text for result in self.all_css("div.result.key-selected")]

    def press_and_wait(self, keys):
        """Presses keys that take the tab to another page; waits for it."""
        self.driver.execute_script("window.leavingThisPage = true")
        self.press(keys)
        self.wait_for_next_page()

    def test_slash_j_k_enter_c_and_the_key_list(self):
        # From a page without a search box, "/" goes to the search page's box.
        self.open("/about")
        self.press_and_wait("/")
        self.assertEqual(self.driver.current_url, self.moorlet.base + "/")
        self.assertEqual(self.focused().get_attribute("name"), "q")
        self.press_and_wait("crowberry" + Keys.ENTER)
        results = self.all_css("div.result")
        titles = [result.find_element(By.TAG_NAME, "a").text for result in results]
        self.assertEqual(sorted(titles), ["Crowberry in winter", "Crowberry on the tops"])
        self.assertEqual(self.selected(), [])

        for key, expected in (("j", 0), ("j", 1), ("j", 1), ("k", 0), ("k", 0)):
            self.press(key)
            self.assertEqual(self.selected(), [titles[expected]], key)
            self.assertEqual(self.focused().text, titles[expected], key)
        self.assertNotEqual(self.by_css("div.key-selected").value_of_css_property("outline-style"), "none")
        href = results[0].find_element(By.TAG_NAME, "a").get_attribute("href")
        self.press_and_wait(Keys.ENTER)
        self.assertEqual(self.driver.current_url, href)

        self.open("/?q=crowberry")
        self.press("jj")
        self.press_and_wait("c")
        self.assertRegex(self.driver.current_url, r"/page/\d+\?q=crowberry$")
        self.assertEqual(self.by_css("h1").text, titles[1])

        self.open("/?q=crowberry")
        self.press("?")
        self.assertIn("c its cached copy", self.by_css("#key-help").text)
        self.press("?")
        self.assertEqual(self.all_css("#key-help"), [])
        self.press("?")
        self.press(Keys.ESCAPE)
        self.assertEqual(self.all_css("#key-help"), [])

        # In a field the keys are typing, and held with Alt no keys of ours.
        self.press("/")
        box = self.focused()
        self.assertEqual(box.get_attribute("name"), "q")
        self.press("jk/c?")
        self.assertEqual(box.get_attribute("value"), "jk/c?")  # "/" selected what the box held
        self.assertEqual((self.selected(), self.all_css("#key-help")), ([], []))
        self.press(Keys.TAB)  # to the search button
        self.press("j", before=Keys.ALT)
        self.assertEqual(self.selected(), [])
        self.press("j")
        self.assertEqual(self.selected(), titles[:1])


class ColourScheme(BrowserCase):
    BLACK, WHITE = "rgb(0, 0, 0)", "rgb(255, 255, 255)"

    def tearDown(self):
        set_colour_scheme(self.driver, None)
        self.reset_settings()
        super().tearDown()

    def colours(self, selector):
        """The text and background colour of the first element `selector` finds."""
        return tuple(self.driver.execute_script(
            "const style = getComputedStyle(document.querySelector(arguments[0]));"
            "return [style.color, style.backgroundColor];", selector))

    def test_pages_follow_the_system_scheme(self):
        self.assertIn("Indexed:", self.add_url(lab.SITE + "/cloudberry.html"))
        for layout in ("built-in", "custom"):
            if layout == "custom":
                self.save_template('<html><head></head><body><main id="custom-frame">{{content}}</main>'
                                   "</body></html>")
            for scheme, colour in (("light", self.BLACK), ("dark", self.WHITE)):
                set_colour_scheme(self.driver, scheme)
                self.open("/?q=cloudberry")
                self.assertEqual(bool(self.all_css("#custom-frame")), layout == "custom")
                self.assertEqual(self.colours("body")[0], colour, (layout, scheme))
                # The marks stay black on yellow.
                self.assertEqual(self.colours("div.result .snippet mark"), (self.BLACK, "rgb(255, 255, 0)"),
                                 (layout, scheme))
            if AXE is not None:
                self.assertEqual(axe_findings(self.driver), [], layout)

        # A template with colours of its own says so, and keeps them.
        self.save_template('<html><head><meta name="color-scheme" content="light">'
                           "<style>body{color:#222;background:#fff}</style></head><body>{{content}}</body></html>")
        set_colour_scheme(self.driver, "dark")
        self.open("/about")
        self.assertEqual(self.colours("body"), ("rgb(34, 34, 34)", "rgb(255, 255, 255)"))


class Accessibility(BrowserCase):
    def test_every_page_light_and_dark(self):
        if AXE is None:
            self.skipTest(f"{AXE_SCRIPT} not found: scripts/fetch_axe_core.sh fetches it")
        self.assertIn("Indexed:", self.add_url(lab.SITE + "/bilberry.html", tags="berries"))
        self.open("/pages")
        edit = self.library_row("Bilberry").find_element(By.LINK_TEXT, "edit").get_attribute("href")
        page_id = edit.rsplit("/", 1)[1]
        # Pages other tests show are checked there, in the state they leave.
        for path in ("/", "/?q=bilberry", "/add", "/add?type=subscribe", "/pages", "/tags", "/tags/berries",
                     "/style", "/import", "/about", "/subscriptions", f"/page/{page_id}?q=bilberry", "/duplicates",
                     "/reindex", f"/edit/{page_id}", f"/delete/{page_id}"):
            self.open(path)
            self.assertIn(page_kind(self.driver.current_url), AUDITED, path)


class Pages(BrowserCase):
    def test_every_page_has_icon_viewport_title_and_language(self):
        for path in ("/", "/add", "/add?type=subscribe", "/pages", "/tags", "/subscriptions", "/style",
                     "/about", "/import", "/reindex", "/?q=nothing+here", "/feeds"):
            self.open(path)
            self.assertEqual(self.by_css("meta[name=viewport]").get_attribute("content"),
                             "width=device-width, initial-scale=1", path)
            self.assertEqual(self.driver.execute_script("return document.documentElement.lang"), "en", path)
            self.assertTrue(self.driver.title.endswith(" \u00b7 moorlet"), path)
            self.assertTrue(self.by_css("link[rel=icon]").get_attribute("href").startswith(
                "data:image/svg+xml,"), path)
        # The icon at the address browsers ask for when a page names none.
        self.open("/favicon.ico")
        self.assertEqual(self.driver.execute_script("return document.contentType"), "image/svg+xml")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--moorlet", required=True, help="the built moorlet program")
    global ARGS
    ARGS, rest = parser.parse_known_args()
    ARGS.moorlet = os.path.abspath(ARGS.moorlet)
    if not lab.inside_namespaces():
        why = lab.why_not_runnable()
        if why:
            print("SKIP: browser tests cannot run here:", why)
            return lab.SKIP
        return lab.run_in_namespaces(os.path.abspath(__file__), sys.argv[1:])
    lab.end_on_signals()
    program = unittest.main(argv=[sys.argv[0]] + rest, exit=False, verbosity=2)
    return 0 if program.result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
