// How fast the web dashboard is in a real browser (Debian's chromium, headless) against a running logger:
//   - first load: from navigation to the page drawn and working, and to the live page showing a current
//     reading, with an empty cache each time (median and worst of LOADS loads), against the goal of 1 s;
//   - sample to browser: for each reading pushed during SECONDS, the browser's clock at arrival less the
//     moment the controller's answer came (answer_ms, stamped by the logger; one clock on loopback),
//     p50 / p99 / max against the goal of 1 s at p99.
//
//   node bench/web_page_timing.mjs BUILD URL [SECONDS] [LOADS]
// BUILD: the build folder whose npm install has playwright-core; URL: the logger's --http address.
import { createRequire } from 'node:module';
import { join, resolve } from 'node:path';

const [build, url, seconds = '60', loads = '10'] = process.argv.slice(2);
if (!build || !url) {
    console.error('usage: node bench/web_page_timing.mjs BUILD URL [SECONDS] [LOADS]');
    process.exit(2);
}
const { chromium } = createRequire(join(resolve(build), 'web/npm/node_modules/playwright-core/package.json'))('playwright-core');
const browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
        '--disable-component-update', '--disable-sync'],
});
const pct = (sorted, p) => sorted[Math.min(sorted.length - 1, Math.ceil((p / 100) * sorted.length) - 1)];
const base = url.replace(/\/$/, '');

try {
    const firstLoads = [];
    const interactive = [];
    for (let i = 0; i < Number(loads); ++i) {
        const ctx = await browser.newContext({ viewport: { width: 360, height: 740 } });
        const page = await ctx.newPage();
        const t0 = Date.now();
        await page.goto(`${base}/#/live`);
        await page.waitForSelector('header.top nav a', { timeout: 20000 });
        interactive.push(Date.now() - t0);
        await page.waitForSelector('.freshness[data-state=fresh]', { timeout: 20000 });
        firstLoads.push(Date.now() - t0);
        await ctx.close();
    }
    firstLoads.sort((a, b) => a - b);
    interactive.sort((a, b) => a - b);
    console.log(`first load to the page drawn and working: median ${pct(interactive, 50)} ms, worst ${interactive[interactive.length - 1]} ms`);
    console.log(`first load to a current reading: median ${pct(firstLoads, 50)} ms, worst ${firstLoads[firstLoads.length - 1]} ms over ${firstLoads.length} loads (goal <= 1000 ms)`);

    const ctx = await browser.newContext();
    const page = await ctx.newPage();
    await page.goto(`${base}/#/live`);
    const latencies = await page.evaluate(
        (ms) =>
            new Promise((done) => {
                const seen = [];
                const source = new EventSource('/api/live/stream');
                let first = true;
                source.addEventListener('reading', (e) => {
                    const r = JSON.parse(e.data);
                    // The first event is the latest reading as the stream opens, not a fresh push.
                    if (!first && typeof r.answer_ms === 'number')
                        seen.push(Date.now() - r.answer_ms);
                    first = false;
                });
                setTimeout(() => {
                    source.close();
                    done(seen);
                }, ms);
            }),
        Number(seconds) * 1000,
    );
    await ctx.close();
    latencies.sort((a, b) => a - b);
    if (!latencies.length)
        console.log('sample to browser: no reading arrived');
    else
        console.log(`sample to browser: p50 ${pct(latencies, 50)} ms, p99 ${pct(latencies, 99)} ms, max ${latencies[latencies.length - 1]} ms over ${latencies.length} readings (goal p99 <= 1000 ms)`);
} finally {
    await browser.close();
}
