// Opens exported chat pages in headless Chromium and checks how they behave.
// Usage: node check_export_page.mjs MODE PAGE [SCREENSHOT]
//   MODE "behaviour": the panels toggle, dark mode switches, cloud words
//   highlight and unhighlight, statistics sort by messages.
//   MODE "hostile": the page runs nothing a message carries (no dialog, no
//   script error, no request leaving the page).
// Prints one line per failed check and exits 1 when any failed.
import { chromium } from "playwright-core";
import { pathToFileURL } from "node:url";

const [mode, page_path, screenshot] = process.argv.slice(2);
const failures = [];
const check = (ok, what) => { if (!ok) failures.push(what); };

const browser = await chromium.launch({
  executablePath: process.env.CHROMIUM || "/usr/bin/chromium",
  headless: true,
  args: ["--no-sandbox", "--disable-gpu"],
});
try {
  const page = await browser.newPage({ viewport: { width: 1200, height: 900 } });
  const errors = [], dialogs = [], requests = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  page.on("console", (m) => { if (m.type() === "error") errors.push(m.text()); });
  page.on("dialog", async (d) => { dialogs.push(d.message()); await d.dismiss(); });
  page.on("request", (r) => {
    const url = r.url();
    if (!url.startsWith("data:") && !url.startsWith("file:") && !url.startsWith("about:")) requests.push(url);
  });
  const url = pathToFileURL(page_path).href;
  await page.goto(url, { waitUntil: "load" });
  await page.waitForTimeout(300);

  if (mode === "behaviour") {
    const display = (id) => page.$eval("#" + id, (e) => getComputedStyle(e).display).catch(() => "missing");
    check(await display("statistics") === "none", "statistics panel starts hidden");
    await page.click("a[data-toggle=statistics]");
    check(await display("statistics") !== "none", "Statistics link shows the statistics");
    if (await page.$("a[data-toggle=participants]")) {
      await page.click("a[data-toggle=participants]");
      check(await display("participants") !== "none", "Participants link shows the participants");
      check(await display("statistics") === "none", "Participants link hides the statistics");
      await page.click("a[data-toggle=statistics]");
    }
    if (await page.$("#timeline")) {
      await page.click("#header_center a[data-toggle=timeline]");
      check(await display("timeline") !== "none", "Timeline link shows the timeline");
      const row = await page.$("#content_table tr[id^='message:']:last-child");
      if (row) {
        await row.scrollIntoViewIfNeeded();
        await page.waitForTimeout(400);
        check(await page.$$eval("#timeline li.highlight", (l) => l.length) > 0, "timeline follows the rows in view");
      }
      await page.click("#timeline a.close");
      check(await display("timeline") === "none", "x hides the timeline");
    }
    await page.click("#darkmode");
    check(await page.$eval("body", (b) => b.classList.contains("darkmode")), "dark mode switches on");
    await page.click("#darkmode");
    check(!(await page.$eval("body", (b) => b.classList.contains("darkmode"))), "dark mode switches off");

    const word = await page.$("#wordcloud a.wordlink");
    if (word) {
      await word.click();
      const count = await page.$$eval("#content_table span[class*=highlight_id]", (l) => l.length);
      check(count > 0, "a cloud word highlights its occurrences");
      check((await word.getAttribute("title")).startsWith("Unhighlight '"), "the word's title offers unhighlighting");
      await word.click();
      check(await page.$$eval("#content_table span[class*=highlight_id]", (l) => l.length) === 0,
            "a second click removes the highlight");
    }
    const sort = await page.$("a[data-sort=messages]");
    if (sort) {
      await sort.click();
      const counts = await page.$$eval("#stats_data tr.stats_row", (rows) =>
        rows.map((r) => r.getAttribute("data-messages")).filter((v) => v !== null).map(Number));
      check(counts.every((v, i) => i === 0 || counts[i - 1] >= v), "sorting by messages orders by count");
      check(await sort.evaluate((a) => a.classList.contains("selected")), "the sort link becomes selected");
    }
  }
  check(errors.length === 0, "no script errors: " + errors.join("; "));
  check(dialogs.length === 0, "no dialogs: " + dialogs.join("; "));
  check(requests.length === 0, "no requests leave the page: " + requests.join("; "));
  if (screenshot) await page.screenshot({ path: screenshot, fullPage: false });
} finally {
  await browser.close();
}
for (const f of failures) console.log(f);
process.exit(failures.length ? 1 : 0);
